// SPDX-License-Identifier: MIT
// qvcgi-call against the test application and against small shell programs
// that answer the way a broken CGI program might: what it prints, and the
// exit code that tells the kinds of answer apart.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/answers.h"
#include "harness/spawn.h"

namespace {

using qvcgi_test::envelope;
using qvcgi_test::error;
using qvcgi_test::Spawned;

// Programs in the test's directory; "app" is the test application.
const struct {
  const char *name;
  // What follows the "#!/bin/sh" line. "\\r\\n" in a plain literal and "\r\n" in a raw one both
  // reach the shell as escapes, which the script's printf turns into CR LF.
  const char *script;
} kPrograms[] = {
    {"app", "exec '" QVCGI_TESTAPP "' 1.0,2.5 std"},
    // Echoes its body as the answer: what reached the program, byte for byte.
    {"echo", "printf 'Status: 200 OK\\r\\n\\r\\n'; exec cat"},
    {"env", R"(printf 'Status: 200 OK\r\n\r\n{"data": ["%s", "%s", "%s", "%s"]}\n' )"
            R"("$REQUEST_METHOD" "$CONTENT_LENGTH" "$CONTENT_TYPE" "${QVCGI_CALL_X-unset}")"},
    {"silent", "exit 0"},
    {"unended", "printf 'Status: 200 OK\\r\\nContent-Type: application/json\\r\\n'"},
    {"nocolon", R"(printf 'Status 200 OK\r\n\r\n{"data": 1}')"},
    {"badstatus", R"(printf 'Status: OK\r\n\r\n{"data": 1}')"},
    {"text", "printf 'Status: 200 OK\\r\\n\\r\\nhello'"},
    {"neither", R"(printf 'Status: 200 OK\r\n\r\n{"apiVersion": "1.0"}\r\n')"},
    {"both", R"(printf 'Status: 200 OK\r\n\r\n{"data": 1, "error": 2}\r\n')"},
    {"notenvelope", R"(printf 'Status: 200 OK\r\n\r\n[{"data": 1}, 2]\r\n')"},
    {"notfound", R"(printf 'Status: 404 Not Found\r\n\r\n{"data": 1}')"},
    {"nostatus", R"(printf 'Content-Type: application/json\n\n{"data": 1}\n')"},
    {"exit1", R"(printf 'Status: 200 OK\r\n\r\n{"data": 1}\r\n'; exit 1)"},
    {"killed", R"(printf 'Status: 200 OK\r\n\r\n{"data": 1}\r\n'; kill -9 $$)"},
    {"500body", "printf 'Status: 500 Internal Server Error\\r\\n\\r\\noops'"},
    {"500json", R"(printf 'Status: 500 Internal Server Error\r\n\r\n{"data": 1}\r\n')"},
    {"500reason", "printf 'Status: 500 Oops\\r\\n\\r\\n'"},
    {"500nl", "printf 'Status: 500 Internal Server Error\\n\\n'"},
};

// One run of qvcgi-call and what it must give. A row may stop after `out`: `err` is then empty,
// which demands a silent standard error, and `env` adds nothing.
struct Call {
  const char *name;
  std::vector<std::string> args;  // "DIR/" starts a path in the test's directory
  std::string in;                 // standard input
  // 0 for data, 1 for an answer with an error in it, 2 for the bare 500, 3 for a program that
  // failed or answered otherwise, 64 for a wrong command line, 66 for a missing request file.
  int exit_code;
  std::optional<std::string> out;     // expected standard output, unless the app's own
  std::string err = "";               // expected in standard error; "" for none at all
  std::vector<std::string> env = {};  // more of qvcgi-call's environment
};

// googletest finds this through the namespace of Call, so it must stay there. Without it a failing
// test would show the parameter as raw bytes.
void PrintTo(const Call &c, std::ostream *os) {
  *os << c.name;
}

// Each INSTANTIATE_TEST_SUITE_P below makes a suite of its own from this fixture, and the TEST_F
// tests make one more. The directory is built and dropped once for each suite, and the tests
// within a suite share it.
class QvcgiCall : public ::testing::TestWithParam<Call> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<qvcgi_test::TempDir>("qvcgi-call");
    ASSERT_FALSE(dir_->path.empty());
    for (const auto &p : kPrograms)
      qvcgi_test::write_file(*dir_ / p.name, std::string("#!/bin/sh\n") + p.script + "\n", 0700);
    // Written without the mode 0700 that the scripts get: ProgramNotExecutable needs a file that
    // exists but cannot be started.
    qvcgi_test::write_file(*dir_ / "not-executable", "#!/bin/sh\n");
    qvcgi_test::write_file(*dir_ / "request.json", R"({"method": "doit", "apiVersion": "2"})");
    // alice's uid 5001 must equal UID_WRAPPER_INITIAL_EUID in kAsAlice, and the group file below
    // makes her a viewer and nothing more.
    qvcgi_test::write_file(*dir_ / "passwd",
                           "root:x:0:0::/:/bin/sh\nalice:x:5001:5001::/:/bin/false\n");
    qvcgi_test::write_file(*dir_ / "group", "viewer:x:4002:alice\n");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::string in_dir(std::string text) {
    // The slash stays, and the search goes on behind the inserted path, so a path that itself
    // contains "DIR/" is not replaced without end. With /tmp/x, "@DIR/request.json" matches at 1,
    // becomes "@/tmp/x/request.json", and the search resumes at 1 + 6 = 7.
    for (size_t at = 0; (at = text.find("DIR/", at)) != std::string::npos; at += dir_->path.size())
      text.replace(at, 3, dir_->path);
    return text;
  }

  // Arguments and extra environment go through in_dir(), but `in` is handed over unchanged. The
  // expected members of `call` are left to the caller to check.
  static Spawned run(const Call &call) {
    std::vector<std::string> argv = {QVCGI_CALL};
    for (const std::string &a : call.args) argv.push_back(in_dir(a));
    // The environment starts from these two variables, not from the test's own. PATH lets the
    // scripts find cat, and QVCGI_CALL_X shows whether a variable was inherited, set or removed.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QVCGI_CALL_X=inherited"};
    for (const std::string &e : call.env) env.push_back(in_dir(e));
    qvcgi_test::add_checker_env(env);
    return qvcgi_test::spawn(std::move(argv), std::move(env), call.in);
  }

  static std::unique_ptr<qvcgi_test::TempDir> dir_;
};
std::unique_ptr<qvcgi_test::TempDir> QvcgiCall::dir_;

TEST_P(QvcgiCall, ExitCodeAndOutput) {
  const Call &call = GetParam();
  Spawned r = run(call);
  EXPECT_EQ(r.exit_code, call.exit_code) << r.err;
  if (call.out) {
    EXPECT_EQ(r.out, *call.out);
  }
  // An expected message need only be a part of the standard error, but with none expected not one
  // byte may appear there.
  if (call.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(call.err), std::string::npos) << r.err;
  }
}

// The test application's answers, as the library writes them.
std::string ok(const std::string &json) {
  // The tool prints the code and reason on a line, then the body. The library's CR LF comes
  // through as it is; a body without a line end gets LF added, so the script "text" gives "200
  // OK\nhello\n".
  return "200 OK\n" + json + "\r\n";
}
// These strings have to stand above the tables that copy them: objects in one source file are
// constructed from top to bottom, so a higher table would read strings not yet constructed.
const std::string kDoit = R"({"method": "doit", "apiVersion": "1", "params": {"a": 1}})";
const std::string kDoitAnswer = envelope("1.0", "doit", R"("data": {"a": 1})");
const std::string kErr = R"({"method": "err1234", "apiVersion": "1"})";
const std::string kErrAnswer = envelope("1.0", "err1234", error(1234, "custom"));
const std::string kFail = R"({"method": "fail", "apiVersion": "1"})";
std::string transport(int code) {
  return ok(envelope("2.5", "unknown", error(code)));
}
const char kBare500[] = "500 Internal Server Error\n";

// The body most of the scripts above print.
const std::string kData1 = R"({"data": 1})";

// In a batch one error is enough for exit 1, and one failed call turns the whole answer into the
// bare 500, so the data of the call before it is lost. An empty batch has no error in it and gives
// 0.
const Call kAnswers[] = {
    {"Data", {"DIR/app", kDoit}, "", 0, ok(kDoitAnswer)},
    {"ErrorAnswer", {"DIR/app", kErr}, "", 1, ok(kErrAnswer)},
    {"Bare500", {"DIR/app", kFail}, "", 2, kBare500},
    {"BatchAllData",
     {"DIR/app", "[" + kDoit + "," + kDoit + "]"},
     "",
     0,
     ok("[" + kDoitAnswer + ", " + kDoitAnswer + "]")},
    {"BatchWithAnError",
     {"DIR/app", "[" + kDoit + "," + kErr + "]"},
     "",
     1,
     ok("[" + kDoitAnswer + ", " + kErrAnswer + "]")},
    {"EmptyBatch", {"DIR/app", "[]"}, "", 0, ok("[]")},
    {"BatchWithAFailure", {"DIR/app", "[" + kDoit + "," + kFail + "]"}, "", 2, kBare500},
    // Exit 2 is the bare 500 alone: a 500 that says more is something else.
    {"Bare500WithLfOnly", {"DIR/500nl"}, "{}", 2, kBare500},
    {"A500WithABody",
     {"DIR/500body"},
     "{}",
     3,
     "500 Internal Server Error\noops\n",
     "a 500 with a body"},
    {"A500WithJson",
     {"DIR/500json"},
     "{}",
     3,
     "500 Internal Server Error\n" + kData1 + "\r\n",
     "a 500 with a body"},
    {"A500WithAnotherReason", {"DIR/500reason"}, "{}", 3, "500 Oops\n", "another reason"},
};
INSTANTIATE_TEST_SUITE_P(Answers, QvcgiCall, ::testing::ValuesIn(kAnswers),
                         [](const auto &p) { return std::string(p.param.name); });

// 3 MiB each way.
const std::string kLarge = R"({"data": ")" + std::string(3 << 20, 'x') + R"("})";

// The two rows with dashes show text arriving as the request and not as an option: "-1" does so by
// itself, "-p" needs "--" in front. They end in 3 because the echoed text does not pass as an
// answer.
const Call kRequests[] = {
    {"FromStandardInput", {"DIR/app"}, kDoit, 0, ok(kDoitAnswer)},
    {"FromFile",
     {"DIR/app", "@DIR/request.json"},
     "",
     0,
     ok(envelope("2.5", "doit", R"("data": {})"))},
    {"MissingFile", {"DIR/app", "@DIR/absent.json"}, "", 66, "", "absent.json"},
    {"StartingWithADash", {"DIR/echo", "-1"}, "", 3, "200 OK\n-1\n", "not JSON"},
    {"AfterDoubleDash", {"DIR/echo", "--", "-p"}, "", 3, "200 OK\n-p\n", "not JSON"},
    // Larger than any pipe buffer both ways: written while the answer is read.
    {"Large", {"DIR/echo"}, kLarge, 0, "200 OK\n" + kLarge + "\n"},
};
INSTANTIATE_TEST_SUITE_P(Requests, QvcgiCall, ::testing::ValuesIn(kRequests),
                         [](const auto &p) { return std::string(p.param.name); });

std::string environment(const std::string &method, const std::string &length,
                        const std::string &x) {
  return "200 OK\n"
         R"({"data": [")" +
         method + R"(", ")" + length + R"(", "application/json", ")" + x +
         R"("]})"
         "\n";
}

// CONTENT_LENGTH follows the request, 2 for "{}" and 5 for "12345", unless an option says
// otherwise. -e splits at the first "=", so "QVCGI_CALL_X=a=b" sets "a=b". A length that does not
// fit is passed on as it stands: for kDoit 5 is too short and gives 4000, while 500 is too long
// and gives 8000, as does no length at all.
const Call kEnvironment[] = {
    {"Defaults", {"DIR/env", "{}"}, "", 0, environment("POST", "2", "inherited")},
    {"LengthOfStandardInput", {"DIR/env"}, "12345", 0, environment("POST", "5", "inherited")},
    {"Method", {"--method", "GET", "DIR/env", "{}"}, "", 0, environment("GET", "2", "inherited")},
    {"Length", {"-l", "7", "DIR/env", "{}"}, "", 0, environment("POST", "7", "inherited")},
    {"Set", {"-e", "QVCGI_CALL_X=a=b", "DIR/env", "{}"}, "", 0, environment("POST", "2", "a=b")},
    {"Unset", {"-u", "QVCGI_CALL_X", "DIR/env", "{}"}, "", 0, environment("POST", "2", "unset")},
    {"MethodAfterProgram",
     {"DIR/env", "-m", "GET", "{}"},
     "",
     0,
     environment("GET", "2", "inherited")},
    {"LaterWins",
     {"-u", "QVCGI_CALL_X", "-e", "QVCGI_CALL_X=1", "DIR/env", "{}"},
     "",
     0,
     environment("POST", "2", "1")},
    {"OverridesTheDefaults",
     {"-e", "REQUEST_METHOD=PUT", "-e", "CONTENT_LENGTH=x", "DIR/env", "{}"},
     "",
     0,
     environment("PUT", "x", "inherited")},
    // What the library makes of them.
    {"GetRefused", {"-m", "GET", "DIR/app", kDoit}, "", 1, transport(2002)},
    {"ShortLength", {"--length", "5", "DIR/app", kDoit}, "", 1, transport(4000)},
    {"LengthBeyondTheBody", {"--length", "500", "DIR/app", kDoit}, "", 1, transport(8000)},
    {"NoLength", {"-u", "CONTENT_LENGTH", "DIR/app", kDoit}, "", 1, transport(8000)},
};
INSTANTIATE_TEST_SUITE_P(Environment, QvcgiCall, ::testing::ValuesIn(kEnvironment),
                         [](const auto &p) { return std::string(p.param.name); });

// With --pretty the status line stays, and the body is indented by two spaces and ends in LF
// alone, not in the library's CR LF.
const std::string kDoitPretty =
    "200 OK\n"
    R"({
  "apiVersion": "1.0",
  "method": "doit",
  "data": {
    "a": 1
  }
})"
    "\n";

// Pretty-printing leaves the exit code alone: an error in the batch still gives 1, the bare 500
// still 2.
const Call kPretty[] = {
    {"Envelope", {"-p", "DIR/app", kDoit}, "", 0, kDoitPretty},
    // Options may follow PROGRAM, and the request too.
    {"AfterProgram", {"DIR/app", "-p", kDoit}, "", 0, kDoitPretty},
    {"AfterRequest", {"DIR/app", kDoit, "--pretty"}, "", 0, kDoitPretty},
    {"Batch",
     {"--pretty", "DIR/app", "[" + kErr + "]"},
     "",
     1,
     "200 OK\n"
     R"([
  {
    "apiVersion": "1.0",
    "method": "err1234",
    "error": {
      "code": 1234,
      "message": "custom"
    }
  }
])"
     "\n"},
    {"Bare500", {"-p", "DIR/app", kFail}, "", 2, kBare500},
    {"NotJsonAsItCame", {"-p", "DIR/text"}, "", 3, "200 OK\nhello\n", "not JSON"},
};
INSTANTIATE_TEST_SUITE_P(Pretty, QvcgiCall, ::testing::ValuesIn(kPretty),
                         [](const auto &p) { return std::string(p.param.name); });

// With faulty headers the raw output is printed, so "nocolon" shows its "Status 200 OK" and CR
// LFs; otherwise it is the status line and the body. A good answer does not save a program that
// ends badly: "exit1" and "killed" print their data and still give 3.
const Call kBroken[] = {
    {"NoOutput", {"DIR/silent"}, "", 3, "", "no answer"},
    {"HeadersNeverEnd",
     {"DIR/unended"},
     "",
     3,
     "Status: 200 OK\r\nContent-Type: application/json\r\n",
     "empty line"},
    {"HeaderWithoutColon",
     {"DIR/nocolon"},
     "",
     3,
     "Status 200 OK\r\n\r\n" + kData1 + "\n",
     "colon"},
    {"StatusWithoutCode", {"DIR/badstatus"}, "", 3, "Status: OK\r\n\r\n" + kData1 + "\n", "Status"},
    {"NotJson", {"DIR/text"}, "", 3, "200 OK\nhello\n", "not JSON"},
    {"NeitherDataNorError",
     {"DIR/neither"},
     "",
     3,
     "200 OK\n"
     R"({"apiVersion": "1.0"})"
     "\r\n",
     "envelope"},
    {"DataAndError",
     {"DIR/both"},
     "",
     3,
     "200 OK\n"
     R"({"data": 1, "error": 2})"
     "\r\n",
     "envelope"},
    {"BatchElementNotAnEnvelope",
     {"DIR/notenvelope"},
     "",
     3,
     "200 OK\n"
     R"([{"data": 1}, 2])"
     "\r\n",
     "envelope"},
    {"OtherStatus", {"DIR/notfound"}, "", 3, "404 Not Found\n" + kData1 + "\n", "status 404"},
    // CGI's default status, and LF alone as the line end.
    {"NoStatusMeans200", {"DIR/nostatus"}, "", 0, "200 OK\n" + kData1 + "\n"},
    {"ProgramExitedNonZero",
     {"DIR/exit1"},
     "",
     3,
     "200 OK\n" + kData1 + "\r\n",
     "exited with status 1"},
    {"ProgramKilled", {"DIR/killed"}, "", 3, "200 OK\n" + kData1 + "\r\n", "signal 9"},
    {"ProgramMissing", {"DIR/absent"}, "", 3, "", "cannot run"},
    {"ProgramNotExecutable", {"DIR/not-executable"}, "", 3, "", "cannot run"},
};
INSTANTIATE_TEST_SUITE_P(Broken, QvcgiCall, ::testing::ValuesIn(kBroken),
                         [](const auto &p) { return std::string(p.param.name); });

// Options are recognised after PROGRAM too, so "-x" there is refused rather than taken as the
// request. -l insists on a number, while -e CONTENT_LENGTH=x is accepted in the Environment rows.
const Call kUsage[] = {
    {"NoProgram", {}, "", 64, "", "no PROGRAM"},
    {"TooManyArguments", {"DIR/app", "{}", "{}"}, "", 64, "", "too many"},
    {"UnknownOption", {"--bogus", "DIR/app", "{}"}, "", 64, "", "usage:"},
    {"MissingOptionArgument", {"-m"}, "", 64, "", "requires an argument"},
    {"UnknownOptionAfterProgram", {"DIR/app", "-x"}, "", 64, "", "invalid option"},
    {"LengthNotANumber", {"-l", "12x", "DIR/app", "{}"}, "", 64, "", "--length"},
    {"SetWithoutValue", {"-e", "NAME", "DIR/app", "{}"}, "", 64, "", "NAME=VALUE"},
    {"SetWithoutName", {"-e", "=1", "DIR/app", "{}"}, "", 64, "", "NAME=VALUE"},
    {"UnsetWithValue", {"-u", "A=1", "DIR/app", "{}"}, "", 64, "", "NAME"},
};
INSTANTIATE_TEST_SUITE_P(Usage, QvcgiCall, ::testing::ValuesIn(kUsage),
                         [](const auto &p) { return std::string(p.param.name); });

// The program runs as another user through the wrappers, which must survive
// qvcgi-call starting it; the example, since a script in between would lose
// uid_wrapper's ids at its exec.
const std::vector<std::string> kAsAlice = {"LD_PRELOAD=" QVCGI_UID_WRAPPER " " QVCGI_NSS_WRAPPER,
                                           "UID_WRAPPER=1", "UID_WRAPPER_INITIAL_EUID=5001",
                                           "NSS_WRAPPER_PASSWD=DIR/passwd",
                                           "NSS_WRAPPER_GROUP=DIR/group"};
// alice is a viewer, so getConfig is answered with data; setHostname gets error 2001 in an
// ordinary envelope, hence exit 1.
const std::string kViewerMethod = R"({"method": "getConfig", "apiVersion": "2"})";
const std::string kOperatorMethod =
    R"({"method": "setHostname", "apiVersion": "2", "params": {"hostname": "a"}})";

const Call kAccess[] = {
    {"ViewerMethod", {QVCGI_EXAMPLE, kViewerMethod}, "", 0, std::nullopt, "", kAsAlice},
    {"OperatorMethod",
     {QVCGI_EXAMPLE, kOperatorMethod},
     "",
     1,
     ok(envelope("2.0", "setHostname", error(2001))),
     "",
     kAsAlice},
};
INSTANTIATE_TEST_SUITE_P(Access, QvcgiCall, ::testing::ValuesIn(kAccess),
                         [](const auto &p) { return std::string(p.param.name); });

// --help is the tool's reference on the command line: every exit code is in it.
TEST_F(QvcgiCall, HelpNamesEveryExitCode) {
  Spawned r = run({"Help", {"--help"}, "", 0, ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("usage: qvcgi-call ", 0), 0u) << r.out;
  for (const char *code : {"0", "1", "2", "3", "64", "66"})
    EXPECT_NE(r.out.find(std::string("\n  ") + code + "  "), std::string::npos) << code;
}

// The manual page's EXIT STATUS lists the same codes as --help, and both say
// what makes exit 2: the bare 500, with an empty body.
TEST_F(QvcgiCall, HelpAndManualPageAgreeOnExitCodes) {
  Spawned r = run({"Help", {"--help"}, "", 0, ""});
  const std::string man = qvcgi_test::read_file(QVCGI_CALL_MAN);
  // Searching from section + 1 skips the heading itself. If EXIT STATUS is the last section, `end`
  // is npos and substr() takes the rest of the page; if it is absent, the ASSERT stops the test
  // before substr() would throw.
  const size_t section = man.find(".Sh EXIT STATUS"), end = man.find(".Sh ", section + 1);
  ASSERT_NE(section, std::string::npos);
  const std::string exit_status = man.substr(section, end - section);
  std::vector<std::string> in_help, in_man;
  // An entry is a line break, two spaces and a digit; deeper indented lines have a space in that
  // place and are skipped. For "\n  64  " found at 100 the code starts at 103, the next space is
  // at 105, and the length is 105 - 100 - 3 = 2.
  for (size_t at = 0; (at = r.out.find("\n  ", at)) != std::string::npos; at++)
    if (isdigit(static_cast<unsigned char>(r.out[at + 3])))
      in_help.push_back(r.out.substr(at + 3, r.out.find(' ', at + 3) - at - 3));
  for (size_t at = 0; (at = exit_status.find("\n.It ", at)) != std::string::npos; at++)
    in_man.push_back(exit_status.substr(at + 5, exit_status.find('\n', at + 1) - at - 5));
  EXPECT_EQ(in_help, in_man);
  const std::string help_2 = r.out.substr(r.out.find("\n  2 "), 80);
  EXPECT_NE(help_2.find("500 Internal Server Error\" with an empty body"), std::string::npos)
      << help_2;
  // The line break after "Error" below belongs to the page's source, so refilling that paragraph
  // breaks this check although the rendered text stays the same.
  const std::string man_2 = exit_status.substr(exit_status.find("\n.It 2\n"), 100);
  EXPECT_NE(man_2.find("500 Internal Server Error\nwith an empty body"), std::string::npos)
      << man_2;
}

}  // namespace
