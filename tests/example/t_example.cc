// SPDX-License-Identifier: MIT
// The example device API's setHostname, called by an operator: which names
// it takes (RFC 1123 host names) and which get error 1000.
#include <gtest/gtest.h>

#include <string>

#include "harness/answers.h"
#include "harness/cgi_run.h"

namespace {

using qvcgi_test::CgiRequest;

struct Name {
  const char *what;
  // It is pasted unchanged into the request and, for an accepted name, into the expected answer. A
  // case such as a\\tb therefore sends a backslash and a t, which JSON reads as a tab.
  std::string hostname;  // the JSON string's contents, already escaped
  bool accepted;
};

// GoogleTest finds this by argument type and shows the case's name in failures instead of the
// struct's raw bytes.
void PrintTo(const Name &n, std::ostream *os) {
  *os << n.what;
}

std::string label(size_t n, char c = 'a') {
  return std::string(n, c);
}
// Dot-joined labels of 63 characters, then one of `last`: 64 * k + last.
std::string long_name(size_t labels, size_t last) {
  std::string name;
  // Each of these labels is as long as a label may be, so only the total decides: long_name(3, 61)
  // is 3 * 64 + 61 = 253 and passes, long_name(3, 62) is 254 and fails.
  for (size_t i = 0; i < labels; i++) name += label(63) + ".";
  return name + label(last, 'b');
}

class HostName : public ::testing::TestWithParam<Name> {};

TEST_P(HostName, AcceptedOrError1000) {
  const Name &n = GetParam();
  CgiRequest r =
      qvcgi_test::post(R"({"method": "setHostname", "apiVersion": "1", "params": {"hostname": ")" +
                       n.hostname + R"("}})")
          .run_by(QVCGI_EXAMPLE)
          .as(5001, "operator:x:4001:alice\n");
  const std::string member = n.accepted
                                 ? qvcgi_test::data(R"({"hostname": ")" + n.hostname + R"("})")
                                 : qvcgi_test::error(1000);
  // The whole output is compared as text, so spacing and member order count too. The request asks
  // for version 1, the answer must name 1.3.
  EXPECT_EQ(qvcgi_test::run_cgi(r).out,
            qvcgi_test::ok(qvcgi_test::envelope("1.3", "setHostname", member)));
}

const Name kNames[] = {
    {"OneLetter", "a", true},
    {"Digits", "42", true},
    {"InnerHyphens", "lab-7--b", true},
    {"Dotted", "lab-7.example.org", true},
    {"UpperCase", "Lab-7.Example", true},
    {"Label63", label(63), true},
    {"Length253", long_name(3, 61), true},
    {"Empty", "", false},
    {"Hyphen", "-", false},
    {"TwoHyphens", "--", false},
    {"LeadingHyphen", "-leading", false},
    {"TrailingHyphen", "trailing-", false},
    {"LabelEndsWithHyphen", "a-.b", false},
    {"LabelStartsWithHyphen", "a.-b", false},
    {"Label64", label(64), false},
    {"Length254", long_name(3, 62), false},
    {"LeadingDot", ".a", false},
    {"TrailingDot", "a.", false},
    {"EmptyLabel", "a..b", false},
    {"OnlyADot", ".", false},
    {"Space", "bad name", false},
    {"Underscore", "a_b", false},
    {"Punctuation", "Bad Name!", false},
    {"NonAscii", "caf\\u00e9", false},
    {"Tab", "a\\tb", false},
};
// The case names become part of the test names, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(SetHostname, HostName, ::testing::ValuesIn(kNames),
                         [](const auto &p) { return std::string(p.param.what); });

}  // namespace
