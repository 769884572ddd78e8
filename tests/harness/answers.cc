#include "answers.h"

#include <map>

namespace qvcgi_test {

namespace {

std::string error_object(int code, const std::string &message) {
  return "{\"code\": " + std::to_string(code) + ", \"message\": \"" + message + "\"}";
}

}  // namespace

std::string error_object(int code) {
  // The messages as clients see them; kept apart from the library's copy.
  static const std::map<int, std::string> messages = {
      {2000, "Failed to allocate memory."},
      {2001, "Access forbidden."},
      {2002, "HTTP request type not supported. Only POST supported."},
      {2003, "The requested API version is not supported."},
      {2004, "Method not supported."},
      {4000, "The provided JSON input was invalid."},
      {4001, "Mandatory input parameter was not found in the input."},
      {4002, "The type of a provided JSON parameter was incorrect."},
      {8000, "Internal error, could not complete request."},
  };
  return error_object(code, messages.at(code));
}

std::string error(int code) {
  return "\"error\": " + error_object(code);
}
std::string error(int code, const std::string &message) {
  return "\"error\": " + error_object(code, message);
}
std::string data(const std::string &json) {
  return "\"data\": " + json;
}

std::string envelope(const std::string &version, const std::string &method,
                     const std::string &member) {
  return "{\"apiVersion\": \"" + version + "\", \"method\": \"" + method + "\", " + member + "}";
}

std::string envelope(const std::string &version, const std::string &context,
                     const std::string &method, const std::string &member) {
  return "{\"apiVersion\": \"" + version + "\", \"context\": \"" + context + "\", \"method\": \"" +
         method + "\", " + member + "}";
}

std::string request(const std::string &method, const std::string &version,
                    const std::string &extra) {
  std::string text;
  if (!method.empty()) text += "\"method\":\"" + method + "\"";
  if (!version.empty()) text += (text.empty() ? "" : ",") + ("\"apiVersion\":\"" + version + "\"");
  if (!extra.empty()) text += (text.empty() ? "" : ",") + extra;
  return "{" + text + "}";
}

}  // namespace qvcgi_test
