// Method lookup, handler results, access levels and the version listing.
#include "cases.h"

namespace qvcgi_test {
namespace {

Case call(const char *name, const std::string &method, const std::string &member,
          std::vector<std::string> events) {
  return {name, post(request(method, "1.0")), ok(envelope("1.0", method, member)), events};
}

const Case kDispatch[] = {
    call("Unregistered", "nosuch", error(2004), {"syslog"}),
    call("NoGetVersion", "nogetver", error(8000), {"syslog"}),
    call("NotInThisMajor", "v2only", error(8000), {"syslog"}),
    {"InItsMajor",
     post(request("v2only", "2.0", "\"params\":{\"x\":1}")),
     ok(envelope("2.5", "v2only", data("{\"x\": 1}"))),
     {"syslog", "call doit"}},
    call("EmptySlotIsEmptyObject", "doit", data("{}"), {"syslog", "call doit"}),
    call("StringData", "str", data("\"hello\""), {"syslog", "call str"}),
    call("HandlerError", "err1234", "\"error\": {\"code\": 1234, \"message\": \"custom\"}",
         {"syslog", "call err1234"}),
    call("FirstOfTwoNames", "dup", data("\"first\""), {"syslog", "call first"}),
    call("PredefinedErrors", "predef",
         data("[{\"code\": 1000, \"message\": \"Invalid parameter value.\"}, "
              "{\"code\": 2000, \"message\": \"Failed to allocate memory.\"}, "
              "{\"code\": 4001, \"message\": \"Mandatory input parameter was not found in the "
              "input.\"}, "
              "{\"code\": 4002, \"message\": \"The type of a provided JSON parameter was "
              "incorrect.\"}, "
              "{\"code\": 8000, \"message\": \"Internal error, could not complete request.\"}, "
              "{\"code\": 8002, \"message\": \"Generic error.\"}]"),
         {"syslog", "call predef"}),
    {"NoHandlerNoBuiltIn", post(request("nohandler", "1.0")), kBare500, {"syslog"}},
    {"EmptyMethodTable",
     post(request("doit", "1.0")).with_methods("none"),
     ok(envelope("1.0", "doit", error(2004))),
     {"syslog"}},
};
QVCGI_CASES(Dispatch, kDispatch);

// The caller is the effective user; its level comes from the member lists.
Case admitted(const char *name, const char *method, unsigned euid, const char *groups) {
  return {name,
          post(request(method, "1.0")).as(euid, groups),
          ok(envelope("1.0", method, data("{}"))),
          {"syslog", "call restricted"}};
}
Case denied(const char *name, const char *method, unsigned euid, const char *groups,
            const char *logged_level) {
  return {name,
          post(request(method, "1.0")).as(euid, groups),
          ok(envelope("1.0", method, error(2001))),
          {"syslog", "log 16 method denied; req. access level: " + std::string(logged_level)}};
}

const char kAll[] = "admin:x:4000:dave\noperator:x:4001:erin\nviewer:x:4002:frank\n";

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

Case listing(const char *name, const char *versions, const std::string &latest,
             const std::string &texts) {
  return {name,
          post("{\"method\":\"getSupportedVersions\"}").with_versions(versions),
          ok(envelope(latest, "getSupportedVersions", data("{\"apiVersions\": [" + texts + "]}"))),
          {"syslog"}};
}

const Case kListing[] = {
    listing("AscendingByMajor", "1.0,3.2,2.5", "3.2", "\"1.0\", \"2.5\", \"3.2\""),
    listing("StableAmongEqualMajors", "2.1,1.9,2.0,1.3", "2.1",
            "\"1.9\", \"1.3\", \"2.1\", \"2.0\""),
    listing("Reversed", "5.0,4.0,3.0,2.0,1.0", "5.0",
            "\"1.0\", \"2.0\", \"3.0\", \"4.0\", \"5.0\""),
    listing("Single", "4.1", "4.1", "\"4.1\""),
    {"WithContext",
     post("{\"method\":\"getSupportedVersions\",\"context\":\"c\"}"),
     ok(envelope("3.2", "c", "getSupportedVersions",
                 data("{\"apiVersions\": [\"1.0\", \"2.5\", \"3.2\"]}"))),
     {"syslog"}},
    {"NotRegistered",
     post("{\"method\":\"getSupportedVersions\"}").with_methods("doit-only"),
     ok(envelope("3.2", "getSupportedVersions", error(2004))),
     {"syslog"}},
    {"AccessLevelEnforced",
     post("{\"method\":\"getSupportedVersions\"}")
         .with_methods("listing-operator")
         .as(5001, "viewer:x:4002:alice\n"),
     ok(envelope("3.2", "getSupportedVersions", error(2001))),
     {"syslog", "log 16 method denied; req. access level: 3"}},
    {"OwnHandlerGetsNoParams",
     post("{\"method\":\"getSupportedVersions\",\"params\":{\"a\":1}}")
         .with_methods("listing-handler"),
     ok(envelope("3.2", "getSupportedVersions", data("{\"params_was_null\": true}"))),
     {"syslog", "call getSupportedVersions"}},
};
QVCGI_CASES(Listing, kListing);

}  // namespace
}  // namespace qvcgi_test
