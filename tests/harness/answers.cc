// SPDX-License-Identifier: MIT
#include "answers.h"

#include <map>

#include "qvcgi/qvcgi.h"

namespace qvcgi_test {

namespace {

// Expected JSON texts are put together here by plain concatenation, from the inside out: an error
// object goes into an "error" member, the member into an envelope, and the envelope into a full
// HTTP answer. transport() runs that whole chain for one code. Nothing is parsed or escaped on the
// way, so callers pass strings that are already valid inside JSON. Spaces after colons and commas
// count, because the results stand for exact bytes.
std::string error_object(int code, const std::string &message) {
  return R"({"code": )" + std::to_string(code) + R"(, "message": ")" + message + R"("})";
}

}  // namespace

const char kBare500[] = "Status: 500 Internal Server Error\r\n\r\n";

std::string ok(const std::string &json) {
  return "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n" + json + "\r\n";
}

const std::string &message(int code) {
  static const std::map<int, std::string> messages = {
      {1000, "Invalid parameter value."},
      {2000, "Failed to allocate memory."},
      {2001, "Access forbidden."},
      {2002, "HTTP request type not supported. Only POST supported."},
      {2003, "The requested API version is not supported."},
      {2004, "Method not supported."},
      {4000, "The provided JSON input was invalid."},
      {4001, "Mandatory input parameter was not found in the input."},
      {4002, "The type of a provided JSON parameter was incorrect."},
      {8000, "Internal error, could not complete request."},
      {8002, "Generic error."},
  };
  // at() throws std::out_of_range for a code not listed above, so a new code needs its text here
  // first.
  return messages.at(code);
}

std::string error_object(int code) {
  return error_object(code, message(code));
}

// Codes 2001 to 2004 and 4000 have a message above but no row here.
const Predefined kPredefined[6] = {
    {QVCGI_ERR_INVALID_PARAM_VALUE, 1000},
    {QVCGI_ERR_OUT_OF_MEMORY, 2000},
    {QVCGI_ERR_PARAM_NOT_FOUND, 4001},
    {QVCGI_ERR_PARAM_WRONG_TYPE, 4002},
    {QVCGI_ERR_INTERNAL, 8000},
    {QVCGI_ERR_GENERIC, 8002},
};

std::string error(int code) {
  return R"("error": )" + error_object(code);
}
std::string error(int code, const std::string &message) {
  return R"("error": )" + error_object(code, message);
}
std::string data(const std::string &json) {
  return R"("data": )" + json;
}

// The number of arguments picks the overload; with four, the context comes second, before the
// method.
std::string envelope(const std::string &version, const std::string &method,
                     const std::string &member) {
  return R"({"apiVersion": ")" + version + R"(", "method": ")" + method + R"(", )" + member + "}";
}

std::string envelope(const std::string &version, const std::string &context,
                     const std::string &method, const std::string &member) {
  return R"({"apiVersion": ")" + version + R"(", "context": ")" + context + R"(", "method": ")" +
         method + R"(", )" + member + "}";
}

std::string request(const std::string &method, const std::string &version,
                    const std::string &extra) {
  std::string text;
  if (!method.empty()) text += R"("method":")" + method + R"(")";
  // A comma is written only if a member came before it: an empty method with version "2" gives
  // {"apiVersion":"2"}, with no leading comma.
  if (!version.empty())
    text += (text.empty() ? "" : ",") + (R"("apiVersion":")" + version + R"(")");
  // Extra is pasted in as it is, so it must be one or more complete members without a comma at
  // either end.
  if (!extra.empty()) text += (text.empty() ? "" : ",") + extra;
  return "{" + text + "}";
}

std::string transport(int code, const std::string &latest) {
  return ok(envelope(latest, "unknown", error(code)));
}

}  // namespace qvcgi_test
