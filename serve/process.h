/* SPDX-License-Identifier: MIT */
// A program started as the leader of a process group of its own (setsid),
// so that stopping it stops everything it started; stopped, and waited
// for, when the holder goes out of scope (a failed assertion included).
// Should the test itself die first (killed on a timeout), a small watcher
// in a session of its own stops the whole group.
#ifndef QVCGI_SERVERS_PROCESS_H
#define QVCGI_SERVERS_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qvcgi_servers {

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::vector<std::string> env;   // added to the caller's environment
  std::string output;             // standard output (and error) go here, appended
  std::string errors;             // if set, standard error goes here instead
  std::string input = "/dev/null";
  // Runs in the child just before exec (drop rights, umask); false: exit 126.
  std::function<bool()> before_exec;
};

class ProcessGroup {
 public:
  explicit ProcessGroup(const Command &command);
  ~ProcessGroup() { stop(); }
  ProcessGroup(const ProcessGroup &) = delete;
  ProcessGroup &operator=(const ProcessGroup &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The leader has not exited.
  bool alive();
  // Waits at most `seconds` for the leader to exit by itself; its status
  // (exit code, or 128 + signal), -1 on a timeout.
  int wait_exit(double seconds);
  // SIGTERM to the whole group, SIGKILL after a grace time; returns once
  // the leader is reaped and no member of the group is left (bounded).
  void stop();
  // The live members of the group (the leader's workers too).
  std::vector<pid_t> members() const;

 private:
  void watch();

  pid_t pid_ = -1;
  pid_t watcher_ = -1;
  int watch_fd_ = -1;  // closed without a word: the test has died
  int status_ = -1;
  bool reaped_ = false;
};

// Runs a command to its end, at most `seconds`; its status, -1 on a timeout
// (it is then stopped).
int run(const Command &command, double seconds);

// Sleeps in small steps until `ready` says so or `seconds` have passed.
bool wait_until(const std::function<bool()> &ready, double seconds);

}  // namespace qvcgi_servers

#endif
