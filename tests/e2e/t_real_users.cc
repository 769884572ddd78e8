// Access levels end to end with real system accounts and no wrappers:
// Apache prefork + mpm-itk (examples/servers/apache2-real-users.conf.in)
// runs each request's program as the account that logged in with HTTP
// Basic. Needs root: it runs in private mount, network and PID namespaces,
// with private copies of /etc/passwd, group, shadow and gshadow
// bind-mounted over the machine's, which are never written. As another user
// it says so and exits 77 (a skip); under CI=true that is a failure.
#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>

#include "fixture.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::Command;
using qvcgi_servers::fetch;
using qvcgi_servers::slurp;

const char *const kAccounts[] = {"qv-www", "qv-admin", "qv-operator", "qv-viewer", "qv-outsider"};
const char *const kLogins[] = {"qv-admin", "qv-operator", "qv-viewer", "qv-outsider"};
const char *const kFiles[] = {"passwd", "group", "shadow", "gshadow"};

std::string itk_module() {
  // The module tools/deps.sh test unpacks (without switching the machine's
  // own Apache to it), else the installed package's.
  const char *unpacked = "/var/cache/qvcgijson/mpm-itk/usr/lib/apache2/modules/mpm_itk.so";
  return exists(unpacked) ? unpacked : "/usr/lib/apache2/modules/mpm_itk.so";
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
      bool free = !getgrgid(try_base);
      for (unsigned i = 0; i < 5; ++i) free = free && !getpwuid(try_base + i);
      if (free) {
        base_ = try_base;
        break;
      }
    }
    if (!base_) {
      *why = "no free range of uids";
      return false;
    }
    for (const char *name :
         {"qv-www", "qv-admin", "qv-operator", "qv-viewer", "qv-outsider", "qv-users"})
      if (getpwnam(name) || getgrnam(name)) {
        *why = std::string("the name ") + name + " is taken on this machine";
        return false;
      }
    bool ok = run({"groupadd", "-P", root, "-g", std::to_string(base_), "qv-users"});
    for (unsigned i = 0; ok && i < 5; ++i)
      ok = run({"useradd", "-P", root, "-u", std::to_string(base_ + i), "-g", "qv-users", "-M",
                "-d", "/nonexistent", "-s", "/usr/sbin/nologin", kAccounts[i]});
    // Debian has an "operator" group already; admin and viewer are added.
    for (const char *g : {"admin", "operator", "viewer"})
      if (ok && slurp(root + "/etc/group").find(std::string("\n") + g + ":") == std::string::npos)
        ok = run({"groupadd", "-P", root, g});
    ok = ok && run({"usermod", "-P", root, "-a", "-G", "admin", "qv-admin"}) &&
         run({"usermod", "-P", root, "-a", "-G", "operator", "qv-operator"}) &&
         run({"usermod", "-P", root, "-a", "-G", "viewer", "qv-viewer"});
    for (const char *f : kFiles)
      ok = ok && mount((root + "/etc/" + f).c_str(), (std::string("/etc/") + f).c_str(), nullptr,
                       MS_BIND, nullptr) == 0;
    if (!ok) *why = "making the accounts failed: " + slurp(log_);
    return ok;
  }
  static void unmount() {
    for (const char *f : kFiles) umount2((std::string("/etc/") + f).c_str(), MNT_DETACH);
  }
  static bool set_up(std::string *why) {
    qvcgi_servers::ServerConfig config;
    config.name = "apache-itk";
    config.private_net = true;
    server_ = std::make_unique<Server>(config);
    log_ = server_->dir() + "/log/accounts.log";
    if (!make_accounts(why) || !run({"ip", "link", "set", "lo", "up"})) return false;
    std::string m = marks(*server_);
    mkdir(m.c_str(), 01777);
    chmod(m.c_str(), 01777);
    // Another build of the example may stand in (the fully static musl one).
    const char *program = getenv("QVCGI_REAL_USERS_PROGRAM");
    server_->add_program("device_api.cgi", program && *program ? program : QVCGI_EXAMPLE);
    server_->add_library(QVCGI_LIBRARY);
    server_->add_library(QVCGI_LOG_LIBRARY);
    // Who runs: the kernel's effective and real uid, the groups, the login;
    // and a file of its own in marks, to tell whether it ran at all (each
    // account's own: no one may open another's file in a sticky directory).
    server_->add_script("whoami.cgi",
                        "#!/bin/sh\n: >\"" + m +
                            "/ran.$(id -u).$$\"\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                            "echo \"$(id -u) $(id -ru) $(id -Gn | tr ' ' ,) $REMOTE_USER\"\n");
    // Random passwords, in memory; the file holds hashes, readable by the
    // accounts' group (mpm-itk checks the password after switching).
    std::string hashes, users;
    for (const char *login : kLogins) {
      passwords_[login] = qvcgi_servers::random_password();
      hashes += std::string(login) + ":" + qvcgi_servers::crypt_hash(passwords_[login]) + "\n";
      users += (users.empty() ? "" : "|") + std::string(login);
    }
    std::string file = server_->dir() + "/users.htpasswd";
    const group *g = getgrnam("qv-users");
    if (!g || !qvcgi_servers::write_text(file, hashes, 0640) ||
        chown(file.c_str(), 0, g->gr_gid) != 0) {
      *why = "cannot write the logins";
      return false;
    }
    config.words = {{"ITK", itk_module()},
                    {"SERVER_USER", "qv-www"},
                    {"GROUP", "qv-users"},
                    {"UID_MIN", std::to_string(base_)},
                    {"UID_MAX", std::to_string(base_ + 4)},
                    {"GID", std::to_string(base_)},
                    {"USERS", users}};
    server_->set_words(config.words);
    if (!server_->start()) {
      *why = server_->error();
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
  static bool ready_;
};
std::unique_ptr<Server> RealUsers::server_;
std::map<std::string, std::string> RealUsers::passwords_;
std::string RealUsers::log_, RealUsers::why_;
unsigned RealUsers::base_ = 0;
bool RealUsers::ready_ = false;

// "euid ruid groups REMOTE_USER" of whoami.cgi
struct Who {
  unsigned euid = 0, ruid = 0;
  std::string groups, user;
};
Who who(const std::string &answer) {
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
    Who w = who(reply.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(w.euid, uid_of(user));
    EXPECT_EQ(w.ruid, uid_of(user));
    EXPECT_EQ(w.user, user);
    EXPECT_NE(w.groups.find(std::string(",") + group + ","), std::string::npos) << w.groups;
  }
  Who outsider = who(ask(login("qv-outsider"), "whoami.cgi").body);
  for (const char *g : {",admin,", ",operator,", ",viewer,"})
    EXPECT_EQ(outsider.groups.find(g), std::string::npos) << outsider.groups;
}

// Two logins on one kept-alive connection: the child that switched to the
// first account cannot switch again, so mpm-itk closes the connection rather
// than serve the second as the first.
TEST_F(RealUsers, TwoLoginsOnOneConnection) {
  Request first, second;
  first.url = second.url = server_->url() + "/whoami.cgi";
  first.login = login("qv-operator");
  second.login = login("qv-viewer");
  std::vector<Reply> replies = qvcgi_servers::fetch_all({first, second});
  Who a = who(replies[0].body), b = who(replies[1].body);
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

// A login written oddly is still the account that authenticated, or none.
TEST_F(RealUsers, OddlyWrittenLoginsRunAsTheirAccount) {
  std::string credentials = qvcgi_servers::base64(login("qv-viewer"));
  for (const char *scheme : {"basic", "BASIC", "bAsIc"}) {
    SCOPED_TRACE(scheme);
    Reply reply =
        ask("", "whoami.cgi", "", {std::string("Authorization: ") + scheme + " " + credentials});
    Who w = who(reply.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(w.euid, uid_of("qv-viewer")) << reply.body;
    EXPECT_EQ(w.user, "qv-viewer");
  }
}

// Refused logins: 401 from the server, and no program runs.
TEST_F(RealUsers, RefusedLoginsRunNothing) {
  std::string viewer = "Authorization: Basic " + qvcgi_servers::base64(login("qv-viewer"));
  const struct {
    const char *name;
    std::string login;
    std::vector<std::string> headers;
  } denied[] = {
      {"no login", "", {}},
      {"a wrong password", login("qv-operator") + "x", {}},
      {"a claim for another account", "qv-admin:" + passwords_["qv-viewer"], {}},
      {"a claim for root", "root:" + passwords_["qv-admin"], {}},
      {"a claim for a system account", "daemon:" + passwords_["qv-admin"], {}},
      {"the server's own account", "qv-www:" + passwords_["qv-admin"], {}},
      // No account can be read from these, though the password is right.
      {"two identical Authorization headers", "", {viewer, viewer}},
      {"a scheme the configuration cannot read",
       "",
       {"Authorization: Basic\t" + qvcgi_servers::base64(login("qv-viewer"))}},
  };
  for (const auto &d : denied)
    for (const char *program : {"whoami.cgi", "device_api.cgi"}) {
      SCOPED_TRACE(std::string(d.name) + ": " + program);
      forget_runs();
      Reply reply = ask(d.login, program, R"({"method":"getConfig","apiVersion":"2"})", d.headers);
      EXPECT_EQ(reply.status, 401) << reply.body.substr(0, 200);
      EXPECT_FALSE(any_ran()) << "answered, but the program ran";
    }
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
