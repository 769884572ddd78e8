/* SPDX-License-Identifier: MIT */
// The text of requests and of the library's answers as the tests expect
// them, byte for byte.
#ifndef QVCGI_TESTS_ANSWERS_H
#define QVCGI_TESTS_ANSWERS_H

#include <string>

namespace qvcgi_test {

// Expected standard output of a JSON answer, and the bare 500.
std::string ok(const std::string &json);
extern const char kBare500[];

// The message of each code the library answers with or predefines, as
// clients see it; kept apart from the library's copy.
const std::string &message(int code);
// {"code": N, "message": "..."} for those codes.
std::string error_object(int code);

// The predefined errors in the order handlers index them (QVCGI_ERR_*).
struct Predefined {
  int index;
  int code;
};
extern const Predefined kPredefined[6];
// The members of an envelope: `"error": {...}` or `"data": ...`.
std::string error(int code);
std::string error(int code, const std::string &message);
std::string data(const std::string &json);
// A whole envelope, with or without an echoed context.
std::string envelope(const std::string &version, const std::string &method,
                     const std::string &member);
std::string envelope(const std::string &version, const std::string &context,
                     const std::string &method, const std::string &member);

// The answer to a request refused as a whole (HTTP method, body, JSON): one
// envelope with method "unknown" under the latest version, the test
// application's unless given.
std::string transport(int code, const std::string &latest = "3.2");

// A request object's text; an empty argument leaves the member out.
std::string request(const std::string &method, const std::string &version,
                    const std::string &extra = "");

}  // namespace qvcgi_test

#endif
