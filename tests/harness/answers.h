// The text of requests and of the library's answers as the tests expect
// them, byte for byte.
#ifndef QVCGI_TESTS_ANSWERS_H
#define QVCGI_TESTS_ANSWERS_H

#include <string>

namespace qvcgi_test {

// {"code": N, "message": "..."} for the library's own codes.
std::string error_object(int code);
// The members of an envelope: `"error": {...}` or `"data": ...`.
std::string error(int code);
std::string error(int code, const std::string &message);
std::string data(const std::string &json);
// A whole envelope, with or without an echoed context.
std::string envelope(const std::string &version, const std::string &method,
                     const std::string &member);
std::string envelope(const std::string &version, const std::string &context,
                     const std::string &method, const std::string &member);

// A request object's text; an empty argument leaves the member out.
std::string request(const std::string &method, const std::string &version,
                    const std::string &extra = "");

}  // namespace qvcgi_test

#endif
