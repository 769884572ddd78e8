// SPDX-License-Identifier: MIT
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
#include <optional>
#include <set>
#include <sstream>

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

// The library's try-allocations, by what each holds. Which answer a failure
// of each kind gets is said once, in answer_to().
enum class Try {
  kBody,             // the body buffer
  kEnvelopeVersion,  // the version text of an envelope
  kPointerCopy,      // the listing's copy of the version list
  kListedVersion,    // a version text of the listing
  kAnswerText,       // the answer text's first block
  kAnswerGrowth,     // the answer text growing beyond it
};
void PrintTo(Try t, std::ostream *os) {
  static const char *const names[] = {"body",           "envelope version", "pointer copy",
                                      "listed version", "answer text",      "answer growth"};
  *os << names[static_cast<int>(t)];
}

struct FaultCase {
  const char *name;
  CgiRequest request;
  std::vector<Part> parts;         // the single envelope, or the array's; none: the bare 500
  bool array;                      // the answer is an array of envelopes
  std::vector<std::string> calls;  // handler calls without a failure
  // Whole answers a failed Jansson allocation gives besides the degraded
  // parts (the bare 500, nothing). A parse that runs out of memory gets the
  // bare 500, never 4000: the request was not at fault.
  std::vector<std::string> whole;
  // The kinds of try-allocation the request makes. Each must be reached; in
  // what order the library allocates is its own business.
  std::set<Try> tries;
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
// What any request that reaches the parser can end in.
const std::vector<std::string> kAfterParse = {kBare500, kNothing};
const std::string kCustom = R"("error": {"code": 1234, "message": "custom"})";
const std::vector<std::string> kCustomLostAMember = {R"("error": {"code": 1234})",
                                                     R"("error": {"message": "custom"})"};
const std::string kListed = data(R"({"apiVersions": ["1.0", "2.5", "3.2"]})");
const Envelope kListing{"3.2", "getSupportedVersions"};
// The listing's pointer copy or a version text failed.
const std::string kListingFailed = kListing.with(error(2000));

// What a request answered alone makes, and one that lists the versions. A
// short answer alone is written from the stack (output.cc): no answer text;
// a batch has one from its start.
const std::set<Try> kSingle = {Try::kBody, Try::kEnvelopeVersion};
const std::set<Try> kListingToo = {Try::kBody, Try::kEnvelopeVersion, Try::kPointerCopy,
                                   Try::kListedVersion};
std::set<Try> with_text(std::set<Try> tries) {
  tries.insert(Try::kAnswerText);
  return tries;
}
FaultCase single(const char *name, const std::string &body, Part part,
                 std::vector<std::string> calls, std::set<Try> tries = kSingle) {
  return {name, post(body), {std::move(part)}, false, calls, kAfterParse, std::move(tries)};
}

const std::string kBatch = "[" + request("doit", "1.0") + "," + request("err1234", "1.0") +
                           R"(,7,{"method":"getSupportedVersions"}])";
const std::vector<Part> kBatchParts = {
    answered({"1.0", "doit"}, data("{}")),
    answered({"1.0", "err1234"}, kCustom, kCustomLostAMember),
    answered(kLatest, error(4001), lost_a_member(4001)),
    answered(kListing, kListed),
};
// An answer that outgrows the answer text's first block (16 KiB, output.cc)
// in the middle of an object key: Jansson does not look at the result of a
// key's write, so the text must stay failed by itself. The key is longer
// than what is left of the block, the rest of the answer shorter.
const std::string kKey(100, 'k');
std::string filler() {
  const size_t first_block = 16 * 1024, left = 50;
  const std::string before = R"({"apiVersion": "1.0", "method": "doit", "data": {"s": ")";
  return std::string(first_block - left - before.size() - std::string(R"(", ")").size(), 'x');
}
const std::string kBeyondFirstBlock = R"({"s": ")" + filler() + R"(", ")" + kKey + R"(": 1})";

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
     {},
     {Try::kBody, Try::kEnvelopeVersion}},
    {"NoHandlerNoBuiltIn",
     post(request("nohandler", "1.0")),
     {},
     false,
     {},
     {},
     {Try::kBody, Try::kEnvelopeVersion}},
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
     kSingle},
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
     kListingToo},
    {"NotPost",
     post(request("doit", "1.0")).with_http_method("GET"),
     {answered(kLatest, error(2002), lost_a_member(2002) + std::vector<std::string>{error(8000)})},
     false,
     {},
     {kBare500, kNothing},
     {Try::kEnvelopeVersion}},
    {"NoLength",
     post(request("doit", "1.0")).without_length(),
     {answered(kLatest, error(8000), lost_a_member(8000))},
     false,
     {},
     {kBare500, kNothing},
     {Try::kEnvelopeVersion}},
    {"ShortBody",
     post(request("doit", "1.0")).with_length("100"),
     {answered(kLatest, error(8000), lost_a_member(8000))},
     false,
     {},
     {kBare500, kNothing},
     kSingle},
    {"NotJson",
     post("["),
     {answered(kLatest, error(4000), lost_a_member(4000) + std::vector<std::string>{error(8000)})},
     false,
     {},
     {kBare500, kNothing},
     kSingle},
    {"Batch",
     post(kBatch),
     kBatchParts,
     true,
     {"doit", "err1234"},
     kAfterParse,
     with_text(kListingToo)},
    {"BatchStopsAtFailure",
     post("[" + request("doit", "1.0") + "," + request("fail", "1.0") + "," +
          request("str", "1.0") + "]"),
     {},
     false,
     {"doit", "fail"},
     // The first envelope is serialized before the second element fails.
     {kNothing},
     with_text(kSingle)},
    {"EmptyBatch", post("[]"), {}, true, {}, {kBare500}, {Try::kBody, Try::kAnswerText}},
    single("AnswerBeyondFirstBlock", request("doit", "1.0", R"("params":)" + kBeyondFirstBlock),
           answered({"1.0", "doit"}, data(kBeyondFirstBlock)), {"doit"},
           {Try::kBody, Try::kEnvelopeVersion, Try::kAnswerText, Try::kAnswerGrowth}),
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
     {kBare500},
     with_text(kSingle)},
};

// ---- which try-allocation failed, and its answer ----

// The answer when the listing's pointer copy or one of its texts fails: 2000
// in the listing's envelope, the rest of the answer as it was.
std::string listing_failed(const FaultCase &c) {
  for (size_t i = 0; i < c.parts.size(); ++i)
    if (c.parts[i].json == kListing.with(kListed)) return answer_with(c, i, kListingFailed);
  return "(no listing in this request)";
}

// The answer a failed try-allocation of each kind gets.
std::string answer_to(Try kind, const FaultCase &c) {
  switch (kind) {
    case Try::kBody:
      return kBodyFailed;
    case Try::kEnvelopeVersion:
      return kBare500;
    case Try::kPointerCopy:
    case Try::kListedVersion:
      return listing_failed(c);
    case Try::kAnswerText:
    case Try::kAnswerGrowth:
      return kNothing;
  }
  return "";
}

// Tells from the hook's report (fault_hooks.c) which block a failed
// try-allocation was: the answer text is kept in blocks of 16 KiB, the first
// one alone and the later ones while another is held; the body takes CONTENT_LENGTH + 1 bytes, the
// listing's copy a pointer per version, a version text its length + 1; and the version texts made
// while the copy is held are the listing's. Fails the test when the sizes cannot tell.
std::optional<Try> failed_try(const FaultCase &c, const std::string &report) {
  std::istringstream in(report);
  std::string fault, call, word;
  in >> fault >> call;
  std::vector<size_t> sizes, held;
  while (in >> word && word != "holding") sizes.push_back(std::stoul(word));
  for (size_t size; in >> size;) held.push_back(size);
  if (call != "g_try_malloc" || sizes.size() != 1) {
    ADD_FAILURE() << "unknown report " << report;
    return std::nullopt;
  }
  const size_t answer_block = 16 * 1024;
  const CgiRequest &r = c.request;
  std::optional<size_t> body;
  if (!r.no_content_length)
    body = (r.content_length ? std::stoul(*r.content_length) : r.body.size()) + 1;
  std::set<size_t> texts;
  size_t versions = 0;
  for (std::istringstream list(r.versions); std::getline(list, word, ','); ++versions)
    texts.insert(word.size() + 1);
  const size_t copy = versions * sizeof(void *);

  const size_t size = sizes[0];
  std::vector<Try> kinds;
  if (size == answer_block)
    kinds.push_back(std::count(held.begin(), held.end(), answer_block) ? Try::kAnswerGrowth
                                                                       : Try::kAnswerText);
  if (body == size) kinds.push_back(Try::kBody);
  if (size == copy) kinds.push_back(Try::kPointerCopy);
  if (texts.count(size))
    kinds.push_back(std::count(held.begin(), held.end(), copy) ? Try::kListedVersion
                                                               : Try::kEnvelopeVersion);
  if (kinds.size() != 1) {
    ADD_FAILURE() << "the sizes do not tell which allocation failed: " << report;
    return std::nullopt;
  }
  return kinds[0];
}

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
std::string fault_report(const CgiResult &r) {
  auto at = std::find_if(r.events.begin(), r.events.end(), is_fault);
  return at == r.events.end() ? "" : *at;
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
        if (r.out != kBare500 && r.out != kNothing) {
          EXPECT_EQ(calls(r), c.calls);
        }
        seen.insert(r.out);
      },
      {}, stride);
  if (stride > 1) return;  // a sample need not reach every path
  seen.erase(clean_out);
  EXPECT_EQ(seen, expected) << "not every failure path was reached";
}

// Each failed try-allocation gets the answer of its kind.
TEST_P(FaultSweep, EveryTryAllocation) {
  const FaultCase &c = GetParam();
  std::string clean_out = clean().out;
  std::set<Try> seen;
  sweep("QVCGI_FAULT_TRY", clean_out, [&](int, const CgiResult &r) {
    std::string report = fault_report(r);
    std::optional<Try> kind = failed_try(c, report);
    if (!kind) return;
    EXPECT_EQ(r.out, answer_to(*kind, c)) << report;
    seen.insert(*kind);
  });
  EXPECT_EQ(seen, c.tries) << "not every kind of try-allocation was reached";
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
