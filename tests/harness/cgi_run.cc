// SPDX-License-Identifier: MIT
#include "cgi_run.h"

#include <sys/stat.h>

#include <sstream>

#include "spawn.h"

namespace qvcgi_test {

// Turns a CgiRequest into one child process and collects what it did. run_cgi() writes the passwd,
// group and events files into a temporary directory, points the wrappers and the program at them
// through the environment, and hands over to spawn(). Afterwards it adds the lines of the events
// file to the captured output. The directory lives only as long as the call, so all results are
// copied out before it returns.
const std::string &demo_passwd() {
  static const std::string text = read_file(QVCGI_DEMO_PASSWD);
  return text;
}

CgiRequest post(std::string body) {
  CgiRequest r;
  r.body = std::move(body);
  return r;
}

namespace {

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty entry, while blank lines in between are kept.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

CgiResult run_cgi(const CgiRequest &request) {
  CgiResult result;
  TempDir dir("qvcgi-test");
  if (dir.path.empty()) return result;
  // With real accounts the program reads the files as the row's user.
  const bool real = real_accounts();
  const mode_t shared = real ? 0644 : 0600;
  if (real) chmod(dir.path.c_str(), 0711);
  write_file(dir / "passwd", request.passwd, shared);
  write_file(dir / "group", request.group, shared);
  write_file(dir / "events", "", real ? 0666 : 0600);

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QVCGI_TEST_EVENTS=" + dir / "events"};
  if (!real) {
    env.insert(env.end(),
               {
                   std::string("LD_PRELOAD=") + QVCGI_UID_WRAPPER + " " + QVCGI_NSS_WRAPPER,
                   "UID_WRAPPER=1",
                   "UID_WRAPPER_INITIAL_EUID=" + std::to_string(request.euid),
                   "NSS_WRAPPER_PASSWD=" + dir / "passwd",
                   "NSS_WRAPPER_GROUP=" + dir / "group",
                   "NSS_WRAPPER_DISABLE_DEEPBIND=1",
                   "UID_WRAPPER_DISABLE_DEEPBIND=1",
               });
  }
  add_checker_env(env);
  if (request.trace) env.push_back("QVCGI_TEST_TRACE=1");
  env.insert(env.end(), request.env.begin(), request.env.end());
  if (request.request_method) env.push_back("REQUEST_METHOD=" + *request.request_method);
  if (!request.no_content_length)
    env.push_back("CONTENT_LENGTH=" +
                  request.content_length.value_or(std::to_string(request.body.size())));

  std::vector<std::string> argv = {
      test_program(request.program.empty() ? QVCGI_TESTAPP : request.program), request.versions,
      request.methods};
  if (real)
    argv.insert(argv.begin(),
                {QVCGI_AS_ACCOUNT, dir / "passwd", dir / "group", std::to_string(request.euid)});
  Spawned run = spawn(std::move(argv), std::move(env), request.body,
                      request.stdout_full ? "/dev/full" : nullptr, request.limits);
  result.exit_code = run.exit_code;
  result.out = std::move(run.out);
  result.err = std::move(run.err);
  result.max_rss_kb = run.max_rss_kb;
  result.in_taken = run.in_taken;
  result.events = lines(read_file(dir / "events"));
  return result;
}

}  // namespace qvcgi_test
