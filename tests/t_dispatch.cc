// SPDX-License-Identifier: MIT
// Method lookup, handler results, access levels and the version listing.
#include "cases.h"

namespace qvcgi_test {
namespace {

// Asks for one method in version 1.0 with the default setup. The member is the finished JSON text
// that follows the method in the envelope, so data and errors go through the same helper. The
// events must list every line the run logs, in order.
Case call(const char *name, const std::string &method, const std::string &member,
          std::vector<std::string> events) {
  return {name, post(request(method, "1.0")), ok(envelope("1.0", method, member)), events};
}

// Joins the error object of each row of kPredefined, in that table's order, into the text of a
// JSON array. The separator depends on the text so far being empty, which holds only before the
// first row. The result is compared as text, so the blank after each comma counts.
std::string predefined_rows() {
  std::string rows;
  for (const Predefined &row : kPredefined)
    rows += (rows.empty() ? "" : ", ") + error_object(row.code);
  return "[" + rows + "]";
}

// The codes tell two failures apart: 2004 for a name the method table does not have, 8000 for a
// name it has but cannot serve in the major asked for. The method v2only shows both sides: asked
// for in 1.0 it gives 8000, in 2.0 it runs and is answered as 2.5, the version this program offers
// for major 2. A refused lookup logs no call line, which shows that no handler ran.
const Case kDispatch[] = {
    call("Unregistered", "nosuch", error(2004), {"syslog"}),
    call("NoGetVersion", "nogetver", error(8000), {"syslog"}),
    call("NotInThisMajor", "v2only", error(8000), {"syslog"}),
    {"InItsMajor",
     post(request("v2only", "2.0", R"("params":{"x":1})")),
     ok(envelope("2.5", "v2only", data(R"({"x": 1})"))),
     {"syslog", "call doit"}},
    call("EmptySlotIsEmptyObject", "doit", data("{}"), {"syslog", "call doit"}),
    call("StringData", "str", data(R"("hello")"), {"syslog", "call str"}),
    call("HandlerError", "err1234", R"("error": {"code": 1234, "message": "custom"})",
         {"syslog", "call err1234"}),
    call("FirstOfTwoNames", "dup", data(R"("first")"), {"syslog", "call first"}),
    // The handler builds every row of QVCGI_PREDEF_ERR_MSG, in order.
    call("PredefinedErrors", "predef", data(predefined_rows()), {"syslog", "call predef"}),
    call("HandlerErrorOfAnyType", "errstr", R"("error": "x")", {"syslog", "call errstr"}),
    {"NoHandlerNoBuiltIn", post(request("nohandler", "1.0")), kBare500, {"syslog"}},
    {"EmptyMethodTable",
     post(request("doit", "1.0")).with_methods("none"),
     ok(envelope("1.0", "doit", error(2004))),
     {"syslog"}},
};
QVCGI_CASES(Dispatch, kDispatch);

// The caller is the effective user; its level comes from the member lists.
Case admitted(const char *name, const char *method, unsigned euid, const char *groups) {
  // The need methods all log the same call line, whatever level they ask for, so the method is
  // checked by the envelope and the log line only proves that the handler ran.
  return {name,
          post(request(method, "1.0")).as(euid, groups),
          ok(envelope("1.0", method, data("{}"))),
          {"syslog", "call restricted"}};
}
// A denied caller learns only code 2001; the level the method asks for goes to the log. That level
// is passed as text because it is matched as printed, and the highest one prints as -1. With no
// call line among the events, a handler that ran all the same would fail the case.
Case denied(const char *name, const char *method, unsigned euid, const char *groups,
            const char *logged_level) {
  return {name,
          post(request(method, "1.0")).as(euid, groups),
          ok(envelope("1.0", method, error(2001))),
          {"syslog", "log 16 method denied; req. access level: " + std::string(logged_level)}};
}

// Each of the three groups has one member, and none of them is a user these cases run as, so the
// groups exist but grant nothing.
const char kAll[] = "admin:x:4000:dave\noperator:x:4001:erin\nviewer:x:4002:frank\n";

// Together the cases pin one ladder of levels: 0 without a user entry, 1 for anonymous, 2 for
// viewer, 3 for operator, 4 for admin. Most steps are tested from both sides: a viewer passes
// need2 and fails need3, an operator passes need3 and fails need4. The highest group wins wherever
// its line stands, so a viewer who is also in admin passes need4. Anonymous stays at 1 even when
// admin lists it.
const Case kAccess[] = {
    {"NoUserEntryLevelZero",
     post(request("doit", "1.0")).as(5999, kAll),
     ok(envelope("1.0", "doit", data("{}"))),
     {"syslog", "call doit"}},
    denied("NoUserEntry", "need1", 5999, kAll, "1"),
    admitted("Anonymous", "need1", 5003, ""),
    denied("AnonymousEvenInAdmin", "need2", 5003, "admin:x:4000:anonymous\n", "2"),
    admitted("Viewer", "need2", 5001, "viewer:x:4002:bob,alice\n"),
    denied("ViewerIsNotOperator", "need3", 5001, "viewer:x:4002:alice\n", "3"),
    admitted("ViewerAndAdmin", "need4", 5001, "viewer:x:4002:alice\nadmin:x:4000:bob,alice\n"),
    admitted("OperatorWithoutAdminGroup", "need3", 5001, "operator:x:4001:alice\n"),
    denied("OperatorIsNotAdmin", "need4", 5001, "operator:x:4001:alice\n", "4"),
    denied("InNoGroup", "need1", 5001, kAll, "1"),
    denied("PrimaryGroupDoesNotCount", "need1", 5002, "admin:x:4000:\n", "1"),
    denied("NamesCompareExactly", "need1", 5001, "admin:x:4000:Alice,alicex,alic\n", "1"),
    denied("NobodyAtLevelFive", "need5", 5001, "admin:x:4000:alice\n", "5"),
    denied("LevelLoggedSigned", "needmax", 5001, "admin:x:4000:alice\n", "-1"),
};
QVCGI_CASES(Access, kAccess);

// A client chooses how many elements are refused: the first refusal at each
// level is logged, and how many more there were once, when the call ends.
struct Element {
  // The JSON of one batch element and, below, the envelope expected at the same place in the
  // answer array.
  std::string request;
  std::string answer;
};
// The version is used both as the one asked for and as the one answered, so it must be exactly a
// version the program offers. With 1.0, 3.2 and 2.5, asking for 2.0 would be answered as 2.5 and
// would not match.
Element refused_at(const std::string &method, const std::string &version = "1.0") {
  return {request(method, version), envelope(version, method, error(2001))};
}
// Fillers between refusals: the served one adds a call line to the log, the unknown one adds
// nothing. Neither may count as a refusal, although the unknown one is answered with an error too.
const Element kServed = {request("doit", "1.0"), envelope("1.0", "doit", data("{}"))};
const Element kUnknown = {request("nosuch", "1.0"), envelope("1.0", "nosuch", error(2004))};

// Builds the batch and its expected answer side by side from the same elements, so their order
// cannot drift apart. It needs at least one element, since the opening bracket is written with the
// first.
Case refusals(const char *name, const std::vector<Element> &elements,
              std::vector<std::string> events, const std::string &versions = "1.0,3.2,2.5") {
  std::string body, answer;
  for (const Element &e : elements) {
    body += (body.empty() ? "[" : ",") + e.request;
    answer += (answer.empty() ? "[" : ", ") + e.answer;
  }
  // The callers list only what follows the opening syslog line, which comes first in each run. The
  // events are taken by value, so the caller's list stays as it was.
  events.insert(events.begin(), "syslog");
  return {name, post(body + "]").with_versions(versions), ok(answer + "]"), events};
}
std::string denied_at(const std::string &level) {
  return warning("method denied; req. access level: " + level);
}
// The wording stays plural for a count of 1 as well.
std::string left_out(const std::string &count) {
  return warning("method denied; " + count + " more refusals not logged");
}

// In majors 1 to 10, own_level needs 100 + the major.
std::vector<Element> ten_own_levels_and_the_first_again() {
  // Makes eleven refusals: levels 101 to 110, one for each major, then 101 once more. The case
  // must offer all ten versions, or a request would fail on its version before its level matters.
  std::vector<Element> all;
  for (int major = 1; major <= 10; ++major)
    all.push_back(refused_at("own_level", std::to_string(major) + ".0"));
  // This level is already in the log, so the repeat may only add to the count.
  all.push_back(all.front());
  return all;
}
// Only the first eight different levels get a line of their own, here 101 to 108.
std::vector<std::string> eight_own_levels_logged() {
  std::vector<std::string> lines;
  for (int level = 101; level <= 108; ++level) lines.push_back(denied_at(std::to_string(level)));
  // Eleven refusals less eight logged leave three: levels 109 and 110, which came too late for a
  // line, and the second 101.
  lines.push_back(left_out("3"));
  return lines;
}

// A first refusal is logged where it happens, between the call lines of its neighbours, while the
// count comes last and is one sum over all levels. In TwoLevels, need4 and need3 are each logged
// once and each refused once more, which gives a single line with 2. A batch with nothing left out
// has no count line.
const Case kRefusalLog[] = {
    refusals("OneRefusal", {refused_at("need4"), kServed, kUnknown}, {denied_at("4"), "call doit"}),
    refusals("TwoAtOneLevel", {refused_at("need4"), refused_at("need4")},
             {denied_at("4"), left_out("1")}),
    refusals("TwoLevels",
             {refused_at("need4"), kServed, refused_at("need3"), refused_at("need4"),
              refused_at("need3")},
             {denied_at("4"), "call doit", denied_at("3"), left_out("2")}),
    // Levels are told apart as they are, not as they print.
    refusals("HighestLevelAndFive",
             {refused_at("needmax"), refused_at("need5"), refused_at("needmax")},
             {denied_at("-1"), denied_at("5"), left_out("1")}),
    refusals("HundredThousandAtOneLevel", std::vector<Element>(100000, refused_at("need4")),
             {denied_at("4"), left_out("99999")}),
    refusals("MoreLevelsThanAreLogged", ten_own_levels_and_the_first_again(),
             eight_own_levels_logged(), "1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0"),
    // Said on the way out of the call, whatever the answer.
    {"CountedOnTheBare500Too",
     post("[" + refused_at("need4").request + "," + refused_at("need4").request + "," +
          request("fail", "1.0") + "]"),
     kBare500,
     {"syslog", denied_at("4"), "call fail", left_out("1")}},
};
QVCGI_CASES(RefusalLog, kRefusalLog);

// The request carries no version, which the listing does not need, and the answer comes in the
// latest one. The texts are the quoted versions in the order expected, already separated as in the
// answer.
Case listing(const char *name, const char *versions, const std::string &latest,
             const std::string &texts) {
  return {name,
          post(R"({"method":"getSupportedVersions"})").with_versions(versions),
          ok(envelope(latest, "getSupportedVersions", data(R"({"apiVersions": [)" + texts + "]}"))),
          {"syslog"}};
}

// The sort looks at the major alone and keeps the given order among equals: 2.1,1.9,2.0,1.3 is
// listed as 1.9, 1.3, 2.1, 2.0. The built-in listing logs no call line; only a handler of the
// program's own does. It is still subject to the method table and its access level, so it can be
// answered with 2004 or 2001.
const Case kListing[] = {
    listing("AscendingByMajor", "1.0,3.2,2.5", "3.2", R"("1.0", "2.5", "3.2")"),
    listing("StableAmongEqualMajors", "2.1,1.9,2.0,1.3", "2.1", R"("1.9", "1.3", "2.1", "2.0")"),
    listing("Reversed", "5.0,4.0,3.0,2.0,1.0", "5.0", R"("1.0", "2.0", "3.0", "4.0", "5.0")"),
    listing("Single", "4.1", "4.1", R"("4.1")"),
    {"WithContext",
     post(R"({"method":"getSupportedVersions","context":"c"})"),
     ok(envelope("3.2", "c", "getSupportedVersions",
                 data(R"({"apiVersions": ["1.0", "2.5", "3.2"]})"))),
     {"syslog"}},
    {"NotRegistered",
     post(R"({"method":"getSupportedVersions"})").with_methods("doit-only"),
     ok(envelope("3.2", "getSupportedVersions", error(2004))),
     {"syslog"}},
    {"AccessLevelEnforced",
     post(R"({"method":"getSupportedVersions"})")
         .with_methods("listing-operator")
         .as(5001, "viewer:x:4002:alice\n"),
     ok(envelope("3.2", "getSupportedVersions", error(2001))),
     {"syslog", "log 16 method denied; req. access level: 3"}},
    {"ServedInTheLatestMajor",
     post(R"({"method":"getSupportedVersions","apiVersion":"1.0"})").with_methods("listing-in-3"),
     ok(envelope("3.2", "getSupportedVersions", data(R"({"apiVersions": ["1.0", "2.5", "3.2"]})"))),
     {"syslog"}},
    {"OwnHandlerGetsNoParams",
     post(R"({"method":"getSupportedVersions","params":{"a":1}})").with_methods("listing-handler"),
     ok(envelope("3.2", "getSupportedVersions", data(R"({"params_was_null": true})"))),
     {"syslog", "call getSupportedVersions"}},
};
QVCGI_CASES(Listing, kListing);

// Traced runs: which lookups the library makes, and that every JSON value is
// gone by the time the answer is flushed.
const std::vector<std::string> kLookups = {"getpwuid", "getgrnam admin", "getgrnam operator",
                                           "getgrnam viewer"};
// The last event of each traced case. A value still held at the flush would change the number and
// fail the comparison.
const char kClean[] = "flush, 0 JSON blocks alive";

// The same databases without root's entry, so that the real user (root or
// not) has none.
CgiRequest without_root(CgiRequest r) {
  // Drops the first line, so root must be the first entry. Text without a newline would be kept
  // whole, since npos + 1 wraps to 0.
  r.passwd = r.passwd.substr(r.passwd.find('\n') + 1);
  return r;
}

// Joins lists in order, so that kLookups can stand between lines written out in place.
std::vector<std::string> events(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The user is looked up first, then admin, operator and viewer, and the search ends at the first
// group that lists the caller. Without a user entry, or as anonymous, no group is asked for. In
// NewEffectiveUserLooksUpAgain the viewer passes the first need2; after become_real there is a
// second getpwuid, which finds no entry, so no groups follow and the same method is refused.
const Case kTraced[] = {
    {"LookupsBeforeTheHandler", post(request("doit", "1.0")).traced(),
     ok(envelope("1.0", "doit", data("{}"))),
     events({{"syslog"}, kLookups, {"call doit", kClean}})},
    {"FirstListingGroupEndsTheSearch",
     post(request("need1", "1.0")).traced().as(5001, "admin:x:4000:alice\nviewer:x:4002:alice\n"),
     ok(envelope("1.0", "need1", data("{}"))),
     {"syslog", "getpwuid", "getgrnam admin", "call restricted", kClean}},
    {"AnonymousNeedsNoGroup",
     post(request("need1", "1.0")).traced().as(5003, kAll),
     ok(envelope("1.0", "need1", data("{}"))),
     {"syslog", "getpwuid", "call restricted", kClean}},
    {"NoUserEntryNeedsNoGroup",
     post(request("doit", "1.0")).traced().as(5999, kAll),
     ok(envelope("1.0", "doit", data("{}"))),
     {"syslog", "getpwuid", "call doit", kClean}},
    {"UnregisteredMethodStillLooksUp", post(request("nosuch", "1.0")).traced(),
     ok(envelope("1.0", "nosuch", error(2004))), events({{"syslog"}, kLookups, {kClean}})},
    {"FailedChecksDoNotLookUp",
     post(request("doit", "")).traced(),
     ok(envelope("3.2", "doit", error(4001))),
     {"syslog", kClean}},
    {"FailedChecksInABatchDoNotLookUp",
     post("[" + request("doit", "") + "," + request("doit", "") + "]").traced(),
     ok("[" + envelope("3.2", "doit", error(4001)) + ", " + envelope("3.2", "doit", error(4001)) +
        "]"),
     {"syslog", kClean}},
    // Looked up once per call: the level stays the caller's while the
    // effective user stays the same.
    {"OneLookupPerCall",
     post("[" + request("doit", "1.0") + "," + request("need4", "1.0") + "," +
          request("nosuch", "1.0") + "]")
         .traced(),
     ok("[" + envelope("1.0", "doit", data("{}")) + ", " + envelope("1.0", "need4", error(2001)) +
        ", " + envelope("1.0", "nosuch", error(2004)) + "]"),
     events({{"syslog"},
             kLookups,
             {"call doit", "log 16 method denied; req. access level: 4", kClean}})},
    // A handler that changes the effective user (to the real one, which has
    // no entry) changes the caller.
    {"NewEffectiveUserLooksUpAgain",
     without_root(post("[" + request("need2", "1.0") + "," + request("become_real", "1.0") + "," +
                       request("need2", "1.0") + "]")
                      .traced()
                      .as(5001, "viewer:x:4002:alice\n")),
     ok("[" + envelope("1.0", "need2", data("{}")) + ", " +
        envelope("1.0", "become_real", data("{}")) + ", " + envelope("1.0", "need2", error(2001)) +
        "]"),
     events({{"syslog"},
             kLookups,
             {"call restricted", "call become_real", "getpwuid"},
             {"log 16 method denied; req. access level: 2", kClean}})},
    {"Bare500AfterEverythingIsReleased",
     post("[" + request("doit", "1.0") + "," + request("fail", "1.0") + "]").traced(), kBare500,
     events({{"syslog"}, kLookups, {"call doit", "call fail", kClean}})},
    {"TransportErrorReleasedToo",
     post("[").traced(),
     ok(envelope("3.2", "unknown", error(4000))),
     {"syslog", "log 16 Failed to parse json string: ']' expected near end of file", kClean}},
};
QVCGI_CASES(Traced, kTraced);

}  // namespace
}  // namespace qvcgi_test
