// Every allocation fails in turn. For each request of a corpus that reaches
// every path of the library, the Nth allocation through Jansson's allocator,
// and separately the Nth try-allocation of the library, fails, for N = 1, 2,
// ... until a run injects nothing (fault_hooks.c). Every run must end in one
// of the three answers, with the answer the failed allocation calls for,
// nothing alive and no handler called after an internal failure.
#include <jansson.h>

#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "harness/answers.h"
#include "harness/cgi_run.h"

namespace qvcgi_test {

namespace {

const char kNothing[] = "";  // nothing written, result 1

std::string code_only(int code) {
  return R"("error": {"code": )" + std::to_string(code) + "}";
}
std::string message_only(int code) {
  std::string full = error_object(code);
  return R"("error": {)" + full.substr(full.find(R"("message")"));
}
// An error object of the library's that lost one member.
std::vector<std::string> lost_a_member(int code) {
  return {code_only(code), message_only(code)};
}
template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Envelope {
  Envelope(std::string v, std::string m, std::string c = "")
      : version(std::move(v)), method(std::move(m)), context(std::move(c)) {}
  std::string version, method, context;  // no context when empty
  std::string with(const std::string &member) const {
    return context.empty() ? envelope(version, method, member)
                           : envelope(version, context, method, member);
  }
};

// One envelope of the answer and what one failed allocation can make of it
// without losing the whole answer.
struct Part {
  std::string json;
  std::vector<std::string> degraded;
};
Part answered(const Envelope &e, const std::string &member,
              const std::vector<std::string> &degraded_members = {}) {
  Part part{e.with(member), {}};
  for (const std::string &m : degraded_members) part.degraded.push_back(e.with(m));
  return part;
}

struct FaultCase {
  const char *name;
  CgiRequest request;
  std::vector<Part> parts;         // the single envelope, or the array's; none: the bare 500
  bool array;                      // the answer is an array of envelopes
  std::vector<std::string> calls;  // handler calls without a failure
  // Whole answers a failed Jansson allocation gives besides the degraded
  // parts (the bare 500, nothing, the answer to a failed parse).
  std::vector<std::string> whole;
  // The answers a failed try-allocation gives, whichever it is: the body
  // buffer 8000, a version text of an envelope the bare 500, the listing's
  // pointer copy or a version text 2000, the answer text nothing. Each must
  // be reached; in what order the library allocates is its own business.
  std::set<std::string> tries;
};
void PrintTo(const FaultCase &c, std::ostream *os) {
  *os << c.name;
}

std::string answer_with(const FaultCase &c, size_t replaced, const std::string &json) {
  if (!c.array) return c.parts.empty() ? kBare500 : ok(replaced == 0 ? json : c.parts[0].json);
  std::string text;
  for (size_t i = 0; i < c.parts.size(); ++i)
    text += (i ? ", " : "") + (i == replaced ? json : c.parts[i].json);
  return ok("[" + text + "]");
}
std::string answer(const FaultCase &c) {
  return answer_with(c, c.parts.size(), "");
}

// Every answer a single failed Jansson allocation must be able to give.
std::set<std::string> json_failure_answers(const FaultCase &c) {
  std::set<std::string> all(c.whole.begin(), c.whole.end());
  for (size_t i = 0; i < c.parts.size(); ++i)
    for (const std::string &d : c.parts[i].degraded) all.insert(answer_with(c, i, d));
  return all;
}

// ---- the corpus: versions {1,0}, {3,2}, {2,5}, the "std" table ----

const Envelope kLatest{"3.2", "unknown"};  // transport answers
const std::string kBodyFailed = ok(kLatest.with(error(8000)));
const std::string kParseFailed = ok(kLatest.with(error(4000)));
// What any request that reaches the parser can end in.
const std::vector<std::string> kAfterParse = {kBare500, kNothing, kParseFailed};
const std::string kCustom = R"("error": {"code": 1234, "message": "custom"})";
const std::vector<std::string> kCustomLostAMember = {R"("error": {"code": 1234})",
                                                     R"("error": {"message": "custom"})"};
const std::string kListed = data(R"({"apiVersions": ["1.0", "2.5", "3.2"]})");
const Envelope kListing{"3.2", "getSupportedVersions"};
// The listing's pointer copy or a version text failed.
const std::string kListingFailed = kListing.with(error(2000));

// A single request: the body buffer, the envelope's version text and the
// answer text are try-allocated.
FaultCase single(const char *name, const std::string &body, Part part,
                 std::vector<std::string> calls) {
  return {name,
          post(body),
          {std::move(part)},
          false,
          calls,
          kAfterParse,
          {kBodyFailed, kBare500, kNothing}};
}

const std::string kBatch = "[" + request("doit", "1.0") + "," + request("err1234", "1.0") +
                           R"(,7,{"method":"getSupportedVersions"}])";
const std::vector<Part> kBatchParts = {
    answered({"1.0", "doit"}, data("{}")),
    answered({"1.0", "err1234"}, kCustom, kCustomLostAMember),
    answered(kLatest, error(4001), lost_a_member(4001)),
    answered(kListing, kListed),
};
std::string batch_listing_failed() {
  FaultCase c{"", {}, kBatchParts, true, {}, {}, {}};
  return answer_with(c, 3, kListingFailed);
}

const FaultCase kCorpus[] = {
    single("HandlerDataEmpty", request("doit", "1.0"), answered({"1.0", "doit"}, data("{}")),
           {"doit"}),
    single("HandlerDataWithContext",
           request("doit", "2.0", R"("context":"c","params":{"a":[1,"x"]})"),
           answered({"2.5", "doit", "c"}, data(R"({"a": [1, "x"]})")), {"doit"}),
    single("HandlerString", request("str", "1.0"),
           answered({"1.0", "str"}, data(R"("hello")"), {data("{}")}), {"str"}),
    single("HandlerError", request("err1234", "1.0"),
           answered({"1.0", "err1234"}, kCustom, kCustomLostAMember), {"err1234"}),
    single("HandlerErrorOfAnyType", request("errstr", "1.0"),
           answered({"1.0", "errstr"}, R"("error": "x")"), {"errstr"}),
    {"HandlerFailsBare",
     post(request("fail", "1.0")),
     {},
     false,
     {"fail"},
     {kParseFailed},
     {kBodyFailed, kBare500}},
    {"NoHandlerNoBuiltIn",
     post(request("nohandler", "1.0")),
     {},
     false,
     {},
     {kParseFailed},
     {kBodyFailed, kBare500}},
    single("MethodNotRegistered", request("nosuch", "1.0"),
           answered({"1.0", "nosuch"}, error(2004), lost_a_member(2004)), {}),
    single("NoGetVersion", request("nogetver", "1.0"),
           answered({"1.0", "nogetver"}, error(8000), lost_a_member(8000)), {}),
    single("NotInThisMajor", request("v2only", "1.0"),
           answered({"1.0", "v2only"}, error(8000), lost_a_member(8000)), {}),
    {"AccessRefused",
     post(request("need2", "1.0")).as(5001, ""),
     {answered({"1.0", "need2"}, error(2001), lost_a_member(2001))},
     false,
     {},
     kAfterParse,
     {kBodyFailed, kBare500, kNothing}},
    single("CheckFails", request("doit", ""),
           answered({"3.2", "doit"}, error(4001), lost_a_member(4001)), {}),
    single("CheckFailsWithContext", request("doit", "9.0", R"("context":"c")"),
           answered({"3.2", "doit", "c"}, error(2003), lost_a_member(2003)), {}),
    {"Listing",
     post(R"({"method":"getSupportedVersions"})"),
     {answered(kListing, kListed)},
     false,
     {},
     kAfterParse,
     {kBodyFailed, kBare500, ok(kListingFailed), kNothing}},
    {"NotPost",
     post(request("doit", "1.0")).with_http_method("GET"),
     {answered(kLatest, error(2002), lost_a_member(2002) + std::vector<std::string>{error(8000)})},
     false,
     {},
     {kBare500, kNothing},
     {kBare500, kNothing}},
    {"NoLength",
     post(request("doit", "1.0")).without_length(),
     {answered(kLatest, error(8000), lost_a_member(8000))},
     false,
     {},
     {kBare500, kNothing},
     {kBare500, kNothing}},
    {"ShortBody",
     post(request("doit", "1.0")).with_length("100"),
     {answered(kLatest, error(8000), lost_a_member(8000))},
     false,
     {},
     {kBare500, kNothing},
     {kBodyFailed, kBare500, kNothing}},
    {"NotJson",
     post("["),
     {answered(kLatest, error(4000), lost_a_member(4000) + std::vector<std::string>{error(8000)})},
     false,
     {},
     {kBare500, kNothing},
     {kBodyFailed, kBare500, kNothing}},
    {"Batch",
     post(kBatch),
     kBatchParts,
     true,
     {"doit", "err1234"},
     kAfterParse,
     {kBodyFailed, kNothing, kBare500, batch_listing_failed()}},
    {"BatchStopsAtFailure",
     post("[" + request("doit", "1.0") + "," + request("fail", "1.0") + "," +
          request("str", "1.0") + "]"),
     {},
     false,
     {"doit", "fail"},
     // The first envelope is serialized before the second element fails.
     {kParseFailed, kNothing},
     {kBodyFailed, kNothing, kBare500}},
    {"EmptyBatch", post("[]"), {}, true, {}, {kParseFailed}, {kBodyFailed, kNothing}},
    // A batch makes the text of a refusal once and copies it for the same
    // refusal later on, but only a whole one: a member lost for want of
    // memory stays with the element it concerned.
    {"RepeatedRefusals",
     post("[7, {}, null]"),
     {answered(kLatest, error(4001), lost_a_member(4001)), answered(kLatest, error(4001)),
      answered(kLatest, error(4001))},
     true,
     {},
     // Jansson serializes only the first, and a failure there is tried again.
     {kBare500, kParseFailed},
     {kBodyFailed, kNothing, kBare500}},
};

// ---- running ----

CgiResult run_failing(const FaultCase &c, const std::vector<std::string> &settings) {
  CgiRequest r = c.request;
  r.run_by(QVCGI_FAULTAPP);
  for (const std::string &s : settings) r.with_env(s);
  return run_cgi(r);
}

bool is_fault(const std::string &event) {
  return event.rfind("fault", 0) == 0;
}
bool injected(const CgiResult &r) {
  return std::any_of(r.events.begin(), r.events.end(), is_fault);
}

enum class When { kAlways, kBeforeFault, kAfterFault };
std::vector<std::string> calls(const CgiResult &r, When when = When::kAlways) {
  std::vector<std::string> out;
  bool after = false;
  for (const std::string &e : r.events) {
    after = after || is_fault(e);
    bool counted = when == When::kAlways || (when == When::kAfterFault) == after;
    if (counted && e.rfind("call ", 0) == 0) out.push_back(e.substr(5));
  }
  return out;
}

bool is_json_answer(const std::string &out) {
  const std::string header = ok("");
  const std::string head = header.substr(0, header.size() - 2);
  if (out.size() < header.size() || out.compare(0, head.size(), head) != 0 ||
      out.compare(out.size() - 2, 2, "\r\n") != 0)
    return false;
  json_error_t error;
  json_t *value = json_loadb(out.data() + head.size(), out.size() - header.size(), 0, &error);
  json_decref(value);
  return value != nullptr;
}

// What every run must show, whatever failed.
void check_run(const FaultCase &c, const CgiResult &r) {
  EXPECT_EQ(r.exit_code, r.out.empty() ? 1 : 0) << r.err;
  EXPECT_TRUE(r.out.empty() || r.out == kBare500 || is_json_answer(r.out)) << r.out;
  EXPECT_FALSE(r.events.empty() || r.events.back() != "alive 0")
      << "JSON values alive after the entry returned: " << r.events.back();
  std::vector<std::string> made = calls(r);
  EXPECT_TRUE(made.size() <= c.calls.size() &&
              std::equal(made.begin(), made.end(), c.calls.begin()))
      << "handler calls out of order";
  if (r.out.empty() || r.out == kBare500) {
    EXPECT_TRUE(calls(r, When::kAfterFault).empty())
        << "a handler called after an internal failure";
  }
}

// QVCGI_FAULT_STRIDE=K tries only every Kth Jansson allocation, for slow
// runs (valgrind); the try-allocations are few and always all tried.
int json_stride() {
  const char *text = getenv("QVCGI_FAULT_STRIDE");
  int stride = text ? atoi(text) : 1;
  return stride > 0 ? stride : 1;
}

class FaultSweep : public ::testing::TestWithParam<FaultCase> {
 protected:
  // The run without a failure, which every sweep ends with.
  CgiResult clean() {
    const FaultCase &c = GetParam();
    CgiResult r = run_failing(c, {});
    EXPECT_EQ(r.out, answer(c));
    EXPECT_EQ(calls(r), c.calls);
    check_run(c, r);
    return r;
  }
  // Runs with `variable`=1, 2, ... (every `stride`th) until one injects
  // nothing; returns how many did.
  template <typename Check>
  int sweep(const std::string &variable, const std::string &clean_out, Check check,
            const std::vector<std::string> &also = {}, int stride = 1) {
    const FaultCase &c = GetParam();
    const std::string setting = variable + "=";
    for (int n = 1; n < 100000; n += stride) {
      CgiResult r = run_failing(c, also + std::vector<std::string>{setting + std::to_string(n)});
      if (!injected(r)) {
        EXPECT_EQ(r.out, clean_out) << "after " << n - 1 << " injection points";
        if (stride == 1)
          std::cout << "[ faults   ] " << c.name << ": " << n - 1 << " injection points, "
                    << variable << "\n";
        return n - 1;
      }
      SCOPED_TRACE(setting + std::to_string(n));
      check_run(c, r);
      check(n, r);
      if (HasFatalFailure()) return n;
    }
    ADD_FAILURE() << "no end to the injection points";
    return 0;
  }
};

TEST_P(FaultSweep, EveryJsonAllocation) {
  const FaultCase &c = GetParam();
  std::string clean_out = clean().out;
  std::set<std::string> expected = json_failure_answers(c), seen;
  int stride = json_stride();
  sweep(
      "QVCGI_FAULT_JSON", clean_out,
      [&](int, const CgiResult &r) {
        EXPECT_TRUE(r.out == clean_out || expected.count(r.out)) << "unexpected answer " << r.out;
        // A degraded envelope is no internal failure: every handler still runs.
        if (r.out != kBare500 && r.out != kNothing && r.out != kParseFailed) {
          EXPECT_EQ(calls(r), c.calls);
        }
        seen.insert(r.out);
      },
      {}, stride);
  if (stride > 1) return;  // a sample need not reach every path
  seen.erase(clean_out);
  EXPECT_EQ(seen, expected) << "not every failure path was reached";
}

TEST_P(FaultSweep, EveryTryAllocation) {
  const FaultCase &c = GetParam();
  std::string clean_out = clean().out;
  std::set<std::string> seen;
  sweep("QVCGI_FAULT_TRY", clean_out, [&](int, const CgiResult &r) {
    EXPECT_TRUE(c.tries.count(r.out)) << "unexpected answer " << r.out;
    seen.insert(r.out);
  });
  EXPECT_EQ(seen, c.tries) << "not every failure path was reached";
}

// Memory stays exhausted from the Nth allocation on: the failure paths of the
// failure paths.
TEST_P(FaultSweep, JsonAllocationsFromNOn) {
  std::string clean_out = clean().out;
  sweep(
      "QVCGI_FAULT_JSON", clean_out, [](int, const CgiResult &) {}, {"QVCGI_FAULT_FROM=1"},
      json_stride());
}

INSTANTIATE_TEST_SUITE_P(Corpus, FaultSweep, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<FaultCase> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace qvcgi_test
