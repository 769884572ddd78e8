// SPDX-License-Identifier: MIT
#include "cases.h"

namespace qvcgi_test {

// The event log is compared by exact equality, so this prefix must match the recorded line to the
// byte.
std::string warning(const std::string &text) {
  return "log 16 " + text;
}
std::string user_log(const std::string &text) {
  return "log 256 " + text;
}

TEST_P(CgiCase, Answers) {
  const Case &c = GetParam();
  CgiResult r = run_cgi(c.request);
  // EXPECT does not stop the test, so one run shows each mismatch.
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(r.events, c.events);
  // Zero is checked too: it demands that none of the body was read.
  if (c.in_taken >= 0) {
    EXPECT_EQ(r.in_taken, c.in_taken) << "bytes of the body read";
  }
}

}  // namespace qvcgi_test
