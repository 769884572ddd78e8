// SPDX-License-Identifier: MIT
// Access levels end to end with real system accounts and no wrappers: each
// request's program runs as the account that logged in with HTTP Basic.
// Under Apache prefork + mpm-itk (examples/servers/apache2-real-users.conf.in,
// e2e_real_users) the server switches to it; under lighttpd, nginx +
// fcgiwrap and BusyBox httpd (the *-real-users templates, with the lines of
// runas/conf/) the server's one account runs the program through a
// launcher: qvcgi-runas installed setuid (e2e_runas_SERVER), or sudo
// (e2e_real_users_SERVER: real-users-sudo.sh.in, real-users.sudoers.in).
// QVCGI_REAL_USERS_SERVER names the server, QVCGI_REAL_USERS_VIA the
// launcher (runas or sudo); the rows are the same for all. Needs root: it
// runs in private mount, network and PID namespaces, with private copies of
// /etc/passwd, group, shadow, gshadow and /etc/sudoers.d bind-mounted over
// the machine's and /etc/qvcgijson in a private overlay of /etc, which are
// never written. As another user it says so and exits 77 (a skip); under
// CI=true that is a failure.
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "devlog.h"
#include "fixture.h"
#include "sandbox.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::Command;
using qvcgi_servers::fetch;
using qvcgi_servers::slurp;

// qv-www is the server's own account (its own group, qv-www); qv-guest has
// a login but is not in the API's group (qv-api), which the four others
// are; qv-lookalike's only group is qv-api2, a name that holds the API's.
const char *const kAccounts[] = {"qv-www",      "qv-admin", "qv-operator", "qv-viewer",
                                 "qv-outsider", "qv-guest", "qv-lookalike"};
// The primary group of each, in the same order.
const char *const kPrimaryGroups[] = {"qv-www",   "qv-users", "qv-users", "qv-users",
                                      "qv-users", "qv-users", "qv-api2"};
const char *const kGroups[] = {"qv-users", "qv-api", "qv-www", "qv-api2"};
const unsigned kAccountCount = sizeof kAccounts / sizeof kAccounts[0];
const char *const kLogins[] = {"qv-admin", "qv-operator", "qv-viewer", "qv-outsider"};
// Names the server's password file holds too, though no program may ever
// run as them: the server authenticates them, the launcher and sudo (or
// mpm-itk's allow-list) must not let them through.
const std::string kLongName = "qv-" + std::string(40, 'l');
const std::string kUtf8Name =
    "qv-v\xc3\xaf"
    "ewer";
const std::string kClaimants[] = {"root",         "daemon",  "qv-www", "qv-guest",
                                  "qv-lookalike", kLongName, kUtf8Name};
const char *const kFiles[] = {"passwd", "group", "shadow", "gshadow", "sudoers.d"};

// The server under test: "apache-itk", or one that runs programs through a
// launcher.
std::string server_kind() {
  const char *name = getenv("QVCGI_REAL_USERS_SERVER");
  return name && *name ? name : "apache-itk";
}
bool via_launcher() {
  return server_kind() != "apache-itk";
}
// The launcher: "sudo" (real-users-sudo.sh.in) or "runas" (qvcgi-runas).
std::string launcher_kind() {
  const char *name = getenv("QVCGI_REAL_USERS_VIA");
  return name && *name ? name : "sudo";
}
bool via_sudo() {
  return via_launcher() && launcher_kind() == "sudo";
}
bool via_runas() {
  return via_launcher() && launcher_kind() == "runas";
}

std::string itk_module() {
  // The module tools/deps.sh test unpacks (without switching the machine's
  // own Apache to it), else the installed package's.
  const char *unpacked = "/var/cache/qvcgijson/mpm-itk/usr/lib/apache2/modules/mpm_itk.so";
  return exists(unpacked) ? unpacked : "/usr/lib/apache2/modules/mpm_itk.so";
}

// The program under test: the example, or another build of it that stands
// in (the fully static musl one, tools/run-cross-tests musl).
std::string example() {
  const char *program = getenv("QVCGI_REAL_USERS_PROGRAM");
  return program && *program ? program : QVCGI_EXAMPLE;
}

class RealUsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready_ = set_up(&why_); }
  static void TearDownTestSuite() {
    server_.reset();
    unmount();
  }
  void SetUp() override { ASSERT_TRUE(ready_) << why_; }
  void TearDown() override {
    if (HasFailure() && server_) std::cerr << server_->logs();
  }

  static bool run(std::vector<std::string> argv) {
    Command c;
    c.argv = std::move(argv);
    c.output = log_;
    return qvcgi_servers::run(c, 60) == 0;
  }
  // Accounts made by the system's own tools in copies of the account files
  // (useradd -P), bind-mounted over the machine's in this namespace only.
  static bool make_accounts(std::string *why) {
    std::string root = server_->dir() + "/root";
    for (const char *d : {"", "/etc", "/etc/default"}) mkdir((root + d).c_str(), 0755);
    for (const char *f : {"passwd", "group", "shadow", "gshadow", "login.defs", "default/useradd"})
      if (!run({"cp", "-p", std::string("/etc/") + f, root + "/etc/" + f}) &&
          std::string(f) != "default/useradd") {
        *why = std::string("cannot copy /etc/") + f;
        return false;
      }
    // One range of uids (LimitUIDRange) that no account of the machine uses,
    // and free names.
    for (unsigned try_base : {59000u, 58000u, 57000u, 56000u}) {
      bool free = true;
      for (unsigned i = 0; i < sizeof kGroups / sizeof kGroups[0]; ++i)
        free = free && !getgrgid(try_base + i);
      for (unsigned i = 0; i < kAccountCount; ++i) free = free && !getpwuid(try_base + i);
      if (free) {
        base_ = try_base;
        break;
      }
    }
    if (!base_) {
      *why = "no free range of uids";
      return false;
    }
    std::vector<const char *> names(std::begin(kAccounts), std::end(kAccounts));
    names.insert(names.end(), std::begin(kGroups), std::end(kGroups));
    for (const char *name : names)
      if (getpwnam(name) || getgrnam(name)) {
        *why = std::string("the name ") + name + " is taken on this machine";
        return false;
      }
    bool ok = true;
    for (unsigned i = 0; ok && i < sizeof kGroups / sizeof kGroups[0]; ++i)
      ok = run({"groupadd", "-P", root, "-g", std::to_string(base_ + i), kGroups[i]});
    for (unsigned i = 0; ok && i < kAccountCount; ++i)
      ok = run({"useradd", "-P", root, "-u", std::to_string(base_ + i), "-g", kPrimaryGroups[i],
                "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", kAccounts[i]});
    // Debian has an "operator" group already; admin and viewer are added.
    for (const char *g : {"admin", "operator", "viewer"})
      if (ok && slurp(root + "/etc/group").find(std::string("\n") + g + ":") == std::string::npos)
        ok = run({"groupadd", "-P", root, g});
    ok = ok && run({"usermod", "-P", root, "-a", "-G", "admin", "qv-admin"}) &&
         run({"usermod", "-P", root, "-a", "-G", "operator", "qv-operator"}) &&
         run({"usermod", "-P", root, "-a", "-G", "viewer", "qv-viewer"});
    for (const char *login : kLogins)
      ok = ok && run({"usermod", "-P", root, "-a", "-G", "qv-api", login});
    // sudo reads the drop-ins of a private /etc/sudoers.d: the machine's,
    // and the one the server renders there as it starts.
    if (ok && via_sudo() && !(exists("/usr/bin/sudo") && exists("/etc/sudoers.d"))) {
      *why = "sudo is not installed (tools/deps.sh test installs it)";
      return false;
    }
    if (via_sudo()) ok = ok && run({"cp", "-a", "/etc/sudoers.d", root + "/etc/"});
    // qvcgi-runas reads its configuration at the path built in, under /etc:
    // a private overlay of /etc, writable here alone.
    if (ok && via_runas()) {
      std::string upper = root + "/overlay/upper", work = root + "/overlay/work";
      for (const std::string &d : {root + "/overlay", upper, work}) mkdir(d.c_str(), 0755);
      std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
      ok = mount("qvcgi-etc", "/etc", "overlay", 0, options.c_str()) == 0;
      if (!ok) *why = std::string("cannot overlay /etc: ") + strerror(errno);
      overlaid_ = ok;
    }
    for (const char *f : kFiles)
      if (via_sudo() || std::string(f) != "sudoers.d")
        ok = ok && mount((root + "/etc/" + f).c_str(), (std::string("/etc/") + f).c_str(), nullptr,
                         MS_BIND, nullptr) == 0;
    if (!ok && why->empty()) *why = "making the accounts failed: " + slurp(log_);
    return ok;
  }
  static void unmount() {
    for (const char *f : kFiles) umount2((std::string("/etc/") + f).c_str(), MNT_DETACH);
    if (overlaid_) umount2("/etc", MNT_DETACH);
    overlaid_ = false;
  }
  // The lines syslog got since the last call, waiting up to `ms` for one.
  // Read all along: a sender blocks while the socket's queue (10 lines) is
  // full.
  static void read_log() {
    for (;;) {
      char buffer[2048];
      ssize_t n = recv(log_socket_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      std::lock_guard<std::mutex> hold(log_mutex_);
      syslog_.emplace_back(buffer, static_cast<size_t>(n));
    }
  }
  static std::vector<std::string> log_lines(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(log_mutex_);
        std::vector<std::string> lines;
        if (!syslog_.empty() || std::chrono::steady_clock::now() >= until) {
          lines.swap(syslog_);
          return lines;
        }
      }
      usleep(10000);
    }
  }
  // Waits until no line has come for 300 ms (at most 5 s) and drops what
  // came: a refusal of an earlier test is logged once its body is drained,
  // which may be after its client stopped waiting.
  static void drain_log() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!log_lines(300).empty() && std::chrono::steady_clock::now() < give_up) {
    }
  }
  // The server under test; `sudo_launcher` replaces the sudo launcher (and
  // then no sudoers drop-in is rendered).
  static qvcgi_servers::ServerConfig config_for(const std::string &sudo_launcher = "") {
    qvcgi_servers::ServerConfig config;
    config.name = server_kind();
    config.private_net = true;
    if (!via_launcher()) return config;
    config.user = config.group = "qv-www";
    // The server's lines for the launcher are the ones a deployment
    // installs (runas/conf/), rendered with the launcher under test.
    const std::string lines = QVCGI_SOURCE_DIR "/runas/conf/" + server_kind();
    if (server_kind() == "busybox") {
      config.conf_template = lines + "-httpd.conf.in";
    } else {
      config.conf_template = server_kind() + "-real-users.conf.in";
      config.rendered.push_back({lines + ".conf.in", "qvcgi-launcher.conf", 0644});
    }
    if (via_sudo()) {
      config.rendered.push_back({sudo_launcher.empty() ? "real-users-sudo.sh.in" : sudo_launcher,
                                 "real-users-sudo", 0755});
      if (sudo_launcher.empty())
        config.rendered.push_back({"real-users.sudoers.in", "root/etc/sudoers.d/qvcgijson", 0440});
    }
    return config;
  }
  static bool set_up(std::string *why) {
    server_ = std::make_unique<Server>(config_for());
    log_ = server_->dir() + "/log/accounts.log";
    if (!make_accounts(why) || !run({"ip", "link", "set", "lo", "up"})) return false;
    // qvcgi-runas's log: a private /dev whose /dev/log this test reads
    // (the machine's, if it has one, sees nothing), read all along.
    if (via_runas()) {
      log_socket_ = devlog_open();
      std::thread(read_log).detach();
    }
    return prepare(server_.get(), why) && (!via_runas() || write_runas_conf("", why));
  }
  // qvcgi-runas's path: a setuid copy, as a deployment installs it.
  static std::string runas(const Server &server) { return server.dir() + "/qvcgi-runas"; }
  // The programs qvcgi-runas and sudo may run: the main server's.
  static std::vector<std::string> programs() {
    std::vector<std::string> list;
    for (const char *name : {"device_api.cgi", "whoami.cgi", "env.cgi"})
      list.push_back(server_->cgi_dir() + "/" + name);
    return list;
  }
  // qvcgi-runas's configuration at the path built in: the example
  // (runas/conf/runas.conf.example) with this test's values in its lines,
  // so that every line of the example is one the launcher takes.
  static bool write_runas_conf(const std::string &unauthenticated, std::string *why) {
    std::istringstream example(slurp(QVCGI_SOURCE_DIR "/runas/conf/runas.conf.example"));
    std::string text;
    std::map<std::string, int> seen;
    for (std::string line; std::getline(example, line);) {
      std::string key = line.substr(0, line.find(' '));
      if (key == "#unauthenticated") key = "unauthenticated";  // an optional line
      if (++seen[key] > 1 && (key == "program" || key == "host")) continue;
      if (key == "server") {
        line = "server qv-www";
      } else if (key == "group") {
        line = "group qv-api";
      } else if (key == "unauthenticated") {
        if (!unauthenticated.empty()) line = "unauthenticated " + unauthenticated;
      } else if (key == "program") {
        line.clear();
        for (const std::string &p : programs())
          line += (line.empty() ? "" : "\n") + ("program " + p);
      } else if (key == "host") {
        line = "host 127.0.0.1";
      } else if (key == "timeout") {
        // As it is: far longer than a request here.
      } else if (!line.empty() && line[0] != '#') {
        *why = "a line of runas.conf.example this test does not know: " + line;
        return false;
      }
      text += line + "\n";
    }
    for (const char *key : {"server", "group", "unauthenticated", "program", "host", "timeout"})
      if (!seen[key]) {
        *why = std::string("runas.conf.example has no ") + key + " line";
        return false;
      }
    std::string path = QVCGI_RUNAS_CONF, dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0755);
    if (!qvcgi_servers::write_text(path, text, 0644)) {
      *why = "cannot write " + path;
      return false;
    }
    return true;
  }
  // The programs, the logins and the words of a server, which it starts;
  // without a login the sudo launcher runs its programs as `unauthenticated`
  // (empty: nothing runs). `direct`: no launcher, the programs run as the
  // server's own account (for what the hop costs).
  static bool prepare(Server *server, std::string *why, const std::string &unauthenticated = "",
                      bool direct = false) {
    // Made before the accounts were: theirs now.
    if (via_launcher())
      for (const char *sub : {"/log", "/tmp"})
        if (!run({"chown", "qv-www:qv-www", server->dir() + sub})) {
          *why = "cannot hand the logs to qv-www";
          return false;
        }
    std::string m = marks(*server);
    mkdir(m.c_str(), 01777);
    chmod(m.c_str(), 01777);
    server->add_library(QVCGI_LIBRARY);
    server->add_library(QVCGI_LOG_LIBRARY);
    if (via_launcher()) {
      // sudo and qvcgi-runas pass no LD_LIBRARY_PATH: the program they run
      // says where the libraries are (an installed library needs none of
      // this).
      std::string lib = server->dir() + "/lib";
      qvcgi_servers::write_text(lib + "/device_api", slurp(example()), 0755);
      std::string script = "#!/bin/sh\nLD_LIBRARY_PATH=" + lib + " exec " + lib + "/device_api\n";
      server->add_script("device_api.cgi", script);
      // BusyBox runs what cgi-bin/ holds itself, without an interpreter.
      mkdir((server->cgi_dir() + "/cgi-bin").c_str(), 0755);
      server->add_script("cgi-bin/device_api", script);
    } else {
      server->add_program("device_api.cgi", example());
    }
    if (via_runas()) {
      // Installed as a deployment must: 4750 root:the server's group.
      const group *www_group = getgrnam("qv-www");
      if (!www_group || !qvcgi_runas_test::Sandbox::install_setuid(QVCGI_RUNAS, runas(*server),
                                                                   www_group->gr_gid)) {
        *why = "cannot install qvcgi-runas setuid";
        return false;
      }
    }
    // A program beside the others that the sudoers rule does not list.
    server->add_script("unlisted.cgi", "#!/bin/sh\n: >\"" + marks(*server) +
                                           "/ran.$(id -u).$$\"\nprintf 'Content-Type: "
                                           "text/plain\\r\\n\\r\\nran\\n'\n");
    // The environment the program gets, by name.
    server->add_script("env.cgi",
                       "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                       "env | sed 's/=.*//' | sort | tr '\\n' ' '\n");
    // Who runs: the kernel's effective and real uid, the groups, the login
    // (sudo passes no REMOTE_USER: then the account's name);
    // and a file of its own in marks, to tell whether it ran at all (each
    // account's own: no one may open another's file in a sticky directory).
    const std::string whoami =
        "#!/bin/sh\n: >\"" + m +
        "/ran.$(id -u).$$\"\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
        "echo \"$(id -u) $(id -ru) $(id -Gn | tr ' ' ,) ${REMOTE_USER:-$(id -un)}\"\n";
    server->add_script("whoami.cgi", whoami);
    if (via_launcher()) server->add_script("cgi-bin/whoami", whoami);
    // Random passwords, in memory; the file holds hashes.
    std::string hashes, users, busybox_logins;
    std::vector<std::string> names(std::begin(kLogins), std::end(kLogins));
    names.insert(names.end(), std::begin(kClaimants), std::end(kClaimants));
    for (const std::string &name : names) {
      if (passwords_[name].empty()) passwords_[name] = qvcgi_servers::random_password();
      std::string hash = qvcgi_servers::crypt_hash(passwords_[name]);
      hashes += name + ":" + hash + "\n";
      busybox_logins += "/:" + name + ":" + hash + "\n";
    }
    for (const char *login : kLogins) users += (users.empty() ? "" : "|") + std::string(login);
    // mpm-itk checks the password after switching, as the account: readable
    // by their group. The servers that keep their account read it as that.
    std::string file = server->dir() + "/users.htpasswd";
    const group *g = getgrnam(via_launcher() ? "qv-www" : "qv-users");
    const passwd *www = getpwnam("qv-www");
    if (!g || !www || !qvcgi_servers::write_text(file, hashes, via_launcher() ? 0600 : 0640) ||
        chown(file.c_str(), via_launcher() ? www->pw_uid : 0, g->gr_gid) != 0) {
      *why = "cannot write the logins";
      return false;
    }
    std::string cgi = server->cgi_dir(), listed;
    for (const std::string &p : programs()) listed += (listed.empty() ? "" : ", ") + p;
    // What the server runs in place of each program.
    std::string sudo = server->dir() + "/real-users-sudo", launcher;
    if (direct && server_kind() == "busybox")
      launcher = "/bin/false";  // unused: the program in cgi-bin/ runs without one
    else if (direct)
      launcher = server_kind() == "nginx" ? "$document_root$fastcgi_script_name" : "";
    else if (via_runas())
      launcher = runas(*server);
    else
      launcher = server_kind() == "busybox" ? server->body_limit_launcher() : sudo;
    server->set_words({{"ITK", itk_module()},
                       {"SERVER_USER", "qv-www"},
                       {"GROUP", via_launcher() ? "qv-api" : "qv-users"},
                       {"UID_MIN", std::to_string(base_)},
                       {"UID_MAX", std::to_string(base_ + 4)},
                       {"GID", std::to_string(base_)},
                       {"USERS", users},
                       {"UNAUTHENTICATED", unauthenticated},
                       {"PROGRAMS", listed},
                       {"LAUNCHER", launcher},
                       {"LOGINS_FILE", file},
                       {"THEN_RUN", sudo},
                       {"LOGINS", busybox_logins}});
    if (!server->start()) {
      *why = server->error();
      return false;
    }
    return true;
  }

  static Reply ask(const std::string &login, const std::string &program,
                   const std::string &body = "", std::vector<std::string> headers = {}) {
    Request r;
    r.url = server_->url() + "/" + program;
    r.login = login;
    r.headers = std::move(headers);
    if (!body.empty()) {
      r.body = body;
      r.headers.push_back("Content-Type: application/json");
    }
    return fetch(r);
  }
  static std::string login(const std::string &user) { return user + ":" + passwords_[user]; }
  static unsigned uid_of(const std::string &user) {
    const passwd *pw = getpwnam(user.c_str());
    return pw ? pw->pw_uid : 0;
  }
  static bool any_ran() {
    bool ran = false;
    if (DIR *d = opendir(marks(*server_).c_str())) {
      while (dirent *e = readdir(d)) ran = ran || strncmp(e->d_name, "ran.", 4) == 0;
      closedir(d);
    }
    return ran;
  }
  static void forget_runs() {
    if (DIR *d = opendir(marks(*server_).c_str())) {
      while (dirent *e = readdir(d))
        if (strncmp(e->d_name, "ran.", 4) == 0) remove((marks(*server_) + "/" + e->d_name).c_str());
      closedir(d);
    }
  }

  static std::unique_ptr<Server> server_;
  static std::map<std::string, std::string> passwords_;
  static std::string log_, why_;
  static unsigned base_;
  static bool ready_, overlaid_;
  static int log_socket_;
  static std::vector<std::string> syslog_;
  static std::mutex log_mutex_;
};
std::unique_ptr<Server> RealUsers::server_;
std::map<std::string, std::string> RealUsers::passwords_;
std::string RealUsers::log_, RealUsers::why_;
unsigned RealUsers::base_ = 0;
bool RealUsers::ready_ = false;
bool RealUsers::overlaid_ = false;
int RealUsers::log_socket_ = -1;
std::vector<std::string> RealUsers::syslog_;
std::mutex RealUsers::log_mutex_;

// "euid ruid groups REMOTE_USER" of whoami.cgi
struct Who {
  unsigned euid = 0, ruid = 0;
  std::string groups, user;
};
Who who_of(const std::string &answer) {
  Who w;
  char groups[512] = "", user[128] = "";
  sscanf(answer.c_str(), "%u %u %511s %127s", &w.euid, &w.ruid, groups, user);
  w.groups = std::string(",") + groups + ",";
  w.user = user;
  return w;
}

TEST_F(RealUsers, EachAccountRunsAsItself) {
  const std::pair<const char *, const char *> accounts[] = {{"qv-admin", "admin"},
                                                            {"qv-operator", "operator"},
                                                            {"qv-viewer", "viewer"},
                                                            {"qv-outsider", "qv-users"}};
  for (const auto &[user, group] : accounts) {
    SCOPED_TRACE(user);
    Reply reply = ask(login(user), "whoami.cgi");
    Who w = who_of(reply.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(w.euid, uid_of(user));
    EXPECT_EQ(w.ruid, uid_of(user));
    EXPECT_EQ(w.user, user);
    EXPECT_NE(w.groups.find(std::string(",") + group + ","), std::string::npos) << w.groups;
  }
  Who outsider = who_of(ask(login("qv-outsider"), "whoami.cgi").body);
  for (const char *g : {",admin,", ",operator,", ",viewer,"})
    EXPECT_EQ(outsider.groups.find(g), std::string::npos) << outsider.groups;
}

// Two logins on one kept-alive connection: each runs as its own account.
// (The child that switched to the first account cannot switch again, so
// mpm-itk closes the connection rather than serve the second as the first;
// through sudo every request is a fresh hop.)
TEST_F(RealUsers, TwoLoginsOnOneConnection) {
  Request first, second;
  first.url = second.url = server_->url() + "/whoami.cgi";
  first.login = login("qv-operator");
  second.login = login("qv-viewer");
  std::vector<Reply> replies = qvcgi_servers::fetch_all({first, second});
  Who a = who_of(replies[0].body), b = who_of(replies[1].body);
  EXPECT_EQ(a.euid, uid_of("qv-operator"));
  EXPECT_EQ(a.user, "qv-operator");
  if (replies[1].status != 0) {
    EXPECT_EQ(b.euid, uid_of("qv-viewer")) << replies[1].body;
    EXPECT_EQ(b.user, "qv-viewer");
  }
}

struct LevelRow {
  const char *user, *body, *expect;
};
const LevelRow kLevels[] = {
    {"qv-admin", R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}})",
     R"("data": {"hostname": "lab-7"})"},
    {"qv-admin", R"({"method":"reboot","apiVersion":"2"})", R"("data": {"rebooting": true})"},
    {"qv-operator", R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}})",
     R"("data": {"hostname": "lab-7"})"},
    {"qv-operator", R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"-lab"}})",
     R"("code": 1000)"},
    {"qv-viewer", R"({"method":"getConfig","apiVersion":"2"})",
     R"("data": {"hostname": "qv-device")"},
    {"qv-viewer", R"({"method":"setHostname","apiVersion":"1","params":{"hostname":"lab-7"}})",
     R"("code": 2001)"},
    {"qv-outsider", R"({"method":"getStatus","apiVersion":"2"})",
     R"("data": {"hostname": "qv-device")"},
    {"qv-outsider", R"({"method":"getConfig","apiVersion":"2"})", R"("code": 2001)"},
};

TEST_F(RealUsers, EachAccountGetsItsLevel) {
  for (const LevelRow &row : kLevels) {
    SCOPED_TRACE(std::string(row.user) + " " + row.body);
    Reply reply = ask(login(row.user), "device_api.cgi", row.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(row.expect), std::string::npos) << reply.body;
  }
}

// A login written oddly is still the account that authenticated, or none:
// 401 or 400 (nothing runs), or 200 run as `as` and as no one else. mpm-itk's
// configuration reads what mod_auth_basic reads, or refuses: `itk` is its
// status.
TEST_F(RealUsers, OddlyWrittenLoginsRunAsTheirAccount) {
  auto basic = [](const std::string &scheme, const std::string &login) {
    return "Authorization: " + scheme + qvcgi_servers::base64(login);
  };
  std::string viewer = login("qv-viewer"), wrong_admin = login("qv-admin") + "x";
  const struct {
    const char *name;
    std::vector<std::string> headers;
    const char *as;
    long itk;
  } rows[] = {
      {"scheme basic", {basic("basic ", viewer)}, "qv-viewer", 200},
      {"scheme BASIC", {basic("BASIC ", viewer)}, "qv-viewer", 200},
      {"scheme bAsIc", {basic("bAsIc ", viewer)}, "qv-viewer", 200},
      {"two spaces", {basic("Basic  ", viewer)}, "qv-viewer", 200},
      {"a tab", {basic("Basic\t", viewer)}, "qv-viewer", 401},
      {"two identical headers",
       {basic("Basic ", viewer), basic("Basic ", viewer)},
       "qv-viewer",
       401},
      {"the viewer, then the admin's wrong password",
       {basic("Basic ", viewer), basic("Basic ", wrong_admin)},
       "qv-viewer",
       401},
      {"the admin's wrong password, then the viewer",
       {basic("Basic ", wrong_admin), basic("Basic ", viewer)},
       "qv-viewer",
       401},
  };
  for (const auto &row : rows)
    for (const char *program : {"whoami.cgi", "device_api.cgi"}) {
      SCOPED_TRACE(std::string(row.name) + ": " + program);
      forget_runs();
      bool who = std::string(program) == "whoami.cgi";
      Reply reply =
          ask("", program, who ? "" : R"({"method":"getConfig","apiVersion":"2"})", row.headers);
      if (!via_launcher()) {
        EXPECT_EQ(reply.status, row.itk) << reply.body.substr(0, 200);
      }
      if (reply.status == 200 && who) {
        Who w = who_of(reply.body);
        EXPECT_EQ(w.euid, uid_of(row.as)) << reply.body;
        EXPECT_EQ(w.ruid, uid_of(row.as)) << reply.body;
      } else if (reply.status == 200) {
        // The viewer's level: getConfig is served.
        EXPECT_NE(reply.body.find(R"("data": {"hostname": "qv-device")"), std::string::npos)
            << reply.body;
      } else {
        // (nginx answers 400 to a repeated Authorization header)
        EXPECT_TRUE(reply.status == 401 || reply.status == 400)
            << reply.status << " " << reply.body.substr(0, 200);
        EXPECT_FALSE(any_ran()) << "refused, but the program ran";
      }
    }
}

// Refused logins: 401 from the server, or 403 from the launcher for a
// name the server authenticated but that is no account of the API; either
// way no program runs.
TEST_F(RealUsers, RefusedLoginsRunNothing) {
  const struct {
    const char *name;
    std::string login;
  } denied[] = {
      {"no login", ""},
      {"a wrong password", login("qv-operator") + "x"},
      {"a claim for another account", "qv-admin:" + passwords_["qv-viewer"]},
      {"a claim for root", "root:" + passwords_["qv-admin"]},
      {"a claim for a system account", "daemon:" + passwords_["qv-admin"]},
      {"a claim for the server's own account", "qv-www:" + passwords_["qv-admin"]},
      // The server's password file holds these: its authentication passes.
      {"root, authenticated", login("root")},
      {"a system account, authenticated", login("daemon")},
      {"the server's own account, authenticated", login("qv-www")},
      {"an account outside the API's group, authenticated", login("qv-guest")},
      {"an account in a group whose name holds the API's, authenticated", login("qv-lookalike")},
      {"a name of 43 characters, authenticated", login(kLongName)},
      {"a UTF-8 name, authenticated", login(kUtf8Name)},
  };
  for (const auto &d : denied)
    for (const char *program : {"whoami.cgi", "device_api.cgi"}) {
      SCOPED_TRACE(std::string(d.name) + ": " + program);
      forget_runs();
      Reply reply = ask(d.login, program, R"({"method":"getConfig","apiVersion":"2"})");
      EXPECT_TRUE(reply.status == 401 || (via_launcher() && reply.status == 403))
          << reply.status << " " << reply.body.substr(0, 200);
      EXPECT_FALSE(any_ran()) << "answered, but the program ran";
    }
}

// Each name of `env` (env.cgi) is one the library reads, or one the launcher
// or the shell sets itself.
void expect_only_the_librarys(const std::string &env) {
  const std::string allowed = std::string(" ") + qvcgi_servers::kLibraryVariables +
                              (via_sudo() ? " HOME LOGNAME USER SHELL PATH MAIL TERM SUDO_COMMAND "
                                            "SUDO_USER SUDO_UID SUDO_GID"
                                          : " PATH") +
                              " PWD SHLVL _ ";
  std::istringstream names(env);
  for (std::string name; names >> name;)
    EXPECT_NE(allowed.find(" " + name + " "), std::string::npos) << name << " reached the program";
}

// The program gets the CGI variables the library reads and what the
// launcher sets itself, nothing the client or the server added.
TEST_F(RealUsers, ProgramGetsOnlyTheLibrarysVariables) {
  if (!via_launcher()) GTEST_SKIP() << "Apache hands the program its whole CGI environment";
  Reply reply = ask(
      login("qv-viewer"), "env.cgi", "{}",
      {"Origin: http://127.0.0.1", "Sec-Fetch-Site: same-origin", "X-Injected: 1", "Cookie: a=b"});
  ASSERT_EQ(reply.status, 200) << reply.body;
  expect_only_the_librarys(reply.body);
  // nginx's included lines name each variable: every one the library reads
  // (but HTTPS, over plain HTTP) must reach it.
  std::string expected = "REQUEST_METHOD CONTENT_LENGTH HTTP_HOST HTTP_ORIGIN";
  if (server_kind() == "nginx") expected = qvcgi_servers::kLibraryVariables;
  std::istringstream names(expected);
  for (std::string name; names >> name;) {
    if (name == "HTTPS") continue;
    EXPECT_NE((" " + reply.body).find(" " + name + " "), std::string::npos)
        << name << " did not reach the program: " << reply.body;
  }
}

// sudo is the gate whatever the launcher does: the server's account may run
// the listed programs as members of the API's group, and nothing else.
TEST_F(RealUsers, SudoersRuleAllowsOnlyTheProgramsAsMembers) {
  if (!via_sudo()) GTEST_SKIP() << "no sudo under mpm-itk";
  std::string dropin = "/etc/sudoers.d/qvcgijson";
  struct stat st;
  ASSERT_EQ(stat(dropin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(run({"visudo", "-c", "-q", "-f", dropin})) << slurp(log_);
  EXPECT_TRUE(run({"visudo", "-c", "-q"})) << slurp(log_);
  std::string program = server_->cgi_dir() + "/whoami.cgi";
  const struct {
    const char *name;
    std::vector<std::string> argv;
    bool allowed;
  } rows[] = {
      {"a member", {"-u", "qv-viewer", "--", program}, true},
      {"root", {"-u", "root", "--", program}, false},
      {"root by default", {"--", program}, false},
      {"uid 0", {"-u", "#0", "--", program}, false},
      {"a system account", {"-u", "daemon", "--", program}, false},
      {"outside the group", {"-u", "qv-guest", "--", program}, false},
      {"the server's own account", {"-u", "qv-www", "--", program}, false},
      {"a group of its own", {"-u", "qv-viewer", "-g", "root", "--", program}, false},
      {"a shell", {"-u", "qv-viewer", "--", "/bin/sh", "-c", "id"}, false},
      {"another program", {"-u", "qv-viewer", "--", "/usr/bin/id"}, false},
      {"a variable of its own", {"-u", "qv-viewer", "--", "LD_PRELOAD=/x.so", program}, false},
      {"the environment kept", {"-E", "-u", "qv-viewer", "--", program}, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    forget_runs();
    Command c;
    c.argv = {"sudo", "-n"};
    c.argv.insert(c.argv.end(), row.argv.begin(), row.argv.end());
    c.output = server_->dir() + "/log/sudo.out";
    remove(c.output.c_str());
    c.before_exec = [] {
      const passwd *pw = getpwnam("qv-www");
      return pw && setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
    };
    EXPECT_EQ(qvcgi_servers::run(c, 30) == 0, row.allowed) << slurp(c.output);
    EXPECT_EQ(any_ran(), row.allowed) << slurp(c.output);
  }
}

// Only the programs the sudoers rule lists run, for any login.
TEST_F(RealUsers, UnlistedProgramsNeverRun) {
  if (!via_launcher()) GTEST_SKIP() << "no launcher under mpm-itk";
  for (const char *user : {"qv-viewer", "qv-admin"}) {
    SCOPED_TRACE(user);
    forget_runs();
    Reply unlisted = ask(login(user), "unlisted.cgi");
    EXPECT_NE(unlisted.status, 200) << unlisted.body;
    EXPECT_FALSE(any_ran()) << "a program the rule does not list ran";
    EXPECT_EQ(ask(login(user), "missing.cgi").status, 404);
  }
}

// What the server runs in place of the program.
std::string launcher_of(const Server &server) {
  return via_runas() ? server.dir() + "/qvcgi-runas" : server.dir() + "/real-users-sudo";
}

// The launcher alone, as the server runs it (as the server's account, with
// the REMOTE_USER the server set): its output for `program`.
std::string run_launcher(const std::string &launcher, const std::string &program,
                         const std::optional<std::string> &remote_user,
                         const std::string &injected) {
  Command c;
  // A value the shell must pass on as it is, never run.
  c.argv = {"env", "-i", "REQUEST_METHOD=POST", "CONTENT_LENGTH=0", "HTTP_HOST=127.0.0.1",
            // and two the program must not get
            "SERVER_SOFTWARE=qv", "HTTP_COOKIE=a=b",
            "HTTP_ORIGIN=$(: >" + injected + ")`: >" + injected + "`'\"; : >" + injected};
  if (remote_user) c.argv.push_back("REMOTE_USER=" + *remote_user);
  c.argv.insert(c.argv.end(), {launcher, program});
  c.output = launcher + ".out";
  remove(c.output.c_str());
  c.before_exec = [] {
    const passwd *pw = getpwnam("qv-www");
    return pw && setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
  };
  // (qvcgi-runas exits 1 after a refusal it answered)
  int status = qvcgi_servers::run(c, 30);
  std::string out = slurp(c.output);
  return status == 0 || out.rfind("Status: ", 0) == 0
             ? out
             : "exit " + std::to_string(status) + ": " + out;
}
std::string body_of(const std::string &answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}
bool is_403(const std::string &answer) {
  return answer.rfind("Status: 403 ", 0) == 0;
}

// Names no server would pass as well.
TEST_F(RealUsers, LauncherRunsOnlyPlainMembersOfTheGroup) {
  if (!via_launcher()) GTEST_SKIP() << "no launcher under mpm-itk";
  const struct {
    const char *name;
    std::optional<std::string> remote_user;
    const char *runs_as;  // null: 403, nothing runs
  } rows[] = {
      {"a member", "qv-viewer", "qv-viewer"},
      {"no login, and no account for that", std::nullopt, nullptr},
      {"an empty login: the same", "", nullptr},
      {"root", "root", nullptr},
      {"uid 0 by number", "#0", nullptr},
      {"an option", "-u", nullptr},
      {"a second word", "qv-viewer root", nullptr},
      {"a command after it", "qv-viewer;id", nullptr},
      {"a line after it", "qv-viewer\nroot", nullptr},
      {"upper case", "QV-VIEWER", nullptr},
      {"33 characters", "q" + std::string(32, 'v'), nullptr},
      {"no such account", "qv-nobody", nullptr},
      {"the server's own account", "qv-www", nullptr},
      {"outside the group", "qv-guest", nullptr},
      {"only in a group whose name holds the group's", "qv-lookalike", nullptr},
      {"a system account", "daemon", nullptr},
  };
  std::string injected = marks(*server_) + "/injected";
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    forget_runs();
    std::string out = run_launcher(launcher_of(*server_), server_->cgi_dir() + "/whoami.cgi",
                                   row.remote_user, injected);
    EXPECT_FALSE(exists(injected)) << "the launcher ran a header's text";
    if (!row.runs_as) {
      EXPECT_TRUE(is_403(out)) << out;
      EXPECT_FALSE(any_ran()) << out;
      continue;
    }
    Who w = who_of(body_of(out));
    EXPECT_EQ(w.euid, uid_of(row.runs_as)) << out;
    EXPECT_EQ(w.ruid, uid_of(row.runs_as)) << out;
  }
  // Nor a program the configuration does not list, with a login or without.
  for (const auto &user : {std::optional<std::string>(), std::optional<std::string>("qv-viewer")}) {
    SCOPED_TRACE("unlisted.cgi, as " + user.value_or("(no login)"));
    forget_runs();
    std::string out =
        run_launcher(launcher_of(*server_), server_->cgi_dir() + "/unlisted.cgi", user, injected);
    EXPECT_FALSE(any_ran()) << out;
  }
}

// Root and the server's own account put in the API's group by mistake: still
// 403, and nothing runs (sudo's rule alone would run them).
TEST_F(RealUsers, RootAndTheServerInTheGroupAreRefused) {
  if (!via_launcher()) GTEST_SKIP() << "no launcher under mpm-itk";
  const std::string before = slurp("/etc/group");
  std::string after;
  std::istringstream lines(before);
  for (std::string line; std::getline(lines, line); after += line + "\n")
    if (line.rfind("qv-api:", 0) == 0)
      line += (line.back() == ':' ? "" : ",") + std::string("root,qv-www");
  // Written in place: /etc/group is a bind mount of the private copy.
  ASSERT_TRUE(qvcgi_servers::write_text("/etc/group", after, 0644));
  for (const char *name : {"root", "qv-www"}) {
    SCOPED_TRACE(name);
    forget_runs();
    std::string out = run_launcher(launcher_of(*server_), server_->cgi_dir() + "/whoami.cgi", name,
                                   marks(*server_) + "/injected");
    EXPECT_TRUE(is_403(out)) << out;
    EXPECT_FALSE(any_ran()) << out;
    Reply reply = ask(login(name), "whoami.cgi");
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_FALSE(any_ran()) << reply.body;
  }
  EXPECT_TRUE(qvcgi_servers::write_text("/etc/group", before, 0644));
}

// Configured with an unauthenticated account, a request without a login
// runs as that account, with only the library's variables; a login still
// runs as its own.
TEST_F(RealUsers, LauncherRunsNoLoginAsTheUnauthenticatedAccount) {
  if (!via_launcher()) GTEST_SKIP() << "no launcher under mpm-itk";
  // sudo's launcher rendered for another server; qvcgi-runas's one
  // configuration rewritten for this test. The programs are the main
  // server's either way.
  std::unique_ptr<Server> other;
  std::string why, launcher = launcher_of(*server_);
  if (via_sudo()) {
    other = std::make_unique<Server>(config_for("real-users-sudo.sh.in"));
    ASSERT_TRUE(prepare(other.get(), &why, "qv-outsider")) << why;
    launcher = launcher_of(*other);
  } else {
    ASSERT_TRUE(write_runas_conf("qv-outsider", &why)) << why;
  }
  std::string injected = marks(*server_) + "/injected";
  for (const auto &[remote_user, runs_as] :
       {std::pair<std::optional<std::string>, const char *>{std::nullopt, "qv-outsider"},
        {"", "qv-outsider"},
        {"qv-viewer", "qv-viewer"}}) {
    SCOPED_TRACE(remote_user.value_or("(none)"));
    std::string out =
        run_launcher(launcher, server_->cgi_dir() + "/whoami.cgi", remote_user, injected);
    Who w = who_of(body_of(out));
    EXPECT_EQ(w.euid, uid_of(runs_as)) << out;
    EXPECT_EQ(w.ruid, uid_of(runs_as)) << out;
  }
  std::string env = run_launcher(launcher, server_->cgi_dir() + "/env.cgi", std::nullopt, injected);
  EXPECT_NE(env.find("REQUEST_METHOD"), std::string::npos) << env;
  expect_only_the_librarys(body_of(env));
  if (via_runas()) {
    EXPECT_TRUE(write_runas_conf("", &why)) << why;
  }
}

// nginx fills $remote_user from any Authorization header, checked or not: in
// /open/, which wants no login, REMOTE_USER is emptied, so a login no one
// checked never runs as its account (no unauthenticated account here: 403).
TEST_F(RealUsers, NoLoginLocationTakesNoUncheckedLogin) {
  if (!via_launcher() || server_kind() != "nginx") GTEST_SKIP() << "nginx's trap";
  for (const std::string &claim :
       {std::string("qv-admin:wrong"), login("qv-admin"), std::string()}) {
    SCOPED_TRACE(claim);
    forget_runs();
    Reply reply = ask(claim, "open/whoami.cgi");
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_FALSE(any_ran()) << reply.body;
  }
}

// BusyBox runs a file of cgi-bin/ without the .cgi suffix itself, past the
// interpreter line: started as the recipe says (with -u, the launcher
// setuid), as the server's own account, never as root.
TEST_F(RealUsers, BusyboxRunsNothingAsRoot) {
  if (!via_launcher() || server_kind() != "busybox") GTEST_SKIP() << "BusyBox's trap";
  forget_runs();
  Reply reply = ask(login("qv-viewer"), "cgi-bin/whoami");
  bool ran_as_root = false;
  if (DIR *d = opendir(marks(*server_).c_str())) {
    while (dirent *e = readdir(d))
      ran_as_root = ran_as_root || strncmp(e->d_name, "ran.0.", 6) == 0;
    closedir(d);
  }
  EXPECT_FALSE(ran_as_root) << reply.body;
  if (reply.status == 200) {
    EXPECT_EQ(who_of(reply.body).euid, uid_of("qv-www")) << reply.body;
  }
}

// qvcgi-runas writes a line to the system log for each refusal, naming the
// reason, and none for a request it lets through.
TEST_F(RealUsers, RunasLogsRefusalsOnly) {
  if (!via_runas()) GTEST_SKIP() << "qvcgi-runas's";
  drain_log();
  Reply reply =
      ask(login("qv-viewer"), "device_api.cgi", R"({"method":"getStatus","apiVersion":"2"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(ask(login("qv-admin"), "whoami.cgi").status, 200);
  // (a line would arrive before the answer; a moment more for a late one)
  std::vector<std::string> lines = log_lines(100);
  EXPECT_TRUE(lines.empty()) << lines.size() << " lines, the first: " << lines[0];
  EXPECT_EQ(ask(login("qv-guest"), "whoami.cgi").status, 403);
  lines = log_lines(2000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" qvcgi-runas["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("qv-guest"), std::string::npos) << lines[0];
}

// What the hop costs: one request at a time through the server, with the
// launcher and without (sudo: the same launcher ending in the program
// instead of sudo; qvcgi-runas: the server running the program itself), in
// interleaved rounds; the medians and their ratio are printed (a
// measurement, not a check of time). QVCGI_MEASURE=ROUNDS.
TEST_F(RealUsers, CostOfTheHop) {
  if (!via_launcher()) GTEST_SKIP() << "no launcher under mpm-itk";
  const char *measure = getenv("QVCGI_MEASURE");
  if (!measure) GTEST_SKIP() << "a measurement: QVCGI_MEASURE=ROUNDS";
  const int rounds = std::max(10, std::min(2000, atoi(measure)));
  std::unique_ptr<Server> direct;
  std::string why, direct_program = "device_api.cgi";
  if (via_sudo()) {
    const std::string hop = R"(exec env -i "$@" sudo -n -u "$user" -- "$program")";
    std::string text = slurp(QVCGI_SOURCE_DIR "/examples/servers/real-users-sudo.sh.in");
    ASSERT_NE(text.find(hop), std::string::npos);
    text.replace(text.find(hop), hop.size(), R"(exec env -i "$@" "$program")");
    std::string without = server_->dir() + "/tmp/without-sudo.sh.in";
    ASSERT_TRUE(qvcgi_servers::write_text(without, text, 0644));
    direct = std::make_unique<Server>(config_for(without));
    ASSERT_TRUE(prepare(direct.get(), &why)) << why;
  } else {
    direct = std::make_unique<Server>(config_for());
    ASSERT_TRUE(prepare(direct.get(), &why, "", true)) << why;
    if (server_kind() == "busybox") direct_program = "cgi-bin/device_api";
  }
  const std::string body = R"({"method":"getStatus","apiVersion":"2"})";
  auto once = [&](const Server &s, double *ms) {
    Request r;
    r.url = s.url() + "/" + (&s == direct.get() ? direct_program : "device_api.cgi");
    r.login = login("qv-viewer");
    r.body = body;
    r.headers = {"Content-Type: application/json"};
    auto start = std::chrono::steady_clock::now();
    Reply reply = fetch(r);
    *ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return reply.status == 200 &&
           reply.body.find(R"("data": {"hostname": "qv-device")") != std::string::npos;
  };
  std::vector<double> with_hop, without_hop;
  double ms = 0;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(once(*server_, &ms) && once(*direct, &ms));
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first, so neither always follows the other.
    bool first = i % 2 == 0;
    ASSERT_TRUE(once(first ? *server_ : *direct, &ms));
    (first ? with_hop : without_hop).push_back(ms);
    ASSERT_TRUE(once(first ? *direct : *server_, &ms));
    (first ? without_hop : with_hop).push_back(ms);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double a = median(with_hop), b = median(without_hop);
  std::cout << launcher_kind() << " hop under " << server_kind() << ": " << rounds
            << " interleaved rounds, median " << a << " ms with, " << b << " ms without, ratio "
            << a / b << ", the hop " << a - b << " ms\n";
  RecordProperty("ratio", std::to_string(a / b));
}

// Last: the machine's account files were never touched.
TEST_F(RealUsers, ZzMachineAccountFilesUntouched) {
  unmount();
  EXPECT_EQ(getpwnam("qv-admin"), nullptr);
  EXPECT_EQ(getgrnam("qv-users"), nullptr);
}

}  // namespace
}  // namespace qvcgi_e2e

int main(int argc, char **argv) {
  if (geteuid() != 0) {
    std::cout
        << "e2e_real_users needs root (namespaces, bind mounts over /etc, switching users).\n";
    const char *ci = getenv("CI");
    return ci && std::string(ci) == "true" ? 1 : 77;
  }
  if (!getenv("QVCGI_REAL_USERS_INSIDE")) {
    // Nothing mounted inside may reach the machine's mounts. Inside a chroot
    // (a fresh CI root), / is no mount point and cannot be made private;
    // there it is enough that no mount is shared with another namespace.
    std::string propagation = "private";
    qvcgi_servers::Command is_mount;
    is_mount.argv = {"mountpoint", "-q", "/"};
    if (qvcgi_servers::run(is_mount, 10) != 0) {
      if (qvcgi_servers::slurp("/proc/self/mountinfo").find(" shared:") != std::string::npos) {
        std::cout << "/ is no mount point and mounts are shared: the bind mounts could leak out\n";
        return 1;
      }
      propagation = "unchanged";
    }
    char self[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    setenv("QVCGI_REAL_USERS_INSIDE", "1", 1);
    // Everything started inside dies with the PID namespace.
    std::vector<std::string> args = {"unshare",       "--mount",   "--net",
                                     "--pid",         "--fork",    "--mount-proc",
                                     "--propagation", propagation, self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char *> c;
    for (std::string &a : args) c.push_back(a.data());
    c.push_back(nullptr);
    execvp("unshare", c.data());
    perror("unshare");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
