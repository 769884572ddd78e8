// SPDX-License-Identifier: MIT
// The cross-built example in a device root (tools/device-root) under
// qemu-user: the root's own BusyBox syslogd and httpd, chrooted into it,
// httpd started as the device starts it (the root's /etc/httpd.start: as
// www, the demo's httpd.conf with the root's logins, the body-limit launcher
// in front of qvcgi-runas, setuid), so that each login's level comes from
// the root's /etc/passwd and /etc/group; asked from the host with libcurl
// over 127.0.0.1.
//   QVCGI_DEVICE_ROOT=DIR QVCGI_DEVICE_LOGINS=FILE t_device_root
// (root, in the namespace tools/device-root makes: chroot, and qemu
// registered with the C flag, so that the setuid bit counts)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "device_root.h"
#include "http.h"
#include "process.h"
#include "server.h"

namespace {

using qvcgi_device::device_root;
using qvcgi_device::in_root;
using qvcgi_device::kStartSeconds;
using qvcgi_servers::fetch;
using qvcgi_servers::kBodyLimit;
using qvcgi_servers::ProcessGroup;
using qvcgi_servers::Reply;
using qvcgi_servers::Request;
using qvcgi_servers::slurp;
using qvcgi_servers::wait_until;

class DeviceRoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = std::make_unique<qvcgi_servers::TempTree>("qvcgi-device-logs");
    logins_ = qvcgi_device::read_logins();
    error_ = start();
  }
  static void TearDownTestSuite() {
    httpd_.reset();
    syslogd_.reset();
    logs_.reset();
  }
  void SetUp() override { ASSERT_EQ(error_, ""); }
  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "--- syslogd\n" << slurp(logs_->path + "/syslogd.log");
    std::cerr << "--- httpd\n" << slurp(logs_->path + "/httpd.log");
    std::cerr << "--- /var/log/messages\n" << messages();
  }

  // "" once syslogd and the server answer, or what did not come up.
  static std::string start() {
    if (device_root().empty()) return "QVCGI_DEVICE_ROOT is not set";
    if (geteuid() != 0) return "chroot needs root";
    for (const char *level : {"none", "viewer", "operator", "outside"})
      if (!logins_.count(level))
        return std::string("no login of level ") + level + " in QVCGI_DEVICE_LOGINS";
    const std::string socket = device_root() + "/dev/log";
    syslogd_ = in_root({"/bin/busybox", "syslogd", "-n", "-O", "/var/log/messages"},
                       logs_->path + "/syslogd.log");
    if (!wait_until([&] { return access(socket.c_str(), F_OK) == 0; }, kStartSeconds))
      return "syslogd made no " + socket + ": " + slurp(logs_->path + "/syslogd.log");
    httpd_ = std::make_unique<qvcgi_device::DeviceServer>();
    return httpd_->start(logs_->path + "/httpd.log");
  }
  static std::string url(const std::string &path) { return httpd_->url(path); }
  static std::string login(const std::string &level) {
    auto found = logins_.find(level);
    return found == logins_.end() ? "" : found->second;
  }
  static std::string messages() { return slurp(device_root() + "/var/log/messages"); }

  static std::unique_ptr<qvcgi_servers::TempTree> logs_;
  static std::unique_ptr<ProcessGroup> syslogd_;
  static std::unique_ptr<qvcgi_device::DeviceServer> httpd_;
  static std::map<std::string, std::string> logins_;
  static std::string error_;
};
std::unique_ptr<qvcgi_servers::TempTree> DeviceRoot::logs_;
std::unique_ptr<ProcessGroup> DeviceRoot::syslogd_;
std::unique_ptr<qvcgi_device::DeviceServer> DeviceRoot::httpd_;
std::map<std::string, std::string> DeviceRoot::logins_;
std::string DeviceRoot::error_;

struct Row {
  const char *name;
  const char *level;                // whose login (tools/device-root's levels); "": none
  const char *program;              // under /www/cgi-bin
  std::optional<std::string> body;  // unset: a GET
  long status;
  // The whole body, without the CGI's final CR LF; unset: the server's or
  // the launcher's own text, not compared.
  std::optional<std::string> answer;
};

const std::string kRename =
    R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}})";
const std::string kStatus = R"({"method":"getStatus","apiVersion":"1"})";

const Row kRows[] = {
    {"Single", "viewer", "device_api.cgi",
     R"({"method":"getStatus","apiVersion":"1","context":"one"})", 200,
     R"({"apiVersion": "1.3", "context": "one", "method": "getStatus", "data": {"hostname": "qv-device", "uptime": 4711, "firmware": "1.4.2"}})"},
    {"Batch", "viewer", "device_api.cgi",
     R"([{"method":"getSupportedVersions"},{"method":"getStatus","apiVersion":"2.0","context":"b"},)"
     R"({"method":"reboot","apiVersion":"1.0"}])",
     200,
     R"([{"apiVersion": "2.0", "method": "getSupportedVersions", "data": {"apiVersions": ["1.3", "2.0"]}}, )"
     R"({"apiVersion": "2.0", "context": "b", "method": "getStatus", "data": {"hostname": "qv-device", "uptime": 4711, "firmware": "1.4.2"}}, )"
     R"({"apiVersion": "1.3", "method": "reboot", "error": {"code": 8000, "message": "Internal error, could not complete request."}}])"},
    {"RequestCheck", "viewer", "device_api.cgi", R"({"method":"getStatus","apiVersion":7})", 200,
     R"({"apiVersion": "2.0", "method": "getStatus", "error": {"code": 4002, "message": "The type of a provided JSON parameter was incorrect."}})"},
    {"NotPost", "viewer", "device_api.cgi", std::nullopt, 200,
     R"({"apiVersion": "2.0", "method": "unknown", "error": {"code": 2002, "message": "HTTP request type not supported. Only POST supported."}})"},
    {"ViewerReadsConfig", "viewer", "device_api.cgi", R"({"method":"getConfig","apiVersion":"1"})",
     200, std::nullopt},
    {"ViewerRefusedRename", "viewer", "device_api.cgi", kRename, 200,
     R"({"apiVersion": "1.3", "method": "setHostname", "error": {"code": 2001, "message": "Access forbidden."}})"},
    {"NoLevelRefusedConfig", "none", "device_api.cgi", R"({"method":"getConfig","apiVersion":"1"})",
     200,
     R"({"apiVersion": "1.3", "method": "getConfig", "error": {"code": 2001, "message": "Access forbidden."}})"},
    {"OperatorRenames", "operator", "device_api.cgi", kRename, 200,
     R"({"apiVersion": "1.3", "method": "setHostname", "data": {"hostname": "lab-7"}})"},
    {"OperatorBadName", "operator", "device_api.cgi",
     R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"Bad Name!"}})", 200,
     R"({"apiVersion": "1.3", "method": "setHostname", "error": {"code": 1000, "message": "Invalid parameter value."}})"},
    {"Bare500", "viewer", "bare_500.cgi", R"({"method":"fail","apiVersion":"1"})", 500, ""},
    // BusyBox's Basic before every path, and qvcgi-runas's group.
    {"NoLogin", "", "device_api.cgi", kStatus, 401, std::nullopt},
    {"OutsideTheGroup", "outside", "device_api.cgi", kStatus, 403, std::nullopt},
};

Request request_of(const std::string &url, const std::string &login,
                   const std::optional<std::string> &body) {
  Request request;
  request.url = url;
  request.login = login;
  request.body = body;
  return request;
}

TEST_F(DeviceRoot, Answers) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    Reply reply = fetch(request_of(url(std::string("cgi-bin/") + row.program),
                                   *row.level ? login(row.level) : "", row.body));
    EXPECT_EQ(reply.status, row.status) << reply.error << reply.head;
    if (row.answer) {
      EXPECT_EQ(reply.body, row.answer->empty() ? "" : *row.answer + "\r\n");
    }
  }
}

TEST_F(DeviceRoot, WrongPasswordIsRefused) {
  std::string good = login("operator");
  Reply reply = fetch(request_of(url("cgi-bin/device_api.cgi"), good + "x", kRename));
  EXPECT_EQ(reply.status, 401) << reply.error << reply.head;
}

// A request that BusyBox may cut: it closes the connection once the answer
// is out, and bytes of the body the client is still sending then get a
// reset, which can reach the client before the answer does. Asked again
// (at most three times) only for that.
Reply fetch_uncut(const Request &request) {
  Reply reply;
  for (int attempt = 0; attempt < 3; ++attempt) {
    reply = fetch(request);
    if (reply.status != 0) break;
  }
  return reply;
}

// The body-limit launcher answers a body over the limit before qvcgi-runas
// or the program start (its own text, which no program of the root writes).
TEST_F(DeviceRoot, BodyOverTheLimitIsRefusedUnread) {
  const std::string refused = "The request body is too large, or has no length.\n";
  for (long size : {kBodyLimit + 1, 16L << 20}) {
    SCOPED_TRACE(size);
    std::string body = R"({"method":"getStatus","apiVersion":"1","params":[")";
    body += std::string(size - body.size() - 3, 'a') + "\"]}";
    Reply reply = fetch_uncut(request_of(url("cgi-bin/device_api.cgi"), login("operator"), body));
    EXPECT_EQ(reply.status, 413) << reply.error << reply.head;
    EXPECT_EQ(reply.body, refused);
  }
  Request chunked = request_of(url("cgi-bin/device_api.cgi"), login("operator"), kStatus);
  chunked.chunked = true;
  Reply reply = fetch_uncut(chunked);
  EXPECT_EQ(reply.status, 413) << reply.error << reply.head;
  EXPECT_EQ(reply.body, refused);
}

// Each request's line, as the root's syslogd received it from the program
// (libqvlog's syslog(3) through the root's /dev/log): once per request.
struct LogRow {
  const char *name;
  std::string body;  // posted to the example by a login of no level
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
    EXPECT_EQ(fetch(request_of(url("cgi-bin/device_api.cgi"), login("none"), row.body)).status,
              200);
    EXPECT_TRUE(wait_until([&] { return lines() == before + 1; }, 10))
        << "lines before: " << before << ", after: " << lines();
  }
}

}  // namespace
