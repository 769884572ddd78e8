// SPDX-License-Identifier: MIT
// HTTP method, CONTENT_LENGTH, the body and the parser; the output step.
#include "cases.h"

namespace qvcgi_test {
namespace {

// Tables of CGI requests, each paired with the output and the ordered events it must produce, that
// pin down the order of the steps before a method runs. The HTTP method is checked first, then
// where the request comes from, then the length, the body and the JSON in it, and last the write
// to standard output. Most tables start from one good request and spoil one thing, so the error
// number tells which step stopped it. The helper functions build on each other: one sets up the
// headers, two add the expected result, and one swaps in a body that must be consumed whole.
const std::string kDoit = request("doit", "1.0");
// The version and method name repeat those given to request() for kDoit, so the two constants have
// to change together. Cases that expect this text prove that the request went all the way through.
const std::string kDoitAnswer = ok(envelope("1.0", "doit", data("{}")));
// Events are listed in the order they are expected. "call doit" is the proof that the method
// itself ran, which the answer alone would not show.
const std::vector<std::string> kDoitEvents = {"syslog", "call doit"};
// Neither a method call nor a warning. This goes with most plain refusals, but also with a good
// answer that has nothing to call, such as the one to an empty batch.
const std::vector<std::string> kQuiet = {"syslog"};

// A request answered before its body is read still has the whole body taken
// from the server: fcgiwrap answers 502 for a program that ends without it.
Case body_taken(Case c, size_t size) {
  // Replaces whatever body the case had, which is why the tables pass post("") here. A run of x is
  // not JSON, so a request that wrongly got as far as the parser would end in a parse error and a
  // warning instead of the expected refusal.
  c.request.body.assign(size, 'x');
  // Drops the length of 1000 that refused() inherits from from(), which would not fit the new
  // body. This is not the same as without_length(): served() clears the field too and expects
  // success, while the Unset case of the length table expects error 8000.
  c.request.content_length.reset();
  // The whole body must have been consumed although the answer never depended on it: 1, 65537 or
  // 1048576 bytes in the cases below.
  c.in_taken = static_cast<long long>(size);
  return c;
}
// 65536 bytes. A body of kPipe + 1 is one byte too many for the writer to finish while nobody
// reads, whereas a body of one byte fits in the pipe and would hide a program that never reads.
constexpr size_t kPipe = 64 * 1024;  // what a pipe holds unread

// The comparison is exact, so "post" is refused like GET. With no version list the refusal is a
// bare transport error; with one it is an envelope, where "2.1,2.7,1.0" is answered as 2.1 and
// "12.0" as 12.0, not cut to one digit. The method in that envelope is "unknown" because the body
// that names it has not been parsed.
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
    // ... and before where the request comes from.
    {"BeforeCrossSite",
     post(kDoit)
         .with_http_method("GET")
         .with_env("HTTP_SEC_FETCH_SITE=cross-site")
         .with_env("HTTP_ORIGIN=http://evil.example"),
     transport(2002), kQuiet},
    body_taken({"PutBodyOfOneByte", post("").with_http_method("PUT"), transport(2002), kQuiet}, 1),
    body_taken({"PutBodyBeyondAPipe", post("").with_http_method("PUT"), transport(2002), kQuiet},
               kPipe + 1),
    body_taken({"PutBodyOfOneMiB", post("").with_http_method("PUT"), transport(2002), kQuiet},
               1024 * 1024),
};
QVCGI_CASES(HttpMethod, kHttpMethod);

// Cross-site requests are refused without a look at the body (the length
// here is more than there is, which would otherwise be error 8000).
CgiRequest from(std::vector<std::string> headers) {
  // The body is a good request, so only the headers can bring about a refusal. If the check moved
  // behind the read, these cases would report 8000 instead of 2001.
  CgiRequest r = post(kDoit).with_length("1000");
  // The vector was taken by value, so its strings can be moved out. The result of with_env() is
  // ignored here, as the call changes r itself.
  for (std::string &h : headers) r.with_env(std::move(h));
  return r;
}
// Expects the full answer and the call, not just the absence of a refusal, so the request has to
// be complete.
Case served(const char *name, std::vector<std::string> headers) {
  CgiRequest r = from(std::move(headers));
  // Undoes the overlong length from from(); with 1000 left in place an accepted request would fail
  // on reading its body.
  r.content_length.reset();
  return {name, r, kDoitAnswer, kDoitEvents};
}
// Expects the refusal to be logged as a warning and no method to be called. The overlong length
// stays, unless body_taken() clears it for a case with a real body.
Case refused(const char *name, std::vector<std::string> headers) {
  return {name,
          from(std::move(headers)),
          transport(2001),
          {"syslog", warning("cross-site request refused")}};
}

// Names a port that is no scheme's default, so an Origin without a port, which means 80 for http,
// does not match it.
const std::string kHost = "HTTP_HOST=device.local:8080";
const Case kCrossSite[] = {
    served("NeitherHeader", {kHost}),
    served("FetchSameOrigin", {"HTTP_SEC_FETCH_SITE=same-origin", kHost}),
    served("FetchNone", {"HTTP_SEC_FETCH_SITE=none"}),
    refused("FetchSameSite", {"HTTP_SEC_FETCH_SITE=same-site", kHost}),
    refused("FetchCrossSite", {"HTTP_SEC_FETCH_SITE=cross-site", kHost}),
    refused("FetchUnknownValue", {"HTTP_SEC_FETCH_SITE=Same-Origin", kHost}),
    // Sec-Fetch-Site decides when a browser sends it.
    refused("FetchBeatsMatchingOrigin",
            {"HTTP_SEC_FETCH_SITE=cross-site", "HTTP_ORIGIN=http://device.local:8080", kHost}),
    served("FetchBeatsOtherOrigin",
           {"HTTP_SEC_FETCH_SITE=same-origin", "HTTP_ORIGIN=http://evil.example", kHost}),
    served("OriginIsHost", {"HTTP_ORIGIN=http://device.local:8080", kHost}),
    served("OriginHostCaseInsensitive", {"HTTP_ORIGIN=http://DEVICE.local:8080", kHost}),
    served("DefaultPorts", {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local:80"}),
    served("HttpsDefaultPort",
           {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local", "HTTPS=on"}),
    served("Ipv6", {"HTTP_ORIGIN=http://[::1]:8080", "HTTP_HOST=[::1]:8080"}),
    refused("OriginOtherHost", {"HTTP_ORIGIN=http://evil.example:8080", kHost}),
    refused("OriginOtherPort", {"HTTP_ORIGIN=http://device.local:8081", kHost}),
    refused("OriginHttpsToPlainHttp",
            {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local"}),
    refused("OriginNull", {"HTTP_ORIGIN=null", kHost}),
    refused("OriginWithoutHost", {"HTTP_ORIGIN=http://device.local:8080"}),
    refused("OriginHostPrefix", {"HTTP_ORIGIN=http://device.local:80", kHost}),
    refused("OriginWithPath", {"HTTP_ORIGIN=http://device.local:8080/x", kHost}),
    refused("OriginWithUser", {"HTTP_ORIGIN=http://a@device.local:8080", kHost}),
    refused("OriginOtherScheme", {"HTTP_ORIGIN=ftp://device.local:8080", kHost}),
    refused("OriginBadPort",
            {"HTTP_ORIGIN=http://device.local:99999", "HTTP_HOST=device.local:99999"}),
    served("FiveDigitPort",
           {"HTTP_ORIGIN=http://device.local:50080", "HTTP_HOST=device.local:50080"}),
    served("HighestPort",
           {"HTTP_ORIGIN=http://device.local:65535", "HTTP_HOST=device.local:65535"}),
    served("UpperCaseScheme", {"HTTP_ORIGIN=HTTP://device.local:8080", kHost}),
    served("UpperCaseHttpsScheme",
           {"HTTP_ORIGIN=HTTPS://device.local", "HTTP_HOST=device.local", "HTTPS=on"}),
    refused("OriginHostPrefixOfHost", {"HTTP_ORIGIN=http://device.loc:8080", kHost}),
    refused("HostPrefixOfOriginHost",
            {"HTTP_ORIGIN=http://device.local:8080", "HTTP_HOST=device.loc:8080"}),
    refused("OriginAddressPrefixOfHost",
            {"HTTP_ORIGIN=http://192.168.1.1", "HTTP_HOST=192.168.1.10", "SERVER_PORT=80"}),
    refused("HostAddressPrefixOfOrigin",
            {"HTTP_ORIGIN=http://192.168.1.10", "HTTP_HOST=192.168.1.1", "SERVER_PORT=80"}),
    // A Host without a port (nginx's stock parameters pass the bare name)
    // is at SERVER_PORT, the port the request came in on.
    served("BareHostAtServerPort",
           {"HTTP_ORIGIN=http://device.local:8080", "HTTP_HOST=device.local", "SERVER_PORT=8080"}),
    refused("BareHostNotAtDefaultPort",
            {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local", "SERVER_PORT=8080"}),
    refused("BareHostNotAtPort80",
            {"HTTP_ORIGIN=http://device.local:80", "HTTP_HOST=device.local", "SERVER_PORT=8080"}),
    served("HttpsBareHostAtServerPort", {"HTTP_ORIGIN=https://device.local:8443",
                                         "HTTP_HOST=device.local", "SERVER_PORT=8443", "HTTPS=on"}),
    refused("HttpsBareHostNotAtDefaultPort",
            {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local", "SERVER_PORT=8443",
             "HTTPS=on"}),
    // A port in Host is what the browser was sent to (behind a proxy,
    // SERVER_PORT may be the inner side's).
    served("HostPortBeatsServerPort",
           {"HTTP_ORIGIN=http://device.local:8080", kHost, "SERVER_PORT=80"}),
    refused("ServerPortDoesNotReplaceHostPort",
            {"HTTP_ORIGIN=http://device.local", kHost, "SERVER_PORT=80"}),
    // Without a SERVER_PORT that is a port, the scheme's default.
    served("BareHostWithoutServerPort",
           {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local"}),
    refused("BareHostWithoutServerPortOtherPort",
            {"HTTP_ORIGIN=http://device.local:8080", "HTTP_HOST=device.local"}),
    served("ServerPortEmpty",
           {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local", "SERVER_PORT="}),
    served("ServerPortNotANumber",
           {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local", "SERVER_PORT=http"}),
    refused("ServerPortWithTrailingText", {"HTTP_ORIGIN=http://device.local:8080",
                                           "HTTP_HOST=device.local", "SERVER_PORT=8080x"}),
    served("ServerPortOutOfRange",
           {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local", "SERVER_PORT=65616"}),
    served("HttpsServerPortNotANumber", {"HTTP_ORIGIN=https://device.local",
                                         "HTTP_HOST=device.local", "SERVER_PORT=x", "HTTPS=on"}),
    served("RequestSchemeHttps",
           {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local", "REQUEST_SCHEME=https"}),
    refused("RequestSchemeHttp",
            {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local", "REQUEST_SCHEME=http"}),
    refused("HttpsOff",
            {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local", "HTTPS=off"}),
    served("HttpsOffIsPlainHttp",
           {"HTTP_ORIGIN=http://device.local", "HTTP_HOST=device.local", "HTTPS=off"}),
    // The Origin's scheme is the request's, whatever the ports: a page of
    // the same host and port over the other scheme is another site.
    refused("HttpsOriginToPlainHttpSamePort", {"HTTP_ORIGIN=https://device.local:8080", kHost}),
    refused("HttpOriginToHttpsSamePort",
            {"HTTP_ORIGIN=http://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS=on"}),
    served("HttpsOriginToHttpsSamePort",
           {"HTTP_ORIGIN=https://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS=on"}),
    refused("HttpOriginToRequestSchemeHttps",
            {"HTTP_ORIGIN=http://device.local:8443", "HTTP_HOST=device.local:8443",
             "REQUEST_SCHEME=https"}),
    served("HttpsOriginToRequestSchemeHttps",
           {"HTTP_ORIGIN=https://device.local:8443", "HTTP_HOST=device.local:8443",
            "REQUEST_SCHEME=https"}),
    refused("HttpsOriginToRequestSchemeHttp",
            {"HTTP_ORIGIN=https://device.local:8443", "HTTP_HOST=device.local:8443",
             "REQUEST_SCHEME=http"}),
    refused("HttpsOriginToHttpsOff",
            {"HTTP_ORIGIN=https://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS=off"}),
    refused("HttpsOriginToHttpsEmpty",
            {"HTTP_ORIGIN=https://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS="}),
    served("HttpOriginToHttpsEmpty",
           {"HTTP_ORIGIN=http://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS="}),
    // HTTPS, when it says on, is not undone by REQUEST_SCHEME.
    served("HttpsOnBeatsRequestSchemeHttp",
           {"HTTP_ORIGIN=https://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS=on",
            "REQUEST_SCHEME=http"}),
    refused("HttpOriginToHttpsOnRequestSchemeHttp",
            {"HTTP_ORIGIN=http://device.local:8443", "HTTP_HOST=device.local:8443", "HTTPS=on",
             "REQUEST_SCHEME=http"}),
    // Each scheme's default port, named by the other.
    refused("HttpOriginAtPort443ToHttps",
            {"HTTP_ORIGIN=http://device.local:443", "HTTP_HOST=device.local", "HTTPS=on"}),
    refused("HttpsOriginAtPort80ToPlainHttp",
            {"HTTP_ORIGIN=https://device.local:80", "HTTP_HOST=device.local"}),
    served("HttpsDefaultPortNamedInHost",
           {"HTTP_ORIGIN=https://device.local", "HTTP_HOST=device.local:443", "HTTPS=on"}),
    served("HttpsPortNamedInOrigin",
           {"HTTP_ORIGIN=https://device.local:443", "HTTP_HOST=device.local", "HTTPS=on"}),
    refused("HttpOriginToHttpsBareHostAtServerPort",
            {"HTTP_ORIGIN=http://device.local:8443", "HTTP_HOST=device.local", "SERVER_PORT=8443",
             "HTTPS=on"}),
    body_taken(refused("BodyOfOneByte", {"HTTP_SEC_FETCH_SITE=cross-site"}), 1),
    body_taken(refused("BodyBeyondAPipe", {"HTTP_SEC_FETCH_SITE=cross-site"}), kPipe + 1),
    body_taken(refused("BodyOfOneMiB", {"HTTP_ORIGIN=http://evil.example", kHost}), 1024 * 1024),
};
// How the port cases work out: the port in Host wins, then a valid SERVER_PORT, then 80 or 443 by
// scheme. With a bare Host, SERVER_PORT=8080x is no port, so the request counts as being at 80 and
// an Origin at 8080 is refused. Port 65535 is accepted, but 99999 is refused even though Origin
// and Host agree on it.
QVCGI_CASES(CrossSite, kCrossSite);

// What the parser reports for empty input. The cases using it do send a body, so this message
// shows that a length of "0" or "abc" made the program use none of it. The wording is the JSON
// library's and is compared as text.
const std::string kNoJson = "Failed to parse json string: '[' or '{' expected near end of file";

// The length is read as a leading decimal number. "12abc" gives 12, exactly the size of
// {"method":1}, so "garbage" stays out of the parse and the error is 4002 for the method, not
// 4000. A value of twenty nines is clamped to 9223372036854775807 and then fails like that number.
// Unset, negative and huge lengths fail quietly, while a body one byte short is found only on
// reading and adds a log entry. In ShorterThanBody the extra text would break the parse if it were
// read.
const Case kContentLength[] = {
    {"Unset", post(kDoit).without_length(), transport(8000), kQuiet},
    {"Negative", post(kDoit).with_length("-1"), transport(8000), kQuiet},
    {"Unallocatable", post(kDoit).with_length("9223372036854775807"), transport(8000), kQuiet},
    {"ClampedToInt64", post(kDoit).with_length("99999999999999999999"), transport(8000), kQuiet},
    {"Zero", post(kDoit).with_length("0"), transport(4000), {"syslog", warning(kNoJson)}},
    {"NoDigits", post(kDoit).with_length("abc"), transport(4000), {"syslog", warning(kNoJson)}},
    {"TrailingTextIgnored", post(R"({"method":1}garbage)").with_length("12abc"),
     ok(envelope("3.2", "unknown", error(4002))), kQuiet},
    // Decimal, not octal.
    {"LeadingZero", post(kDoit).with_length("0" + std::to_string(kDoit.size())), kDoitAnswer,
     kDoitEvents},
    {"LeadingBlankAndSign", post(kDoit + "xyz").with_length(" +" + std::to_string(kDoit.size())),
     kDoitAnswer, kDoitEvents},
    {"LongerThanBody",
     post(kDoit).with_length(std::to_string(kDoit.size() + 1)),
     transport(8000),
     {"syslog", user_log("cgi_get_content: Failed to read message body")}},
    {"ShorterThanBody", post(kDoit + R"({"ignored":)").with_length(std::to_string(kDoit.size())),
     kDoitAnswer, kDoitEvents},
};
QVCGI_CASES(ContentLength, kContentLength);

// Text that is not one whole array or object gives 4000 and a warning quoting the parser, while {}
// parses and fails later with 4001 and no warning. The explicit size 7 in EmbeddedNul is needed:
// it counts {}, the NUL and four more bytes, and without it the string would end at the NUL. An
// empty batch is answered with "[]", whatever blanks surround it.
const Case kBody[] = {
    {"BareString",
     post(R"("hi")"),
     transport(4000),
     {"syslog", warning(R"(Failed to parse json string: '[' or '{' expected near '"hi"')")}},
    {"BareNumber",
     post("5"),
     transport(4000),
     {"syslog", warning("Failed to parse json string: '[' or '{' expected near '5'")}},
    {"TrailingText",
     post(kDoit + " x"),
     transport(4000),
     {"syslog", warning("Failed to parse json string: end of file expected near 'x'")}},
    {"Truncated",
     post(R"({"method":)"),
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
// In these cases the events match a normal run, since the method is called or the parse error
// logged before the write fails. Only the empty output and the final 1 show the failure, and an
// error answer that cannot be written counts the same as a good one.
QVCGI_CASES(Output, kOutput);

}  // namespace
}  // namespace qvcgi_test
