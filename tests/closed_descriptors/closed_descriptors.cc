// SPDX-License-Identifier: MIT
// The test application run as a CGI program with one of its standard
// descriptors closed, and a body that gets logged. syslog(3) opens its socket
// at the first message, on the lowest free descriptor: it must not take the
// closed one's number, so that the answer goes to standard output or, with
// that closed, nowhere, and never into the system log; nor may what the
// program writes to descriptors 1 and 2 after the call.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devlog.h"
#include "harness/answers.h"
#include "harness/cgi_run.h"
#include "harness/spawn.h"

namespace qvcgi_test {
namespace {

constexpr int kWarning = 12;  // LOG_USER | LOG_WARNING
constexpr int kNotice = 13;   // LOG_USER | LOG_NOTICE, for GLib's user levels too

struct LogLine {
  int pri;
  std::string text;
};

struct Case {
  const char *name;
  int closed;                // the descriptor closed before the program starts
  int exit_code;             // the entry's result
  std::string out;           // standard output, when it is open
  std::vector<LogLine> log;  // the datagrams on /dev/log, in order
  bool no_dev_null = false;  // /dev/null cannot be opened
};

const std::string kBody = "[";  // not JSON, so it is logged
const std::string kIdent = "qvcgi-testapp-syslog";
const std::string kNotJson = "Failed to parse json string: ']' expected near end of file";
// What the program writes to descriptors 1 and 2 after the call, with a
// newline (without_events.c); the test's own standard error gets it too.
const std::string kMarker = "marker written after the call";

const Case kCases[] = {
    // Standard input is /dev/null: the body cannot be read.
    {"stdin closed",
     0,
     0,
     transport(8000) + kMarker + "\n",
     {{kNotice, "cgi_get_content: Failed to read message body"}}},
    // The answer has nowhere to go: nothing is written, and the result says so.
    {"stdout closed", 1, 1, "", {{kWarning, kNotJson}}},
    {"stderr closed", 2, 0, transport(4000) + kMarker + "\n", {{kWarning, kNotJson}}},
    // ... also when the descriptor cannot be occupied. (The system log's
    // socket then takes its number, and the marker would go there.)
    {"stdout closed, no /dev/null", 1, 1, "", {{kWarning, kNotJson}}, true},
};

// Makes /dev/null unopenable for this process and its children, even for
// root: a private copy of the mounts in which its mount allows no devices.
bool lose_dev_null() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/dev/null", nullptr, MS_REMOUNT | MS_BIND | MS_NODEV, nullptr) == 0 &&
         open("/dev/null", O_RDONLY) == -1;
}

// Starts the program with the body on standard input, standard output on a
// pipe whose reading end goes to *out, and c.closed closed. No wrappers, so
// a sanitizer build needs no preloaded runtime; and no QVCGI_TEST_LAUNCHER:
// valgrind itself does not start with standard error closed.
pid_t start(const Case &c, int *out) {
  int in[2], to_us[2];
  if (pipe2(in, O_CLOEXEC) < 0 || pipe2(to_us, O_CLOEXEC) < 0) return -1;
  // A pipe holds the one byte until the program reads it.
  if (write(in[1], kBody.data(), kBody.size()) != static_cast<ssize_t>(kBody.size())) return -1;
  close(in[1]);
  std::vector<std::string> env = {"REQUEST_METHOD=POST",
                                  "CONTENT_LENGTH=" + std::to_string(kBody.size())};
  if (!c.no_dev_null) env.push_back("QVCGI_TEST_MARKER=" + kMarker);
  add_checker_env(env);
  std::vector<std::string> argv = {test_program(QVCGI_SYSLOG_APP), "1.0,3.2,2.5", "std"};
  std::vector<char *> args, envp;
  for (std::string &s : argv) args.push_back(s.data());
  for (std::string &s : env) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);

  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Standard error stays the test's, for a checker's reports.
    if ((c.closed != 0 && dup2(in[0], 0) < 0) || (c.closed != 1 && dup2(to_us[1], 1) < 0))
      _exit(126);
    if (c.no_dev_null && !lose_dev_null()) {
      dprintf(2, "%s: cannot make /dev/null unopenable: %s\n", c.name, strerror(errno));
      _exit(125);
    }
    close(c.closed);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(to_us[1]);
  *out = to_us[0];
  return pid;
}

bool answer_in(const char *line) {
  return strstr(line, "Status:") || strstr(line, R"("apiVersion")");
}

bool check(const Case &c, pid_t pid, const DevlogRun &run) {
  for (guint i = 0; i < run.lines->len; i++)
    printf("%s, got on /dev/log: %s\n", c.name, static_cast<const char *>(run.lines->pdata[i]));
  bool good = true;
  int result = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
  if (result != c.exit_code) {
    fprintf(stderr, "FAIL %s: result %d, want %d\n", c.name, result, c.exit_code);
    good = false;
  }
  std::string out(run.out->str, run.out->len);
  if (out != c.out) {
    fprintf(stderr, "FAIL %s: standard output \"%s\", want \"%s\"\n", c.name, out.c_str(),
            c.out.c_str());
    good = false;
  }
  bool same_log = run.lines->len == c.log.size();
  for (guint i = 0; i < run.lines->len; i++) {
    const char *line = static_cast<const char *>(run.lines->pdata[i]);
    if (answer_in(line)) {
      fprintf(stderr, "FAIL %s: the answer went into the system log\n", c.name);
      good = false;
    }
    if (strstr(line, kMarker.c_str())) {
      fprintf(stderr, "FAIL %s: what was written after the call went into the system log\n",
              c.name);
      good = false;
    }
    same_log =
        same_log && devlog_line_is(line, c.log[i].pri, kIdent.c_str(), pid, c.log[i].text.c_str());
  }
  if (!same_log) {
    fprintf(stderr, "FAIL %s: want on /dev/log:\n", c.name);
    for (const LogLine &l : c.log)
      fprintf(stderr, "  <%d>... %s[%d]: %s\n", l.pri, kIdent.c_str(), (int)pid, l.text.c_str());
    good = false;
  }
  return good;
}

}  // namespace
}  // namespace qvcgi_test

int main() {
  using namespace qvcgi_test;
  setvbuf(stdout, nullptr, _IONBF, 0);  // in order with the failures on stderr
  int sock = devlog_open();
  int bad = 0;
  for (const Case &c : kCases) {
    // qemu-user is handed the program's binary open on the lowest free
    // descriptor, so the program itself never sees 0 closed: a cross build,
    // or QVCGI_TEST_EMULATED for the programs of QVCGI_TEST_PROGRAMS.
#ifdef QVCGI_UNDER_EMULATOR
    const bool emulated = true;
#else
    const bool emulated = getenv("QVCGI_TEST_EMULATED") != nullptr;
#endif
    if (emulated && c.closed == 0) {
      printf("SKIP: %s (under an emulator, which takes descriptor 0 itself)\n", c.name);
      continue;
    }
    int out = -1;
    pid_t pid = start(c, &out);
    DevlogRun run = {};
    if (pid < 0) {
      perror("starting the program");
      return 1;
    }
    bool good = devlog_collect(sock, pid, out, &run) == 0 && check(c, pid, run);
    printf("%s: %s\n", good ? "PASS" : "FAIL", c.name);
    bad |= !good;
    devlog_run_clear(&run);
  }
  return bad;
}
