// SPDX-License-Identifier: MIT
// Hostile input of a size: a 100 MB string, a 1 MB method name, batches of
// a million elements, a batch whose first element is large. Each gets its
// answer, and the peak memory of the program stays within its bound: for a
// large value, what Jansson's parse of it needs (about three times the body),
// with nothing on top for the answer; for a batch, twice the answer and
// 64 MB, since each envelope goes as soon as it is serialized, or the tree
// alone when it is the larger; and an element goes as soon as it is
// answered. Measured numbers are printed and listed in docs/bad-input.md.
#include <stdlib.h>

#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "harness/answers.h"
#include "harness/cgi_run.h"

namespace qvcgi_test {

namespace {

struct Large {
  const char *name;
  std::function<std::string()> body;
  std::function<std::string()> answer;  // standard output
  std::vector<std::string> events;
  double per_body_byte;    // the bound: this many times the body ...
  double per_answer_byte;  // ... and this many times the answer ...
  size_t slack;            // ... and this much
};
void PrintTo(const Large &c, std::ostream *os) {
  *os << c.name;
}

const size_t kHundredMegabytes = 100 * 1000 * 1000;
const size_t kMegabyte = 1000 * 1000;
const size_t kMillion = 1000 * 1000;
const size_t kSlack = 64 * 1024 * 1024;
// Jansson's parse of one large value: the body, the lexer's buffer and the
// value itself.
const double kParse = 3.2;

std::string million_elements(const std::string &element = "1") {
  std::string body = "[";
  for (size_t i = 0; i < kMillion; ++i) body += (i ? "," : "") + element;
  return body + "]";
}
std::string million_answers() {
  const std::string one = envelope("3.2", "unknown", error(4001));
  std::string json = "[";
  json.reserve(kMillion * (one.size() + 2));
  for (size_t i = 0; i < kMillion; ++i) json += (i ? ", " : "") + one;
  return ok(json + "]");
}

// One large element, then many small ones that make the answer larger than
// the parse. A block this large comes from the system and goes back to it
// when freed, with glibc's malloc and musl's alike (a tree of small blocks
// would stay with the allocator and show nothing), so a batch that releases
// each element once it is answered holds, at the end, the answer and the
// batch's array of element pointers; one that keeps its elements to the end
// holds the large one on top. The allowance beyond those two is three
// quarters of the large element: room for what the allocator keeps, and
// short of the whole element.
const size_t kLargeElement = 64 * kMegabyte;
const size_t kSmallElements = 1200 * 1000;
std::string large_then_small() {
  std::string body = R"([{"context":")" + std::string(kLargeElement, 'c') + R"("})";
  body.reserve(body.size() + kSmallElements * 5 + 1);
  for (size_t i = 0; i < kSmallElements; ++i) body += ",null";
  return body + "]";
}
std::string large_then_small_answers() {
  const std::string small = envelope("3.2", "unknown", error(4001));
  std::string json = "[" + envelope("3.2", std::string(kLargeElement, 'c'), "unknown", error(4001));
  json.reserve(json.size() + kSmallElements * (small.size() + 2) + 1);
  for (size_t i = 0; i < kSmallElements; ++i) json += ", " + small;
  return ok(json + "]");
}

const Large kLarge[] = {
    {"HundredMegabyteString",
     [] {
       return request("doit", "1.0",
                      R"("context":")" + std::string(kHundredMegabytes, 'a') + R"(")");
     },
     [] { return ok(envelope("1.0", std::string(kHundredMegabytes, 'a'), "doit", data("{}"))); },
     {"syslog", "call doit"},
     kParse,
     0,
     kMegabyte},
    {"MegabyteMethodName",
     [] { return request(std::string(kMegabyte, 'm'), "1.0"); },
     [] { return ok(envelope("1.0", std::string(kMegabyte, 'm'), error(2004))); },
     {"syslog"},
     kParse,
     0,
     kMegabyte},
    // Every element is answered with an envelope of its own: a 2-byte element
    // ("1,") gives a 137-byte answer.
    {"MillionElementBatch",
     [] { return million_elements(); },
     million_answers,
     {"syslog"},
     0,
     2,
     kSlack},
    // Elements whose tree (about 240 bytes for "{},") is larger than their
    // answer: the answer grows into the memory that the answered elements
    // leave, so the peak is the tree's, not the tree's and the answer's.
    {"MillionEmptyObjects",
     [] { return million_elements("{}"); },
     [] { return million_answers(); },
     {"syslog"},
     90,
     0,
     8 * 1024 * 1024},
    {"AnsweredElementsReleased",
     large_then_small,
     large_then_small_answers,
     {"syslog"},
     0,
     1,
     kSmallElements * sizeof(void *) + kLargeElement / 4 * 3},
};

class LargeInput : public ::testing::TestWithParam<Large> {};

TEST_P(LargeInput, AnsweredWithinMemory) {
  // A launcher (valgrind) makes this slow and its memory is the launcher's.
  if (getenv("QVCGI_TEST_LAUNCHER") && *getenv("QVCGI_TEST_LAUNCHER"))
    GTEST_SKIP() << "not under QVCGI_TEST_LAUNCHER";
  const Large &c = GetParam();
  long floor_kb = run_cgi(post(request("doit", "1.0"))).max_rss_kb;

  std::string body = c.body();
  CgiResult r = run_cgi(post(body));
  std::string want = c.answer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == want) << "answer of " << r.out.size() << " bytes: " << r.out.substr(0, 200);
  EXPECT_EQ(r.events, c.events);

  double extra = (r.max_rss_kb - floor_kb) * 1024.0;
  double larger = static_cast<double>(std::max(body.size(), want.size()));
  std::cout << "[ memory   ] " << c.name << ": body " << body.size() << " B, answer " << want.size()
            << " B, peak " << r.max_rss_kb << " kB (" << floor_kb
            << " kB for a small request): " << extra / body.size() << " x the body, "
            << extra / larger << " x the larger of body and answer\n";
  double bound = c.per_body_byte * body.size() + c.per_answer_byte * want.size() + c.slack;
  EXPECT_LE(extra, bound) << "bound " << bound / 1e6 << " MB";
}

INSTANTIATE_TEST_SUITE_P(BadInput, LargeInput, ::testing::ValuesIn(kLarge),
                         [](const ::testing::TestParamInfo<Large> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace qvcgi_test
