// SPDX-License-Identifier: MIT
// A sandbox for testing qvcgi-runas as root without touching the machine:
// this process moves into a private mount namespace (with its own /dev/log
// if asked), gets a tmpfs that allows setuid programs, private copies of
// /etc/passwd and /etc/group bind-mounted over the machine's (accounts made
// by groupadd -P and useradd -P), and the configuration's directory in
// memory (a tmpfs over it, or an overlay over its nearest existing parent).
// Everything goes with the namespace when the process ends.
#ifndef QVCGI_TESTS_RUNAS_SANDBOX_H
#define QVCGI_TESTS_RUNAS_SANDBOX_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvcgi_runas_test {

class Sandbox {
 public:
  Sandbox() = default;
  ~Sandbox();  // unmounts and removes the tmpfs's directory
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  // Enters the namespace and makes it all; false with *why when that
  // failed. Not root: says so and exits 77 (a skip), 1 under CI=true.
  // With private_log, /dev is a tmpfs holding null, zero, urandom and a
  // log socket of this process's (log_socket()).
  bool open(const std::string &config_path, bool private_log, std::string *why);
  int log_socket() const { return log_; }
  // The tmpfs, root's, mode 0755: setuid programs work there.
  const std::string &dir() const { return dir_; }

  // The first of `count` uids and gids no account or group of the machine
  // uses, or 0.
  static unsigned free_ids(unsigned count);
  // groupadd -P / useradd -P in the private copies (visible at once).
  bool add_group(const std::string &name, unsigned gid);
  // The account `name` with primary group `group` and the supplementary
  // `groups`; `shared_uid` allows a uid another account has (useradd -o).
  bool add_user(const std::string &name, unsigned uid, const std::string &group,
                const std::vector<std::string> &groups = {}, bool shared_uid = false);

  // A file with the given text, mode and owner (the directories above it
  // are made, root's, 0755).
  static bool write(const std::string &path, const std::string &text, mode_t mode, uid_t uid = 0,
                    gid_t gid = 0);
  // A setuid-root copy of `program` that only the group `group` may start:
  // root:group, mode 4750.
  static bool install_setuid(const std::string &program, const std::string &to, gid_t group);
  // What the account tools said, for a failure's message.
  std::string tool_log() const;

 private:
  bool run(const std::vector<std::string> &argv);
  std::string dir_, root_;
  int log_ = -1;
};

// A program started as an account, with exactly `env`, `input` on its
// standard input (left in the pipe for it), and its standard output and
// the log's datagrams collected until it ends.
struct Start {
  std::vector<std::string> argv, env;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string cwd = "/", input;
  bool fd3_open = false;       // starts with descriptor 3 open (on /dev/null)
  bool alarm_ignored = false;  // starts with SIGALRM ignored and blocked
  mode_t umask = 022;
};
struct Started {
  int status = -1;  // as from waitpid()
  pid_t pid = 0;
  std::string out;                 // its standard output
  std::vector<std::string> lines;  // the datagrams on log_socket
  size_t input_left = 0;           // bytes of `input` it did not read
};
Started start(const Start &s, int log_socket);

}  // namespace qvcgi_runas_test

#endif
