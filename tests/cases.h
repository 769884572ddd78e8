/* SPDX-License-Identifier: MIT */
// One driver for the tables of CGI cases: each case is a request as a web
// server hands it over, the exact bytes expected on standard output, the
// entry's result and the event log (see app/events.h).
#ifndef QVCGI_TESTS_CASES_H
#define QVCGI_TESTS_CASES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/answers.h"
#include "harness/cgi_run.h"

namespace qvcgi_test {

struct Case {
  const char *name;
  CgiRequest request;
  std::string out;                  // expected standard output
  std::vector<std::string> events;  // expected event log
  int exit_code = 0;
  long long in_taken = -1;  // how much of the body must be read; -1: not checked
};

// Names the case in test output instead of dumping its bytes.
inline void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class CgiCase : public ::testing::TestWithParam<Case> {};

// Log lines as the event log shows them.
std::string warning(const std::string &text);
std::string user_log(const std::string &text);

}  // namespace qvcgi_test

#define QVCGI_CASES(suite, table)                 \
  INSTANTIATE_TEST_SUITE_P(                       \
      suite, CgiCase, ::testing::ValuesIn(table), \
      [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); })

#endif
