// SPDX-License-Identifier: MIT
// Request checks, version parsing and negotiation, batches.
#include "cases.h"

namespace qvcgi_test {
namespace {

// Events of a run in which no method logs a call: a refused request, or the version listing that
// is answered without one. A batch also logs "syslog" once, not once per element, so the ten
// elements of NonObjectElements expect this same list. These constants must stay above the tables,
// which read them while the file's objects are initialized from top to bottom.
const std::vector<std::string> kQuiet = {"syslog"};
// For exactly one call of doit. A batch that calls more methods spells out its own list, one
// "call" event for each in the order of the elements.
const std::vector<std::string> kDoit = {"syslog", "call doit"};
// Ascending, although the versions are set up as 1.0, 3.2, 2.5.
const std::string kListing = data(R"({"apiVersions": ["1.0", "2.5", "3.2"]})");

// Versions {1,0}, {3,2}, {2,5}: checks run in a fixed order, the first error
// wins, and the version and context are still worked out after it.
const Case kChecks[] = {
    {"NoVersion", post(request("doit", "")), ok(envelope("3.2", "doit", error(4001))), kQuiet},
    // The version is checked before the context.
    {"NoVersionBeatsContext", post(request("doit", "", R"("context":5)")),
     ok(envelope("3.2", "doit", error(4001))), kQuiet},
    {"UnparsableVersionBeatsContext", post(request("doit", "abc", R"("context":5)")),
     ok(envelope("3.2", "doit", error(2003))), kQuiet},
    {"NumberVersion", post(R"({"method":"doit","apiVersion":1})"),
     ok(envelope("3.2", "doit", error(4002))), kQuiet},
    {"UnparsableBeatsParams", post(request("doit", "abc", R"("params":"s")")),
     ok(envelope("3.2", "doit", error(2003))), kQuiet},
    {"ParamsBeatUnsupported", post(request("doit", "9.0", R"("params":"s")")),
     ok(envelope("3.2", "doit", error(4002))), kQuiet},
    {"BadContextKeepsVersion", post(request("doit", "2.0", R"("context":5)")),
     ok(envelope("2.5", "doit", error(4002))), kQuiet},
    {"NoMethod", post(request("", "2.0", R"("context":"c")")),
     ok(envelope("2.5", "c", "unknown", error(4001))), kQuiet},
    {"NumberMethod", post(R"({"method":7,"apiVersion":"abc","context":"c"})"),
     ok(envelope("3.2", "c", "unknown", error(4002))), kQuiet},
    {"NullParams", post(request("doit", "1.0", R"("params":null)")),
     ok(envelope("1.0", "doit", error(4002))), kQuiet},
    {"EmptyArrayParams", post(request("doit", "1.0", R"("params":[])")),
     ok(envelope("1.0", "doit", data("[]"))), kDoit},
    {"ParamsPassedInOrder", post(request("doit", "1.0", R"("params":{"b":1,"a":[true,null,1.5]})")),
     ok(envelope("1.0", "doit", data(R"({"b": 1, "a": [true, null, 1.5]})"))), kDoit},
    {"ListingIgnoresVersionAndParams",
     post(R"({"method":"getSupportedVersions","apiVersion":5,"params":"s"})"),
     ok(envelope("3.2", "getSupportedVersions", kListing)), kQuiet},
    {"ListingChecksContext", post(R"({"method":"getSupportedVersions","context":5})"),
     ok(envelope("3.2", "getSupportedVersions", error(4002))), kQuiet},
    {"ContextEchoed", post(request("doit", "1.0", R"("context":"a\"b/\u00fc\n")")),
     ok(envelope("1.0", "a\\\"b/\xc3\xbc\\n", "doit", data("{}"))), kDoit},
    // Longer than most answers, which are written from one small buffer.
    {"LongContextEchoed",
     post(request("doit", "1.0", "\"context\":\"" + std::string(70000, 'z') + "\"")),
     ok(envelope("1.0", std::string(70000, 'z'), "doit", data("{}"))), kDoit},
    {"NullMethodIsPresent", post(R"({"method":null,"apiVersion":"1.0"})"),
     ok(envelope("1.0", "unknown", error(4002))), kQuiet},
    {"NullContextIsNotEchoed", post(request("doit", "1.0", R"("context":null)")),
     ok(envelope("1.0", "doit", error(4002))), kQuiet},
    {"BooleanParams", post(request("doit", "1.0", R"("params":true)")),
     ok(envelope("1.0", "doit", error(4002))), kQuiet},
    {"ContextEchoedWithVersionError", post(request("doit", "9.0", R"("context":"c")")),
     ok(envelope("3.2", "c", "doit", error(2003))), kQuiet},
    {"OtherMembersIgnored", post(request("doit", "1.0", R"("id":1,"method2":"x")")),
     ok(envelope("1.0", "doit", data("{}"))), kDoit},
    {"LaterDuplicateKeyWins", post(R"({"method":"nosuch","method":"doit","apiVersion":"1.0"})"),
     ok(envelope("1.0", "doit", data("{}"))), kDoit},
};
// Read together, the rows fix the order of the checks. A method of the wrong type is reported
// before an unparsable version (NumberMethod gets 4002, not 2003), that before params of the wrong
// type (UnparsableBeatsParams gets 2003), and those before a version that parses but is not served
// (ParamsBeatUnsupported gets 4002). A new row with two faults should expect the code of the
// earlier one.
QVCGI_CASES(Checks, kChecks);

// "apiVersion" reads like sscanf("%5u.%5u"); the method whichmajor answers
// with the major it was served in.
Case version(const char *name, const std::string &text, const std::string &answered, int served,
             const char *versions = "1.0,3.2,2.5") {
  // The answer shows the negotiation twice: the envelope names the version chosen, and the data
  // holds the major the method was called with. "2.9" gives "2.5" in the envelope and 2 as data.
  // whichmajor logs no call, so "syslog" stands alone even on success. In the default list the
  // highest version is not the last, so taking the last entry as the latest would answer "0.7"
  // with 2.5 instead of 3.2.
  return {name,
          post(request("whichmajor", text)).with_versions(versions),
          ok(envelope(answered, "whichmajor", data(std::to_string(served)))),
          {"syslog"}};
}
Case refused(const char *name, const std::string &text) {
  // The body is written out because request() with an empty version stands for a missing member,
  // which is 4001 (see NoVersion); here "" must arrive as a present but unparsable string, 2003.
  // The text goes in unescaped, so it must hold no quote or backslash. With no version agreed, the
  // envelope carries the latest, 3.2.
  return {name,
          post(R"({"method":"whichmajor","apiVersion":")" + text + R"("})"),
          ok(envelope("3.2", "whichmajor", error(2003))),
          {"syslog"}};
}

// A sign uses up one of the five characters, leading blanks do not. "000011" is read as 00001,
// major 1, while "+00001" is read as +0000, major 0, and so gets the latest. "100001" becomes
// 10000, which no entry serves. "-1" wraps to the largest unsigned value, but "-0" stays 0. "0x2"
// stops at the x with 0 read.
const Case kVersions[] = {
    version("MajorAlone", "1", "1.0", 1),
    version("MinorIgnored", "2.0", "2.5", 2),
    version("OtherMinorIgnored", "2.9", "2.5", 2),
    version("LeadingBlank", " 2.9", "2.5", 2),
    version("PlusSign", "+2", "2.5", 2),
    version("BadMinor", "1.x", "1.0", 1),
    version("TrailingText", "1.0 beta", "1.0", 1),
    version("ZeroMeansLatest", "0.7", "3.2", 3),
    version("MinusZero", "-0.9", "3.2", 3),
    version("NoHexPrefix", "0x2", "3.2", 3),
    version("SixDigitsKeepFive", "000011", "1.0", 1),
    version("SignCountsInTheWidth", "+00001", "3.2", 3),
    version("EarliestOfMajor", "2.3", "2.1", 2, "2.1,2.7,1.0"),
    version("ZeroMajorEntry", "0.5", "1.0", 1, "0.5,1.0"),
    // A major-0 entry serves only as the latest version, in major 0.
    {"ZeroMajorLatest",
     post(request("whichmajor", "0.0")).with_versions("0.5"),
     ok(envelope("0.5", "whichmajor", error(8000))),
     {"syslog"}},
    refused("Unsupported", "9.0"),
    refused("MinusOneWraps", "-1"),
    refused("SixDigitsTooBig", "100001"),
    refused("FiveDigits", "99999"),
    refused("Empty", ""),
    refused("Letters", "abc"),
    refused("LoneSign", "-"),
    // At most five characters of each number are read, so nothing overflows.
    refused("OverflowingMajor", "4294967296"),
    refused("OverflowingNegativeMajor", "-99999999999"),
    version("OverflowingMinor", "1.4294967296999", "1.0", 1),
};
// One number is enough to negotiate: "1.x" and "1.0 beta" are served as major 1.
QVCGI_CASES(Versions, kVersions);

// The request has no params, and doit then answers with an empty object; given params, it sends
// them back.
const std::string kDoitAnswer = envelope("1.0", "doit", data("{}"));
// An element that is no object gets the same code as an object without a method, and the latest
// version, as it names none.
const std::string kNotObject = envelope("3.2", "unknown", error(4001));
// Joins n copies with the ", " that separates envelopes in a batch's answer; the caller adds the
// brackets.
std::string repeated(const std::string &json, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += (i ? ", " : "") + json;
  return all;
}

// Requests refused by their checks whose envelopes differ only in version
// and code, each more than once, and one that echoes its context.
const char kRefusals[] =
    R"(1, {"apiVersion":"1.0"}, {"method":1}, {"apiVersion":"2.0"}, {"method":5,"apiVersion":"1.7"},)"
    R"( {"method":1,"apiVersion":"2"}, {"context":"c"}, {"context":5})";
// One envelope for each element of kRefusals, in the same order, so both must change together.
// {"method":5,"apiVersion":"1.7"} gives 1.0 with 4002: the version is negotiated although the
// method is refused. The last, {"context":5}, gives 4001, since the missing method is reported
// before the bad context, and the 5 is not echoed.
const std::string kRefusalAnswers =
    envelope("3.2", "unknown", error(4001)) + ", " + envelope("1.0", "unknown", error(4001)) +
    ", " + envelope("3.2", "unknown", error(4002)) + ", " +
    envelope("2.5", "unknown", error(4001)) + ", " + envelope("1.0", "unknown", error(4002)) +
    ", " + envelope("2.5", "unknown", error(4002)) + ", " +
    envelope("3.2", "c", "unknown", error(4001)) + ", " + envelope("3.2", "unknown", error(4001));

// Refused elements still take their place in the answer but leave no event, as the third of
// AnswersInOrder shows. The refusals are sent twice over so that each combination of version and
// code comes back after others have been answered. With versions 1.0 and 2.0 the minors are equal,
// so only the major tells the two envelopes apart.
const Case kBatches[] = {
    {"AnswersInOrder",
     post("[" + request("doit", "1.0") + ", " + request("err1234", "1.0") + ", " +
          request("doit", "9.0") + "]"),
     ok("[" + kDoitAnswer + ", " +
        envelope("1.0", "err1234", R"("error": {"code": 1234, "message": "custom"})") + ", " +
        envelope("3.2", "doit", error(2003)) + "]"),
     {"syslog", "call doit", "call err1234"}},
    {"NonObjectElements", post(R"([1, "x", null, true, [], {}, false, 1.5, -0, ""])"),
     ok("[" + repeated(kNotObject, 10) + "]"), kQuiet},
    {"RefusalsOfEachVersionAndCode", post(std::string("[") + kRefusals + ", " + kRefusals + "]"),
     ok("[" + kRefusalAnswers + ", " + kRefusalAnswers + "]"), kQuiet},
    {"RefusalsOfMajorsWithOneMinor",
     post(R"([{"apiVersion":"1"}, {"apiVersion":"2"}, {"apiVersion":"1"}])")
         .with_versions("1.0,2.0"),
     ok("[" + envelope("1.0", "unknown", error(4001)) + ", " +
        envelope("2.0", "unknown", error(4001)) + ", " + envelope("1.0", "unknown", error(4001)) +
        "]"),
     kQuiet},
    // Answers longer than most, between short ones: each whole, in order.
    {"LongAnswersAmongShortOnes",
     post("[" + request("doit", "1.0", "\"context\":\"" + std::string(5000, 'x') + "\"") + ", " +
          request("doit", "1.0") + ", " +
          request("doit", "1.0", "\"context\":\"" + std::string(70000, 'y') + "\"") + "]"),
     ok("[" + envelope("1.0", std::string(5000, 'x'), "doit", data("{}")) + ", " + kDoitAnswer +
        ", " + envelope("1.0", std::string(70000, 'y'), "doit", data("{}")) + "]"),
     {"syslog", "call doit", "call doit", "call doit"}},
    {"NestedBatchIsNotARequest", post("[[" + request("doit", "1.0") + "]]"),
     ok("[" + kNotObject + "]"), kQuiet},
    // A failure ends the batch: what came before is dropped, what follows is
    // never called.
    {"FailureStopsTheRest",
     post("[" + request("doit", "1.0") + "," + request("fail", "1.0") + "," +
          request("str", "1.0") + "]"),
     kBare500,
     {"syslog", "call doit", "call fail"}},
    {"SingleFailure", post(request("fail", "1.0")), kBare500, {"syslog", "call fail"}},
};
QVCGI_CASES(Batches, kBatches);

}  // namespace
}  // namespace qvcgi_test
