/* SPDX-License-Identifier: MIT */
// The demo as the end-to-end tests serve it: the example device API, its
// web page, the test application and two probes, behind one of the demo
// servers; and the rows that are run both directly (the harness's own CGI
// run) and through the server, which must give the same answer.
#ifndef QVCGI_E2E_FIXTURE_H
#define QVCGI_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "harness/cgi_run.h"
#include "http.h"
#include "server.h"

namespace qvcgi_e2e {

using qvcgi_servers::Reply;
using qvcgi_servers::Request;
using qvcgi_servers::Server;
using qvcgi_servers::SlowClientLimits;
using qvcgi_servers::Traits;

// The server this test program checks: its CTest entry names it.
std::string server_under_test();

// The server's kind (serve/kinds/NAME.cc): what the checks must know of
// its own behaviour, and how many hostile clients they hold against it.
const qvcgi_servers::Kind &kind(const std::string &server);
inline Traits traits(const std::string &server) {
  return kind(server).traits();
}

// Served from the private directory:
//   device_api.cgi, device_api.html, device_api.js   the example
//   testapp.cgi     the test application (versions 1.0 and 2.0), logging
//                   each handler call to marks()/events
//   whoami.cgi      leaves marks()/whoami.runs, answers REMOTE_USER
//   uid.cgi         answers the kernel's real, effective, saved, fs uid
std::unique_ptr<Server> demo(const std::string &server, bool logins);
std::string marks(const Server &server);
bool exists(const std::string &path);

// One request, as a row of a table run both ways.
struct Row {
  const char *name;
  std::string program;              // "device_api.cgi" or "testapp.cgi"
  std::optional<std::string> body;  // none: no body
  std::string method;               // empty: POST (GET without a body)
  std::string as;                   // a demo user, logged in (?as=USER)
  std::string expect;               // a piece the answer must hold
  // Sent with the request; the direct run gets each as HTTP_NAME, as a
  // server hands it over ("Origin: x" as HTTP_ORIGIN=x).
  std::vector<std::string> headers = {};
};
inline void PrintTo(const Row &r, std::ostream *os) {
  *os << r.name;
}

// The CGI program's standard output for the row, run directly.
qvcgi_test::CgiResult run_directly(const Row &row);
// The row sent to the server.
Reply send(const Server &server, const Row &row);
// The server's answer is the direct run's, as HTTP: the status of its
// Status line, the JSON content type, no Status header, the same body.
::testing::AssertionResult same_answer(const std::string &cgi_out, const Reply &reply);

}  // namespace qvcgi_e2e

#endif
