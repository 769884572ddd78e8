// Hostile input: each gets a clear answer and nothing breaks. The catalogue
// with the answers, and where the rest of it is tested, is docs/bad-input.md.
#include "cases.h"

namespace qvcgi_test {
namespace {

const std::vector<std::string> kQuiet = {"syslog"};
const std::string kDoit = request("doit", "1.0");

std::string transport(int code) {
  return ok(envelope("3.2", "unknown", error(code)));
}
Case refused(const char *name, const std::string &body, const std::string &parser_text) {
  return {name,
          post(body),
          transport(4000),
          {"syslog", warning("Failed to parse json string: " + parser_text)}};
}
std::string nested(size_t levels, const std::string &inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

const std::string kNotObject = envelope("3.2", "unknown", error(4001));

const Case kBadInput[] = {
    {"LengthWithLeadingBlank",
     post(kDoit).with_length(" " + std::to_string(kDoit.size())),
     ok(envelope("1.0", "doit", data("{}"))),
     {"syslog", "call doit"}},
    // The buffer is had (untouched pages cost nothing); the read comes up short.
    {"GigabyteLengthShortBody",
     post(kDoit).with_length("1000000000"),
     transport(8000),
     {"syslog", user_log("cgi_get_content: Failed to read message body")}},
    refused("InvalidUtf8InString", "{\"method\":\"\xff\",\"apiVersion\":\"1.0\"}",
            "unable to decode byte 0xff near '\"'"),
    refused("OverlongUtf8InString", request("doit", "1.0", "\"context\":\"\xc0\x80\""),
            "unable to decode byte 0xc0 near '\"'"),
    refused("LoneSurrogateEscape", request("doit", "1.0", "\"context\":\"\\ud800\""),
            "invalid Unicode '\\uD800' near '\"\\ud800\"'"),
    refused("NulEscapeInContext", request("doit", "1.0", "\"context\":\"a\\u0000b\""),
            "\\u0000 is not allowed without JSON_ALLOW_NUL near '\"a\\u0000b\"'"),
    refused("NestedHundredThousandLevels", nested(100000),
            "maximum parsing depth reached near '['"),
    // The deepest the parser takes (2048 levels, the request object included)
    // goes through and comes back.
    {"DeepestParamsEchoed",
     post(request("doit", "1.0", "\"params\":" + nested(2047))),
     ok(envelope("1.0", "doit", data(nested(2047)))),
     {"syslog", "call doit"}},
    {"OtherNonObjectElements", post("[false, 1.5, -0, \"\"]"),
     ok("[" + kNotObject + ", " + kNotObject + ", " + kNotObject + ", " + kNotObject + "]"),
     kQuiet},
    refused("IntegerBeyondInt64", "[-12345678901234567890]", "too big negative integer"),
    refused("RealOverflow", request("doit", "1.0", "\"params\":[1e400]"),
            "real number overflow near '1e400'"),
    // "%5u" reads at most five characters of each number.
    {"OverflowingMajor", post(request("whichmajor", "4294967296")),
     ok(envelope("3.2", "whichmajor", error(2003))), kQuiet},
    {"OverflowingNegativeMajor", post(request("whichmajor", "-99999999999")),
     ok(envelope("3.2", "whichmajor", error(2003))), kQuiet},
    {"OverflowingMinor", post(request("whichmajor", "1.4294967296999")),
     ok(envelope("1.0", "whichmajor", data("1"))), kQuiet},
};
QVCGI_CASES(BadInput, kBadInput);

}  // namespace
}  // namespace qvcgi_test
