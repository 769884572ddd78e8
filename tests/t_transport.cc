// HTTP method, CONTENT_LENGTH, the body and the parser; the output step.
#include "cases.h"

namespace qvcgi_test {
namespace {

const std::string kDoit = request("doit", "1.0");
const std::string kDoitAnswer = ok(envelope("1.0", "doit", data("{}")));
const std::vector<std::string> kDoitEvents = {"syslog", "call doit"};
const std::vector<std::string> kQuiet = {"syslog"};

std::string transport(int code) {
  return ok(envelope("3.2", "unknown", error(code)));
}

const Case kHttpMethod[] = {
    {"Post", post(kDoit), kDoitAnswer, kDoitEvents},
    {"LowerCasePost", post(kDoit).with_http_method("post"), transport(2002), kQuiet},
    {"Get", post(kDoit).with_http_method("GET"), transport(2002), kQuiet},
    {"Unset", post(kDoit).with_http_method(std::nullopt), transport(2002), kQuiet},
    {"LatestOfItsMajor", post(kDoit).with_http_method("GET").with_versions("2.1,2.7,1.0"),
     ok(envelope("2.1", "unknown", error(2002))), kQuiet},
    // The method is checked before anything is read.
    {"BeforeTheBody", post(kDoit).with_http_method("GET").with_length("1000"), transport(2002),
     kQuiet},
    {"TwoDigitMajor", post(kDoit).with_http_method("PUT").with_versions("12.0"),
     ok(envelope("12.0", "unknown", error(2002))), kQuiet},
};
QVCGI_CASES(HttpMethod, kHttpMethod);

const std::string kNoJson = "Failed to parse json string: '[' or '{' expected near end of file";

const Case kContentLength[] = {
    {"Unset", post(kDoit).without_length(), transport(8000), kQuiet},
    {"Negative", post(kDoit).with_length("-1"), transport(8000), kQuiet},
    {"Unallocatable", post(kDoit).with_length("9223372036854775807"), transport(8000), kQuiet},
    {"ClampedToInt64", post(kDoit).with_length("99999999999999999999"), transport(8000), kQuiet},
    {"Zero", post(kDoit).with_length("0"), transport(4000), {"syslog", warning(kNoJson)}},
    {"NoDigits", post(kDoit).with_length("abc"), transport(4000), {"syslog", warning(kNoJson)}},
    {"TrailingTextIgnored", post("{\"method\":1}garbage").with_length("12abc"),
     ok(envelope("3.2", "unknown", error(4002))), kQuiet},
    {"LeadingBlankAndSign", post(kDoit + "xyz").with_length(" +" + std::to_string(kDoit.size())),
     kDoitAnswer, kDoitEvents},
    {"LongerThanBody",
     post(kDoit).with_length(std::to_string(kDoit.size() + 1)),
     transport(8000),
     {"syslog", user_log("cgi_get_content: Failed to read message body")}},
    {"ShorterThanBody", post(kDoit + "{\"ignored\":").with_length(std::to_string(kDoit.size())),
     kDoitAnswer, kDoitEvents},
};
QVCGI_CASES(ContentLength, kContentLength);

const Case kBody[] = {
    {"BareString",
     post("\"hi\""),
     transport(4000),
     {"syslog", warning("Failed to parse json string: '[' or '{' expected near '\"hi\"'")}},
    {"BareNumber",
     post("5"),
     transport(4000),
     {"syslog", warning("Failed to parse json string: '[' or '{' expected near '5'")}},
    {"TrailingText",
     post(kDoit + " x"),
     transport(4000),
     {"syslog", warning("Failed to parse json string: end of file expected near 'x'")}},
    {"Truncated",
     post("{\"method\":"),
     transport(4000),
     {"syslog", warning("Failed to parse json string: unexpected token near end of file")}},
    // The parser sees a NUL-terminated string: what follows a NUL is ignored.
    {"EmbeddedNul", post(std::string("{}\0{\"x\"", 7)), transport(4001), kQuiet},
    {"EmptyBatch", post("[]"), ok("[]"), kQuiet},
    {"BlankAroundBatch", post(" \n[ ]\t"), ok("[]"), kQuiet},
};
QVCGI_CASES(Body, kBody);

// Nothing that did not reach standard output counts as answered.
const Case kOutput[] = {
    {"AnswerOnFullStdout", post(kDoit).to_full_stdout(), "", kDoitEvents, 1},
    {"Bare500OnFullStdout",
     post(request("fail", "1.0")).to_full_stdout(),
     "",
     {"syslog", "call fail"},
     1},
    {"ErrorAnswerOnFullStdout",
     post("[").to_full_stdout(),
     "",
     {"syslog", warning("Failed to parse json string: ']' expected near end of file")},
     1},
};
QVCGI_CASES(Output, kOutput);

}  // namespace
}  // namespace qvcgi_test
