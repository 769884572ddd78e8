// SPDX-License-Identifier: MIT
// Hostile input: each gets a clear answer and nothing breaks. The catalogue
// with the answers, and where the rest of it is tested, is docs/bad-input.md.
#include "cases.h"

namespace qvcgi_test {
namespace {

const std::string kDoit = request("doit", "1.0");

Case refused(const char *name, const std::string &body, const std::string &parser_text) {
  return {name,
          post(body),
          transport(4000),
          {"syslog", warning("Failed to parse json string: " + parser_text)}};
}
std::string nested(size_t levels, const std::string &inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

const Case kBadInput[] = {
    // The buffer is had (untouched pages cost nothing); the read comes up short.
    {"GigabyteLengthShortBody",
     post(kDoit).with_length("1000000000"),
     transport(8000),
     {"syslog", user_log("cgi_get_content: Failed to read message body")}},
    refused("InvalidUtf8InString", request("\xff", "1.0"),
            R"(unable to decode byte 0xff near '"')"),
    refused("OverlongUtf8InString",
            request("doit", "1.0",
                    R"("context":")"
                    "\xc0\x80"
                    R"(")"),
            R"(unable to decode byte 0xc0 near '"')"),
    refused("LoneSurrogateEscape", request("doit", "1.0", R"("context":"\ud800")"),
            R"(invalid Unicode '\uD800' near '"\ud800"')"),
    refused("NulEscapeInContext", request("doit", "1.0", R"("context":"a\u0000b")"),
            R"(\u0000 is not allowed without JSON_ALLOW_NUL near '"a\u0000b"')"),
    refused("NestedHundredThousandLevels", nested(100000),
            "maximum parsing depth reached near '['"),
    // The deepest the parser takes (2048 levels, the request object included)
    // goes through and comes back.
    {"DeepestParamsEchoed",
     post(request("doit", "1.0", R"("params":)" + nested(2047))),
     ok(envelope("1.0", "doit", data(nested(2047)))),
     {"syslog", "call doit"}},
    refused("IntegerBeyondInt64", "[-12345678901234567890]", "too big negative integer"),
    refused("RealOverflow", request("doit", "1.0", R"("params":[1e400])"),
            "real number overflow near '1e400'"),
};
QVCGI_CASES(BadInput, kBadInput);

}  // namespace
}  // namespace qvcgi_test
