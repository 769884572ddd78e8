// SPDX-License-Identifier: MIT
// The example and the test application behind one demo server (the CTest
// entry e2e_SERVER names it), started once for the program on a free port.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fixture.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::fetch;
using qvcgi_servers::kBodyLimit;
using qvcgi_servers::slurp;

class Served : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = demo(server_under_test(), traits(server_under_test()).logins).release();
    started_ = server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started_) << server_->error(); }
  void TearDown() override {
    if (HasFailure()) std::cerr << server_->logs();
  }
  static Reply post(const std::string &path, const std::string &body, Request r = {}) {
    r.url = server_->url() + "/" + path;
    r.body = body;
    return fetch(r);
  }
  static Server *server_;
  static bool started_;
};
Server *Served::server_ = nullptr;
bool Served::started_ = false;

// ---- the rows: the same answer directly and through the server ----

const std::string kGetConfig = R"({"method":"getConfig","apiVersion":"2"})";
const std::string kRename =
    R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}})";

// Answered without a look at the body, which is read all the same: fcgiwrap,
// still writing a body into a program that has exited, answers 502 instead.
// A byte, one past what a pipe holds, and the body limit.
Row answered_early(const char *name, size_t bytes, const char *method, const char *code) {
  Row row{name, "device_api.cgi", std::string(bytes, ' '), method, "", code};
  if (!*method) row.headers = {"Origin: http://other.test"};
  return row;
}

const Row kRows[] = {
    {"Single", "device_api.cgi", R"({"method":"getStatus","apiVersion":"1","context":"one"})", "",
     "",
     R"("apiVersion": "1.3", "context": "one", "method": "getStatus", "data": {"hostname": "qv-device")"},
    {"Batch", "device_api.cgi",
     R"([{"method":"getSupportedVersions"},
  {"method":"getStatus","apiVersion":"2.0","context":"b"},{"method":"reboot","apiVersion":"1.0"}])",
     "", "", R"("code": 8000)"},
    {"UnknownMethod", "device_api.cgi", R"({"method":"selfDestruct","apiVersion":"1"})", "", "",
     R"("code": 2004)"},
    {"UnknownVersion", "device_api.cgi", R"({"method":"getStatus","apiVersion":"7.0"})", "", "",
     R"("code": 2003)"},
    {"NotJson", "device_api.cgi", R"({"method":)", "", "", R"("code": 4000)"},
    {"BelowLevel", "device_api.cgi", kGetConfig, "", "", R"("code": 2001)"},
    {"Get", "device_api.cgi", std::nullopt, "", "", R"("code": 2002)"},
    {"Put", "device_api.cgi", R"({"method":"getStatus","apiVersion":"1"})", "PUT", "",
     R"("code": 2002)"},
    answered_early("CrossSiteBodyOfOneByte", 1, "", R"("code": 2001)"),
    answered_early("CrossSiteBodyBeyondAPipe", 64 * 1024 + 1, "", R"("code": 2001)"),
    answered_early("CrossSiteBodyAtTheLimit", kBodyLimit, "", R"("code": 2001)"),
    answered_early("PutBodyOfOneByte", 1, "PUT", R"("code": 2002)"),
    answered_early("PutBodyBeyondAPipe", 64 * 1024 + 1, "PUT", R"("code": 2002)"),
    answered_early("PutBodyAtTheLimit", kBodyLimit, "PUT", R"("code": 2002)"),
    {"Bare500", "testapp.cgi", R"({"method":"fail","apiVersion":"1"})", "", "", ""},
    {"Bare500InABatch", "testapp.cgi",
     R"([{"method":"doit","apiVersion":"1"},{"method":"fail","apiVersion":"1"}])", "", "", ""},
};

// The demo logins (users.group: alice an operator, bob a viewer, carol and
// anonymous in no group), each sent with that user's login.
const Row kLoginRows[] = {
    {"AliceRenames", "device_api.cgi", kRename, "", "alice", R"("hostname": "lab-7")"},
    {"AliceBadName", "device_api.cgi",
     R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"Bad Name!"}})", "", "alice",
     R"("code": 1000)"},
    {"AliceNoName", "device_api.cgi", R"({"method":"setHostname","apiVersion":"1","params":{}})",
     "", "alice", R"("code": 4001)"},
    {"AliceNumberName", "device_api.cgi",
     R"({"method":"setHostname","apiVersion":"1","params":{"hostname":7}})", "", "alice",
     R"("code": 4002)"},
    {"AliceReboots", "device_api.cgi", R"({"method":"reboot","apiVersion":"2"})", "", "alice",
     R"("rebooting": true)"},
    {"AliceConfig", "device_api.cgi", kGetConfig, "", "alice", R"("ntp": true)"},
    {"BobConfig", "device_api.cgi", kGetConfig, "", "bob", R"("hostname": "qv-device")"},
    {"BobRenames", "device_api.cgi", kRename, "", "bob", R"("code": 2001)"},
    {"CarolConfig", "device_api.cgi", kGetConfig, "", "carol", R"("code": 2001)"},
    {"CarolStatus", "device_api.cgi", R"({"method":"getStatus","apiVersion":"2"})", "", "carol",
     R"("hostname": "qv-device")"},
    {"AnonymousConfig", "device_api.cgi", kGetConfig, "", "anonymous", R"("code": 2001)"},
};

void check_row(const Server &server, const Row &row) {
  qvcgi_test::CgiResult direct = run_directly(row);
  EXPECT_NE(direct.out.find(row.expect), std::string::npos) << direct.out;
  EXPECT_TRUE(same_answer(direct.out, send(server, row)));
}

TEST_F(Served, AnswersAsDirectly) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    check_row(*server_, row);
  }
}

TEST_F(Served, LoginsAndLevels) {
  if (!traits(server_under_test()).logins) GTEST_SKIP() << "no demo logins under this server";
  for (const Row &row : kLoginRows) {
    SCOPED_TRACE(row.name);
    check_row(*server_, row);
  }
}

// ---- the body limit: exactly the limit is answered after the server's
// 100 Continue; one byte more gets the server's 413, and no program runs ----

std::string body_of_size(size_t size, std::string *fill) {
  const std::string head = R"({"method":"doit","apiVersion":"1","params":[")", tail = R"("]})";
  size_t n = size - head.size() - tail.size();
  *fill = std::string(n / 2, 'a') + std::string(n - n / 2, 'z');
  return head + *fill + tail;
}

TEST_F(Served, BodyAtTheLimitIsAnswered) {
  std::string fill, body = body_of_size(kBodyLimit, &fill);
  ASSERT_EQ(body.size(), static_cast<size_t>(kBodyLimit));
  Request r;
  // (BusyBox sends no 100 Continue: curl would wait a second for it)
  r.expect_100 = traits(server_under_test()).continues;
  Reply reply = post("testapp.cgi", body, r);
  EXPECT_EQ(reply.continued(), r.expect_100) << reply.head;
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.body,
            R"({"apiVersion": "1.0", "method": "doit", "data": [")" + fill + "\"]}\r\n");
}

TEST_F(Served, BodyOverTheLimitGets413WithoutTheProgram) {
  std::string fill, body = body_of_size(kBodyLimit + 1, &fill);
  for (bool expect : {false, true}) {
    SCOPED_TRACE(expect ? "Expect: 100-continue" : "no Expect");
    std::string runs = marks(*server_) + "/whoami.runs";
    remove(runs.c_str());
    Request r;
    r.expect_100 = expect;
    Reply reply = post("whoami.cgi", body, r);
    EXPECT_EQ(reply.status, 413) << reply.error << reply.body.substr(0, 200);
    EXPECT_FALSE(exists(runs)) << "answered, but the program ran";
  }
}

// A chunked body over the limit: 413 too. A server that streams it starts
// the program, which gets no CONTENT_LENGTH and runs no handler.
TEST_F(Served, ChunkedBodyOverTheLimitGets413) {
  std::string fill, body = body_of_size(kBodyLimit + 1, &fill);
  std::string runs = marks(*server_) + "/whoami.runs", events = marks(*server_) + "/events";
  for (bool expect : {false, true}) {
    SCOPED_TRACE(expect ? "Expect: 100-continue" : "no Expect");
    remove(runs.c_str());
    remove(events.c_str());
    Request r;
    r.chunked = true;
    r.expect_100 = expect;
    for (const char *program : {"whoami.cgi", "testapp.cgi"}) {
      Reply reply = post(program, body, r);
      EXPECT_EQ(reply.status, 413) << program << " " << reply.error << reply.body.substr(0, 200);
    }
    if (!traits(server_under_test()).streams_chunked) {
      EXPECT_FALSE(exists(runs)) << "the program ran";
    }
    EXPECT_EQ(slurp(events).find("call"), std::string::npos) << slurp(events);
  }
}

// A chunked body: de-chunked with CONTENT_LENGTH set, except by a server
// that streams it with CONTENT_LENGTH unset: the library then has no body
// it can trust and answers 8000; BusyBox's launcher refuses it first.
TEST_F(Served, ChunkedBody) {
  Row row = {"Chunked",
             "device_api.cgi",
             R"({"method":"getStatus","apiVersion":"2","context":"ch"})",
             "",
             "",
             R"("context": "ch", "method": "getStatus", "data": {"hostname": "qv-device")"};
  std::string want = traits(server_under_test()).streams_chunked
                         ? qvcgi_test::transport(8000, "2.0")
                         : run_directly(row).out;
  if (!traits(server_under_test()).streams_chunked) {
    EXPECT_NE(want.find(row.expect), std::string::npos);
  }
  Request r;
  r.chunked = true;
  if (traits(server_under_test()).no_length_413) {
    std::string runs = marks(*server_) + "/whoami.runs";
    remove(runs.c_str());
    for (const char *program : {"whoami.cgi", "device_api.cgi"})
      EXPECT_EQ(post(program, *row.body, r).status, 413) << program;
    EXPECT_FALSE(exists(runs)) << "answered, but the program ran";
    return;
  }
  EXPECT_TRUE(same_answer(want, post(row.program, *row.body, r)));
}

// ---- several clients at once, every answer complete and its own ----

TEST_F(Served, SixteenClientsAtOnce) {
  std::vector<std::string> wrong(16);
  std::vector<std::thread> clients;
  for (int n = 0; n < 16; ++n)
    clients.emplace_back([n, &wrong] {
      for (int i = 1; i <= 4; ++i) {
        std::string c = "c" + std::to_string(n) + "-" + std::to_string(i);
        Reply reply = post("device_api.cgi",
                           R"([{"method":"getStatus","apiVersion":"2","context":")" + c +
                               R"("},{"method":"getSupportedVersions","context":")" + c + R"("}])");
        std::string want = R"([{"apiVersion": "2.0", "context": ")" + c +
                           R"(", "method": "getStatus", "data": {"hostname": "qv-device", )"
                           R"("uptime": 4711, "firmware": "1.4.2"}}, {"apiVersion": "2.0", )"
                           R"("context": ")" +
                           c +
                           R"(", "method": "getSupportedVersions", "data": {"apiVersions": )"
                           R"(["1.3", "2.0"]}}])"
                           "\r\n";
        if (reply.status != 200 || reply.body != want) {
          wrong[n] = c + ": HTTP " + std::to_string(reply.status) + " " + reply.error + " " +
                     reply.body.substr(0, 300);
          return;
        }
      }
    });
  for (std::thread &t : clients) t.join();
  for (const std::string &w : wrong) EXPECT_EQ(w, "");
}

// 64 clients (wrk) for a few seconds, each sending request after request:
// every answer byte for byte the one a single request got, no socket error.
TEST_F(Served, LoadWithoutErrors) {
  const std::string request = R"({"method":"getStatus","apiVersion":"2","context":"load"})";
  Reply one = post("device_api.cgi", request);
  ASSERT_EQ(one.status, 200);
  ASSERT_NE(one.body.find(
                R"("context": "load", "method": "getStatus", "data": {"hostname": "qv-device")"),
            std::string::npos)
      << one.body;
  std::string expected = server_->dir() + "/load.expected", out = server_->dir() + "/load.out";
  qvcgi_servers::write_text(expected, one.body, 0644);
  const char *seconds = getenv("QVCGI_E2E_LOAD_SECONDS");
  qvcgi_servers::Command wrk;
  wrk.argv = {"wrk",
              "-t4",
              "-c64",
              std::string("-d") + (seconds ? seconds : "5") + "s",
              "--timeout",
              "10s",
              "-s",
              QVCGI_E2E_DIR "/load.lua",
              server_->url() + "/device_api.cgi",
              "--",
              request,
              expected};
  wrk.output = out;
  qvcgi_servers::ProcessGroup run(wrk);
  ASSERT_EQ(run.wait_exit(120), 0) << slurp(out);
  std::string report = slurp(out);
  size_t at = report.find("load: answers=");
  ASSERT_NE(at, std::string::npos) << report;
  std::cout << "# " << server_under_test() << ", 64 clients: " << report.substr(at);
  EXPECT_EQ(atol(report.c_str() + at + 14) > 0, true) << report;
  // BusyBox ends each answer by closing the connection, without a length:
  // wrk counts that close as a read error, one for each (complete) answer.
  std::string reads = !traits(server_under_test()).ends_by_closing
                          ? "0"
                          : std::to_string(atol(report.c_str() + at + 14));
  EXPECT_NE(report.find(" bad=0 connect=0 read=" + reads + " write=0 status=0 timeout=0\n", at),
            std::string::npos)
      << report;
}

// ---- the example's web page and its script, served next to the program ----

TEST_F(Served, PageAndScript) {
  // (nginx's mime.types says application/javascript, as older servers do)
  for (auto [file, type] :
       {std::pair{"device_api.html", "text/html"}, std::pair{"device_api.js", "javascript"}}) {
    SCOPED_TRACE(file);
    Request r;
    r.url = server_->url() + "/" + file;
    Reply reply = fetch(r);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.header("Content-Type").find(type), std::string::npos) << reply.head;
    EXPECT_EQ(reply.body, slurp(std::string(QVCGI_SOURCE_DIR "/examples/") + file));
  }
}

// ---- who runs the programs: never root. Started as root, every server
// runs them as nobody; otherwise as the user who started it ----

TEST_F(Served, ProgramsNeverRunAsRoot) {
  unsigned want = geteuid() == 0 ? 65534 : geteuid();
  std::string uids = std::to_string(want) + "\t" + std::to_string(want) + "\t" +
                     std::to_string(want) + "\t" + std::to_string(want) + "\n";
  Request r;
  r.url = server_->url() + "/uid.cgi";
  EXPECT_EQ(fetch(r).body, uids);
  // The demo callers too, whose identity the wrappers fake for the program only.
  if (traits(server_under_test()).logins) {
    r.url += "?as=alice";
    r.login = server_->login("alice");
    Reply reply = fetch(r);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, uids);
  }
}

// fcgiwrap runs whatever a client of its socket names, so no one but
// nginx's user may connect to it, and it never runs as root.
TEST_F(Served, FcgiwrapSocketAndUser) {
  if (!traits(server_under_test()).fcgiwrap) GTEST_SKIP() << "no fcgiwrap under this server";
  struct stat st;
  std::string socket = server_->fcgi_socket();
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << "world-writable";
  unsigned want = geteuid() == 0 ? 65534 : geteuid();
  if (geteuid() == 0) {
    // Another user (a uid no account has) may not connect: no write access.
    pid_t child = fork();
    if (child == 0)
      _exit(setgid(54321) == 0 && setuid(54321) == 0 && access(socket.c_str(), W_OK) != 0 ? 0 : 1);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << "uid 54321 may write to " << socket;
  }
  std::vector<pid_t> members = server_->helper()->members();
  EXPECT_FALSE(members.empty());
  size_t read = 0;
  for (pid_t p : members) {
    // A member may have ended since it was listed (a program it ran): only
    // the ones still there are read.
    std::ifstream in("/proc/" + std::to_string(p) + "/status");
    bool seen = false;
    unsigned ruid = 1, euid = 1;
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 4, "Uid:") == 0)
        seen = sscanf(line.c_str() + 4, "%u %u", &ruid, &euid) == 2;
    if (!seen) continue;
    ++read;
    EXPECT_EQ(ruid, want) << "pid " << p;
    EXPECT_EQ(euid, want) << "pid " << p;
  }
  EXPECT_GT(read, 0u) << "no member of fcgiwrap's group could be read";
}

// ---- the demo logins: only hashes on disk; asking for alice without
// alice's login gets the server's 401, and no program runs ----

void files_under(const std::string &dir, std::vector<std::string> *out) {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name, path = dir + "/" + name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        files_under(path, out);
      else if (S_ISREG(st.st_mode))
        out->push_back(path);
    }
    closedir(d);
  }
}

TEST_F(Served, LoginsStoredAsHashes) {
  if (!traits(server_under_test()).logins) GTEST_SKIP() << "no demo logins under this server";
  std::vector<std::string> files;
  files_under(server_->dir(), &files);
  for (const std::string &f : files)
    for (const auto &[user, password] : server_->passwords())
      EXPECT_EQ(slurp(f).find(password), std::string::npos) << user << "'s password in " << f;
  std::string hashes = server_->dir() + "/users.htpasswd";
  struct stat st;
  ASSERT_EQ(stat(hashes.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::istringstream in(slurp(hashes));
  for (std::string line; std::getline(in, line);)
    EXPECT_NE(line.find(":$6$"), std::string::npos)
        << "not a SHA-512 crypt hash: " << line.substr(0, 12);
}

TEST_F(Served, LoginsRefused) {
  if (!traits(server_under_test()).logins) GTEST_SKIP() << "no demo logins under this server";
  std::string alice = server_->passwords().at("alice"), bob = server_->passwords().at("bob");
  const std::pair<const char *, std::string> denied[] = {
      {"no login", ""},
      {"a wrong password", "alice:" + alice + "x"},
      {"bob's password", "alice:" + bob},
      {"bob's login", "bob:" + bob},
  };
  std::string runs = marks(*server_) + "/whoami.runs";
  for (const auto &[name, login] : denied)
    for (const char *program : {"whoami.cgi", "device_api.cgi"}) {
      SCOPED_TRACE(std::string(name) + ", " + program);
      remove(runs.c_str());
      Request r;
      r.login = login;
      Reply reply = post(std::string(program) + "?as=alice", kGetConfig, r);
      EXPECT_EQ(reply.status, 401) << reply.body.substr(0, 200);
      EXPECT_EQ(reply.header("WWW-Authenticate").compare(0, 5, "Basic"), 0) << reply.head;
      EXPECT_FALSE(exists(runs)) << "answered, but the program ran";
    }
  // With alice's login the program runs, told that alice logged in.
  remove(runs.c_str());
  Request r;
  r.login = server_->login("alice");
  Reply reply = post("whoami.cgi?as=alice", "", r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "alice\n");
  EXPECT_TRUE(exists(runs));
}

}  // namespace
}  // namespace qvcgi_e2e
