/* SPDX-License-Identifier: MIT */
// One web server on 127.0.0.1 serving CGI programs from a private directory,
// configured from the demo templates in examples/servers/: started on a
// free port, waited for, and stopped with its whole process group (and the
// directory removed) when the Server goes out of scope. What differs from
// one server to another is its kind's (kind.h, kinds/NAME.cc).
#ifndef QVCGI_SERVERS_SERVER_H
#define QVCGI_SERVERS_SERVER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kind.h"
#include "process.h"

namespace qvcgi_servers {

// The servers every end-to-end check runs under (examples/servers/list).
std::vector<std::string> server_names();
// The body limit of every configuration, in bytes.
constexpr long kBodyLimit = QVCGI_BODY_LIMIT;
// The rest of their resource budget: programs at once, the seconds a
// program may run in all, the seconds a silent client is waited for.
constexpr int kProgramsAtOnce = QVCGI_PROGRAMS_AT_ONCE;
constexpr int kRunSeconds = QVCGI_RUN_SECONDS;
constexpr int kIdleSeconds = QVCGI_IDLE_SECONDS;
// The host names (and addresses) they answer to, separated by blanks.
constexpr char kHostNames[] = QVCGI_HOST_NAMES;
// The CGI variables the library reads (@LIBRARY_VARIABLES@; their list is in
// cmake/deployment.cmake): all that the real-accounts launcher passes on to
// the program, and sudo keeps.
constexpr char kLibraryVariables[] = QVCGI_LIBRARY_VARIABLES;

struct ServerConfig {
  std::string name;  // a kind: one of server_names(), or "apache-itk" (real accounts)
  // lighttpd: the demo logins (lighttpd-logins.conf.in): ?as=USER runs the
  // program as USER of users.passwd, for a client logged in as USER.
  bool logins = false;
  std::string conf_template;                 // replaces the server's own template
  std::vector<std::string> launcher;         // words before the server's command
  std::map<std::string, std::string> words;  // more @NAME@ values
  // In a private network namespace: any answer shows the server is up.
  bool private_net = false;
  // Who runs the server (its workers, fcgiwrap) and so the programs, when
  // started as root; empty: Server::kCgiUser and kCgiGroup.
  std::string user, group;
  // Files rendered from templates before the server starts (a launcher, a
  // sudoers drop-in): the template, the path under dir(), the mode.
  struct Rendered {
    std::string from, to;
    unsigned mode;
  };
  std::vector<Rendered> rendered;
};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // The private directory, and what is served from it.
  const std::string &dir() const { return dir_; }
  std::string cgi_dir() const { return dir_ + "/cgi"; }
  void add_program(const std::string &name, const std::string &path);
  void add_file(const std::string &name, const std::string &path);
  void add_script(const std::string &name, const std::string &text);
  void add_library(const std::string &path);  // symbolic links followed
  // BusyBox: the body-limit launcher in front of every program.
  std::string body_limit_launcher() const { return dir_ + "/qvcgi-body-limit"; }

  // More @NAME@ values, known only once the directory is prepared.
  void set_words(std::map<std::string, std::string> words) { config_.words = std::move(words); }

  // False with error() and the logs when it did not come up.
  bool start();
  const std::string &error() const { return error_; }
  bool alive();
  void stop();

  int port() const { return port_; }
  // The base URL; another host name than 127.0.0.1 is for a client that
  // maps it there (a browser's --host-resolver-rules).
  std::string url(const std::string &host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }
  // The demo users' logins ("user:password"), random for each run; only
  // their hashes reach the disk (users.htpasswd, mode 0600).
  std::string login(const std::string &user) const;
  const std::map<std::string, std::string> &passwords() const { return passwords_; }
  // nginx: fcgiwrap's socket.
  std::string fcgi_socket() const { return dir_ + "/fcgiwrap/fcgiwrap.sock"; }
  // The server's process group, and the one of the helper it needs beside
  // it (nginx: fcgiwrap), if any.
  ProcessGroup *main() { return main_.get(); }
  ProcessGroup *helper() { return helper_.get(); }
  // The tails of the servers' logs, for a failed test.
  std::string logs() const;

  // Who runs the programs when the servers start as root.
  static const char kCgiUser[];
  static const char kCgiGroup[];

  // For its kind, while it starts: its configuration and user, a template
  // rendered (a name in examples/servers/, or a path) with the @NAME@
  // values so far and appended to `to`, one more value, a helper process
  // kept and stopped with the server.
  const ServerConfig &config() const { return config_; }
  const char *user() const { return config_.user.empty() ? kCgiUser : config_.user.c_str(); }
  const char *group() const { return config_.group.empty() ? kCgiGroup : config_.group.c_str(); }
  bool render(const std::string &name, const std::string &to, std::string *why);
  void add_word(const std::string &name, const std::string &value) { words_[name] = value; }
  ProcessGroup *keep_helper(std::unique_ptr<ProcessGroup> helper) {
    helper_ = std::move(helper);
    return helper_.get();
  }

 private:
  bool launch(std::string *why);
  bool make_logins(std::string *why);
  bool up();

  ServerConfig config_;
  const Kind *kind_;
  std::string dir_;
  std::string error_;
  std::string ready_token_;
  int port_ = 0;
  std::map<std::string, std::string> words_;
  std::map<std::string, std::string> passwords_;
  std::unique_ptr<ProcessGroup> helper_;
  std::unique_ptr<ProcessGroup> main_;
};

// The demo users (users.passwd): name and uid, root left out.
std::vector<std::pair<std::string, unsigned>> demo_users();
// A fresh random password, and its SHA-512 crypt hash ("" on failure).
std::string random_password();
std::string crypt_hash(const std::string &password);
// The text of a file, "" if unreadable; a file written whole.
std::string slurp(const std::string &path);
bool write_text(const std::string &path, const std::string &text, unsigned mode);
// Removes a directory tree.
void remove_tree(const std::string &path);
// A fresh directory (mode 0700) under TMPDIR, removed with all in it.
class TempTree {
 public:
  explicit TempTree(const std::string &prefix);
  ~TempTree() {
    if (!path.empty()) remove_tree(path);
  }
  TempTree(const TempTree &) = delete;
  TempTree &operator=(const TempTree &) = delete;
  std::string path;
};
// A port on 127.0.0.1 that nothing listened on a moment ago (bind to 0).
int free_port();

}  // namespace qvcgi_servers

#endif
