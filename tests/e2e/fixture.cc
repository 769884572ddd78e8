// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>

#include <sstream>

namespace qvcgi_e2e {

using qvcgi_servers::ServerConfig;

// A variable set to the empty string counts as unset: both give lighttpd.
std::string server_under_test() {
  const char *name = getenv("QVCGI_E2E_SERVER");
  return name && *name ? name : "lighttpd";
}

// Returns a reference, so an unknown name has nothing to hand back: the failure is recorded first,
// to name the server in the output, and then the process aborts.
const qvcgi_servers::Kind &kind(const std::string &server) {
  const qvcgi_servers::Kind *k = qvcgi_servers::find_kind(server);
  if (!k) {
    ADD_FAILURE() << "no kind of server '" << server << "'";
    std::abort();
  }
  return *k;
}

std::string marks(const Server &server) {
  return server.dir() + "/marks";
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The server comes back configured but not started, so a test can still add its own files before
// it calls start().
std::unique_ptr<Server> demo(const std::string &name, bool logins) {
  ServerConfig config;
  config.name = name;
  config.logins = logins;
  auto server = std::make_unique<Server>(config);
  Server &s = *server;
  // The programs run as the server's user (nobody, when started as root),
  // who leaves its marks here.
  std::string m = marks(s);
  // The umask cuts mkdir's mode (01777 under 022 becomes 01755), which would keep another user
  // from writing here; the chmod sets the full mode.
  mkdir(m.c_str(), 01777);
  chmod(m.c_str(), 01777);
  s.add_program("device_api.cgi", QVCGI_EXAMPLE);
  s.add_file("device_api.html", QVCGI_SOURCE_DIR "/examples/device_api.html");
  s.add_file("device_api.js", QVCGI_SOURCE_DIR "/examples/device_api.js");
  s.add_library(QVCGI_LIBRARY);
  s.add_library(QVCGI_LOG_LIBRARY);
  // The test application takes its versions and methods as arguments,
  // which no server passes.
  std::string app = s.dir() + "/lib/qvcgi-testapp";
  qvcgi_servers::write_text(app, qvcgi_servers::slurp(QVCGI_TESTAPP), 0755);
  // The versions must stay those run_directly() passes, or the two answers would differ. With exec
  // the application takes over the shell's process, so its exit status is the script's own.
  s.add_script("testapp.cgi",
               "#!/bin/sh\nQVCGI_TEST_EVENTS=" + m + "/events exec " + app + " 1.0,2.0 std\n");
  // The mark is appended before the answer is printed, one line per run, so the lines count how
  // often the program ran.
  s.add_script("whoami.cgi", "#!/bin/sh\necho run >>" + m +
                                 "/whoami.runs\nprintf 'Content-Type: text/plain\\r\\n\\r\\n%s\\n' "
                                 "\"$REMOTE_USER\"\n");
  // $$ is the shell's own process, so sed prints the script's ids and not those of its own
  // process.
  s.add_script("uid.cgi",
               "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
               "sed -n 's/^Uid:\\t//p' /proc/$$/status\n");
  return server;
}

qvcgi_test::CgiResult run_directly(const Row &row) {
  qvcgi_test::CgiRequest r = qvcgi_test::post(row.body.value_or(""));
  if (row.program == "device_api.cgi")
    r.run_by(QVCGI_EXAMPLE);
  else
    r.with_versions("1.0,2.0");
  // A method named in the row wins; without one, a missing body means GET, and a row with a body
  // keeps what post() set.
  if (!row.method.empty() || !row.body) r.with_http_method(row.method.empty() ? "GET" : row.method);
  for (const std::string &h : row.headers) {
    // "X-Test-Id: 7" becomes HTTP_X_TEST_ID=7. The cast matters because toupper is undefined for
    // negative char values.
    std::string name = "HTTP_" + h.substr(0, h.find(':'));
    for (char &c : name)
      c = c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    r.with_env(name + "=" + h.substr(h.find_first_not_of(' ', h.find(':') + 1)));
  }
  // A name that demo_users() does not list leaves the request without a user.
  if (!row.as.empty())
    for (const auto &[user, uid] : qvcgi_servers::demo_users())
      if (user == row.as)
        r.as(uid, qvcgi_servers::slurp(QVCGI_SOURCE_DIR "/examples/servers/users.group"));
  return qvcgi_test::run_cgi(r);
}

Reply send(const Server &server, const Row &row) {
  Request r;
  r.url = server.url() + "/" + row.program + (row.as.empty() ? "" : "?as=" + row.as);
  r.body = row.body;
  r.method = row.method;
  r.headers = row.headers;
  if (!row.as.empty()) r.login = server.login(row.as);
  return qvcgi_servers::fetch(r);
}

::testing::AssertionResult same_answer(const std::string &cgi_out, const Reply &reply) {
  size_t end = cgi_out.find("\r\n\r\n");
  if (cgi_out.compare(0, 8, "Status: ") != 0 || end == std::string::npos)
    return ::testing::AssertionFailure() << "the direct run gave no CGI answer: " << cgi_out;
  // atol stops at the first non-digit, so "Status: 403 Forbidden" gives 403.
  long status = atol(cgi_out.c_str() + 8);
  std::string body = cgi_out.substr(end + 4);
  if (reply.status != status)
    return ::testing::AssertionFailure()
           << "HTTP " << reply.status << " (" << reply.error << "), not " << status << ": "
           << reply.body.substr(0, 300);
  if (!reply.header("Status").empty())
    return ::testing::AssertionFailure() << "the CGI Status header reached the client";
  // Only the first 16 characters are compared, so a server may append a charset parameter.
  bool json = cgi_out.find("Content-Type: application/json") != std::string::npos;
  if (json && reply.header("Content-Type").compare(0, 16, "application/json") != 0)
    return ::testing::AssertionFailure() << "not the JSON content type: " << reply.head;
  if (reply.body != body)
    return ::testing::AssertionFailure()
           << "the body differs from the direct run's:\n  got  " << reply.body.substr(0, 400)
           << "\n  want " << body.substr(0, 400);
  return ::testing::AssertionSuccess();
}

}  // namespace qvcgi_e2e
