// SPDX-License-Identifier: MIT
// The cross-built example in a device root (tools/device-root) under
// qemu-user: the root's own BusyBox syslogd and two BusyBox httpd, chrooted
// into it, one running its programs as www (in no access group), one as
// oper (a listed member of "operator"), so that the callers' levels come
// from the root's /etc/passwd and /etc/group; asked from the host with
// libcurl over 127.0.0.1.
//   QVCGI_DEVICE_ROOT=DIR t_device_root     (root: chroot)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "http.h"
#include "process.h"
#include "server.h"

namespace {

using qvcgi_servers::Command;
using qvcgi_servers::fetch;
using qvcgi_servers::ProcessGroup;
using qvcgi_servers::Reply;
using qvcgi_servers::Request;
using qvcgi_servers::slurp;
using qvcgi_servers::wait_until;

// Every program of the root starts through qemu: generous, but bounded.
constexpr double kStartSeconds = 60;
const char *const kAccounts[] = {"www", "oper"};

std::string device_root() {
  const char *root = getenv("QVCGI_DEVICE_ROOT");
  return root ? root : "";
}

// A BusyBox applet of the root, chrooted, with nothing of the host's
// environment, in a process group of its own.
std::unique_ptr<ProcessGroup> in_root(const std::vector<std::string> &applet,
                                      const std::string &log) {
  Command command;
  command.argv = {"env", "-i", "PATH=/bin", "/usr/sbin/chroot", device_root(), "/bin/busybox"};
  command.argv.insert(command.argv.end(), applet.begin(), applet.end());
  command.output = log;
  return std::make_unique<ProcessGroup>(command);
}

struct Httpd {
  int port = 0;
  std::string log;
  std::unique_ptr<ProcessGroup> group;
};

class DeviceRoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_unique<qvcgi_servers::TempTree>("qvcgi-device-logs");
    error_ = start();
  }
  static void TearDownTestSuite() {
    httpd_.clear();
    syslogd_.reset();
    logs_.reset();
  }
  void SetUp() override { ASSERT_EQ(error_, ""); }
  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "--- syslogd\n" << slurp(logs_->path + "/syslogd.log");
    for (const auto &[account, httpd] : httpd_)
      std::cerr << "--- httpd as " << account << "\n" << slurp(httpd.log);
    std::cerr << "--- /var/log/messages\n" << messages();
  }

  // "" once syslogd and both servers answer, or what did not come up.
  static std::string start() {
    if (device_root().empty()) return "QVCGI_DEVICE_ROOT is not set";
    if (geteuid() != 0) return "chroot needs root";
    const std::string socket = device_root() + "/dev/log";
    syslogd_ = in_root({"syslogd", "-n", "-O", "/var/log/messages"}, logs_->path + "/syslogd.log");
    if (!wait_until([&] { return access(socket.c_str(), F_OK) == 0; }, kStartSeconds))
      return "syslogd made no " + socket + ": " + slurp(logs_->path + "/syslogd.log");
    for (const char *account : kAccounts) {
      Httpd &httpd = httpd_[account];
      httpd.port = qvcgi_servers::free_port();
      httpd.log = logs_->path + "/httpd-" + account + ".log";
      httpd.group = in_root({"httpd", "-f", "-v", "-p", "127.0.0.1:" + std::to_string(httpd.port),
                             "-h", "/www", "-u", account},
                            httpd.log);
      Request probe;
      probe.url = url(account, "");
      probe.timeout_seconds = 5;
      if (!wait_until([&] { return fetch(probe).status != 0; }, kStartSeconds))
        return std::string("httpd as ") + account + " did not answer: " + slurp(httpd.log);
    }
    return "";
  }
  static std::string url(const std::string &account, const std::string &program) {
    return "http://127.0.0.1:" + std::to_string(httpd_[account].port) + "/" + program;
  }
  static std::string messages() { return slurp(device_root() + "/var/log/messages"); }

  static std::unique_ptr<qvcgi_servers::TempTree> logs_;
  static std::unique_ptr<ProcessGroup> syslogd_;
  static std::map<std::string, Httpd> httpd_;
  static std::string error_;
};
std::unique_ptr<qvcgi_servers::TempTree> DeviceRoot::logs_;
std::unique_ptr<ProcessGroup> DeviceRoot::syslogd_;
std::map<std::string, Httpd> DeviceRoot::httpd_;
std::string DeviceRoot::error_;

struct Row {
  const char *name;
  const char *account;              // whom the server runs the program as
  const char *program;              // under /www/cgi-bin
  std::optional<std::string> body;  // unset: a GET
  long status;
  std::string answer;  // the whole body, without the CGI's final CR LF
};

const std::string kRename =
    R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}})";

const Row kRows[] = {
    {"Single", "www", "device_api.cgi",
     R"({"method":"getStatus","apiVersion":"1","context":"one"})", 200,
     R"({"apiVersion": "1.3", "context": "one", "method": "getStatus", "data": {"hostname": "qv-device", "uptime": 4711, "firmware": "1.4.2"}})"},
    {"Batch", "www", "device_api.cgi",
     R"([{"method":"getSupportedVersions"},{"method":"getStatus","apiVersion":"2.0","context":"b"},)"
     R"({"method":"reboot","apiVersion":"1.0"}])",
     200,
     R"([{"apiVersion": "2.0", "method": "getSupportedVersions", "data": {"apiVersions": ["1.3", "2.0"]}}, )"
     R"({"apiVersion": "2.0", "context": "b", "method": "getStatus", "data": {"hostname": "qv-device", "uptime": 4711, "firmware": "1.4.2"}}, )"
     R"({"apiVersion": "1.3", "method": "reboot", "error": {"code": 8000, "message": "Internal error, could not complete request."}}])"},
    {"RequestCheck", "www", "device_api.cgi", R"({"method":"getStatus","apiVersion":7})", 200,
     R"({"apiVersion": "2.0", "method": "getStatus", "error": {"code": 4002, "message": "The type of a provided JSON parameter was incorrect."}})"},
    {"NotPost", "www", "device_api.cgi", std::nullopt, 200,
     R"({"apiVersion": "2.0", "method": "unknown", "error": {"code": 2002, "message": "HTTP request type not supported. Only POST supported."}})"},
    {"OperatorRefused", "www", "device_api.cgi", kRename, 200,
     R"({"apiVersion": "1.3", "method": "setHostname", "error": {"code": 2001, "message": "Access forbidden."}})"},
    {"OperatorAllowed", "oper", "device_api.cgi", kRename, 200,
     R"({"apiVersion": "1.3", "method": "setHostname", "data": {"hostname": "lab-7"}})"},
    {"OperatorBadName", "oper", "device_api.cgi",
     R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"Bad Name!"}})", 200,
     R"({"apiVersion": "1.3", "method": "setHostname", "error": {"code": 1000, "message": "Invalid parameter value."}})"},
    {"Bare500", "www", "bare_500.cgi", R"({"method":"fail","apiVersion":"1"})", 500, ""},
};

TEST_F(DeviceRoot, Answers) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    Request request;
    request.url = url(row.account, std::string("cgi-bin/") + row.program);
    request.body = row.body;
    Reply reply = fetch(request);
    EXPECT_EQ(reply.status, row.status) << reply.error << reply.head;
    EXPECT_EQ(reply.body, row.answer.empty() ? "" : row.answer + "\r\n");
  }
}

// Each request's line, as the root's syslogd received it from the program
// (libqvlog's syslog(3) through the root's /dev/log): once per request.
struct LogRow {
  const char *name;
  std::string body;  // posted to the example as www
  // The text after syslogd's time stamp, host name and
  // "user.warn device_api.cgi[PID]: ": all of it, or how it begins.
  const char *text;
  bool whole;
};

const LogRow kLogRows[] = {
    {"OperatorRefused", kRename, "method denied; req. access level: 3", true},
    {"ViewerRefused", R"({"method":"getConfig","apiVersion":"2"})",
     "method denied; req. access level: 2", true},
    {"NotJson", R"({"method":)", "Failed to parse json string: ", false},
};

// How many of syslogd's lines are the row's.
long lines_of(const std::string &text, const LogRow &row) {
  const std::string tag = "user.warn device_api.cgi[";
  long n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    size_t digits = at + tag.size(), end = digits;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == digits || line.compare(end, 3, "]: ") != 0) continue;
    std::string rest = line.substr(end + 3);
    if (row.whole
            ? rest == row.text
            : rest.size() > strlen(row.text) && rest.compare(0, strlen(row.text), row.text) == 0)
      ++n;
  }
  return n;
}

TEST_F(DeviceRoot, LinesReachTheSystemLog) {
  for (const LogRow &row : kLogRows) {
    SCOPED_TRACE(row.name);
    auto lines = [&] { return lines_of(messages(), row); };
    auto before = lines();
    Request request;
    request.url = url("www", "cgi-bin/device_api.cgi");
    request.body = row.body;
    EXPECT_EQ(fetch(request).status, 200);
    EXPECT_TRUE(wait_until([&] { return lines() == before + 1; }, 10))
        << "lines before: " << before << ", after: " << lines();
  }
}

}  // namespace
