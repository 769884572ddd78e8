/* SPDX-License-Identifier: MIT */
// Runs the test application the way a web server runs a CGI program: a fresh
// process with the CGI environment, the body on standard input, standard
// output captured byte for byte, and the real user and group lookups driven
// through nss_wrapper and uid_wrapper; for the programs of QVCGI_TEST_PROGRAMS
// (a musl build's), through real accounts in a private mount namespace
// (spawn.h, as_account.c).
#ifndef QVCGI_TESTS_CGI_RUN_H
#define QVCGI_TESTS_CGI_RUN_H

#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "spawn.h"

namespace qvcgi_test {

// The demo users, the same the demo servers log in (examples/servers/
// users.passwd): alice (5001), bob (5002, primary group 4000), anonymous
// (5003) and carol (5004); nobody is in any group unless a case says so.
const std::string &demo_passwd();

struct CgiRequest {
  std::string versions = "1.0,3.2,2.5";  // the application's version list
  std::string methods = "std";           // its method table (testapp.c)
  std::optional<std::string> request_method = "POST";
  std::optional<std::string> content_length;  // unset: the body's length
  bool no_content_length = false;
  std::string body;
  std::string passwd = demo_passwd();
  std::string group;
  unsigned euid = 5001;
  bool stdout_full = false;  // standard output on /dev/full
  bool trace = false;        // log lookups and the JSON values alive at the flush
  // The CGI program (empty: the test application), and further environment
  // entries ("NAME=value").
  std::string program;
  std::vector<std::string> env;
  ChildLimits limits;  // none unless a case sets them

  CgiRequest &with_versions(std::string v) {
    versions = std::move(v);
    return *this;
  }
  CgiRequest &with_methods(std::string m) {
    methods = std::move(m);
    return *this;
  }
  CgiRequest &with_http_method(std::optional<std::string> m) {
    request_method = std::move(m);
    return *this;
  }
  CgiRequest &with_length(std::string l) {
    content_length = std::move(l);
    return *this;
  }
  CgiRequest &without_length() {
    no_content_length = true;
    return *this;
  }
  CgiRequest &as(unsigned uid, std::string groups) {
    euid = uid;
    group = std::move(groups);
    return *this;
  }
  CgiRequest &traced() {
    trace = true;
    return *this;
  }
  CgiRequest &run_by(std::string path) {
    program = std::move(path);
    return *this;
  }
  CgiRequest &with_env(std::string entry) {
    env.push_back(std::move(entry));
    return *this;
  }
  CgiRequest &under(ChildLimits l) {
    limits = std::move(l);
    return *this;
  }
  CgiRequest &to_full_stdout() {
    stdout_full = true;
    return *this;
  }
};

// A POST of `body` with the default application.
CgiRequest post(std::string body);

struct CgiResult {
  int exit_code = -1;               // the entry's result, or 128 + signal
  std::string out;                  // standard output, byte for byte
  std::vector<std::string> events;  // "syslog", "log LEVEL TEXT", "call NAME"
  std::string err;                  // standard error, for diagnostics
  long max_rss_kb = 0;              // the program's peak resident memory
  long long in_taken = -1;          // bytes of the body it read
};

CgiResult run_cgi(const CgiRequest &request);

}  // namespace qvcgi_test

#endif
