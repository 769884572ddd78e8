// SPDX-License-Identifier: MIT
// qvcgi-runas's checks as a table: each row a request and its answer, the
// one line in the system log and no run of the program, or the program run
// as the account with exactly its groups and the library's variables. The
// launcher is the one built (or QVCGI_RUNAS_PROGRAM: another build with the
// same configuration path); a setuid-root copy (4750 root:rs-www) is started
// as the server account rs-www, and the launcher itself as root (the root
// mode). Needs root: in a sandbox (sandbox.h), never touching the machine's
// files; as another user it exits 77 (a skip), under CI=true 1.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace qvcgi_runas_test {
namespace {

// Starts the built launcher from outside and judges it by what comes back. main calls set_up
// first, which makes the accounts, the directories and copies of one small program; then rows()
// describes the requests, and check() writes each row's configuration, starts the launcher with
// the row's arguments, ids and environment, and compares exit status, output, log lines and the
// marks directory. Two more tests start it without the table, for the timeout and the cost. The
// sandbox, its directory and the id range are shared and filled once by set_up, so nothing that
// uses a path or an account may run before it.
Sandbox box;
std::string D;  // the sandbox's directory
// The first of eight consecutive ids that set_up asks for. Groups take base to base + 4 and users
// base to base + 6, so the same number can be one account's uid and another group's gid.
unsigned base;

const std::string kConf = QVCGI_RUNAS_CONF;
// The launcher under test: the build's, or another build of it with the
// same configuration path (the fully static musl one).
std::string runas() {
  // Set but empty counts as unset, so the build's own launcher is then tested.
  const char *other = getenv("QVCGI_RUNAS_PROGRAM");
  return other && *other ? other : QVCGI_RUNAS;
}
// Its size is used twice: check sends it as CONTENT_LENGTH and expects the program to report the
// same count. These 39 bytes must give "body 39", which shows that the launcher left the input for
// the program.
const std::string kBody = R"({"method":"getConfig","apiVersion":"2"})";

// Decides in check which copy is started and with which uid, gid and groups. For kRoot check sets
// no ids at all.
enum class Caller {
  kServer,      // the setuid copy, started as rs-www
  kRoot,        // the build's copy, started as root
  kOther,       // the setuid copy, started as rs-bob (given rs-www's group to start it)
  kServerPlain  // the build's copy (no setuid bit), started as rs-www
};
// The state set_up_conf puts the configuration in before the start. The two kDir values change
// only the directory's mode and leave a good file in it, so the directory alone decides: 0777 must
// be refused, 01777 accepted.
enum class Conf { kPlain, kGroupWritable, kNotRoots, kSymlink, kMissing, kDirOpen, kDirSticky };

// The defaults describe a request that succeeds: rs-alice, a member of the group, runs show.cgi. A
// row therefore names only how it departs from that. The methods below return a changed copy, so
// they chain in one expression and leave the row they are called on as it was.
struct Row {
  std::string name;
  int status = 0;                                      // 0: the program runs
  std::string logged;                                  // part of the refusal's log line
  std::optional<Caller> caller;                        // unset: as the server, and again as root
  std::vector<std::string> args = {"@/cgi/show.cgi"};  // @: the sandbox's directory
  std::optional<std::string> user = std::string("rs-alice");  // REMOTE_USER
  // An entry with '=' replaces the default of that name; a bare name such as "HTTP_HOST" only
  // takes the default away.
  std::vector<std::string> env;                               // more variables for the launcher
  std::vector<std::string> passed;    // ... of which these reach the program
  std::vector<std::string> again;     // ... and these after them, a name given twice
  // conf_drop works on the base text only, so dropping("server") with adding("server rs-none")
  // leaves just the added server line.
  std::string conf_extra, conf_drop;  // lines added, a key's line left out
  Conf conf = Conf::kPlain;
  std::string cwd = "/";
  // Descriptor 3 is open when the launcher starts. The program must say "fd3 closed" whether this
  // is set or not.
  bool fd3 = false;
  bool alarm_ignored = false;             // the server's SIGALRM ignored and blocked
  std::string alarm = "alarm 0 default";  // what the program says of its alarm
  std::string ran_as = "rs-alice";        // the account it then runs as
  std::string runs = "@/cgi/show.cgi";    // ... and the path it runs

  // Fixes the caller, which also takes the row out of RootMode. A row fixed to kRoot is checked
  // once, from SetuidMode, in spite of that test's name.
  Row by(Caller c) const {
    Row r = *this;
    r.caller = c;
    return r;
  }
  // Also expects the program to run under the first argument. Where the two differ, running() has
  // to come later in the chain: with_args({"show.cgi"}) sets runs to "show.cgi", and
  // running("rs-alice") puts the full path back. With no arguments the default path stays.
  Row with_args(std::vector<std::string> a) const {
    Row r = *this;
    r.args = a;
    r.runs = a.empty() ? r.runs : a[0];
    return r;
  }
  Row as(std::optional<std::string> u) const {
    Row r = *this;
    r.user = u;
    return r;
  }
  // Unless reaches is true, the program must not see the variable, since check compares the whole
  // environment. HTTP_HOST is the exception: check expects it in the program in either case.
  Row with_env(std::string e, bool reaches = false) const {
    Row r = *this;
    r.env.push_back(e);
    if (reaches) r.passed.push_back(e);
    return r;
  }
  // Kept apart from env because check lets an env entry replace the earlier one of its name, and
  // the point here is that both arrive.
  Row twice(std::string e) const {
    Row r = *this;
    r.again.push_back(e);
    return r;
  }
  Row with_alarm_ignored() const {
    Row r = *this;
    r.alarm_ignored = true;
    return r;
  }
  // Matched as a whole line of the program's output, so the seconds left and the state of SIGALRM
  // must both be right.
  Row alarm_left(std::string a) const {
    Row r = *this;
    r.alarm = a;
    return r;
  }
  Row with_conf(Conf c) const {
    Row r = *this;
    r.conf = c;
    return r;
  }
  // Calls add up in order. The line may hold a NUL byte, as one row's does, because it stays a
  // std::string throughout.
  Row adding(std::string line) const {
    Row r = *this;
    r.conf_extra += line + "\n";
    return r;
  }
  // Holds one key: a second call replaces the first.
  Row dropping(std::string key) const {
    Row r = *this;
    r.conf_drop = key;
    return r;
  }
  Row in(std::string dir) const {
    Row r = *this;
    r.cwd = dir;
    return r;
  }
  // Sets both the account and the path, so leaving the path out resets it to show.cgi's, whatever
  // with_args put there.
  Row running(std::string account, std::string path = "@/cgi/show.cgi") const {
    Row r = *this;
    r.ran_as = account;
    r.runs = path;
    return r;
  }
  Row with_fd3() const {
    Row r = *this;
    r.fd3 = true;
    return r;
  }
};

// The status must not be 0, since check takes 0 for a row whose program runs. logged need only be
// a part of the log line.
Row refused(std::string name, int status, std::string logged) {
  Row r;
  r.name = name;
  r.status = status;
  r.logged = logged;
  return r;
}
Row runs(std::string name) {
  Row r;
  r.name = name;
  return r;
}

// A function and not a constant, because many rows build strings from D, which is empty until
// set_up has run. Rows do not depend on their order: check rewrites the configuration and clears
// the marks for each. A row without by() is checked twice, once in each mode.
std::vector<Row> rows() {
  const std::string long_name = "rs-" + std::string(30, 'a');  // 33 characters
  return {
      runs("a member of the group, as itself"),
      runs("the library's variables set, and only those")
          .with_env("HTTPS=on", true)
          .with_env("REQUEST_SCHEME=https", true)
          .with_env("HTTP_SEC_FETCH_SITE=same-origin", true),
      runs("descriptor 3 open at the start: closed in the program").with_fd3(),
      runs("a relative name, against the working directory")
          .with_args({"show.cgi"})
          .in(D + "/cgi")
          .running("rs-alice"),
      runs("a symlink into the list: the resolved path runs")
          .with_args({"@/cgi/alias.cgi"})
          .running("rs-alice"),
      runs("no argument: QVCGI_PROGRAM")
          .with_args({})
          .with_env("QVCGI_PROGRAM=" + D + "/cgi/show.cgi"),
      runs("no login: the unauthenticated account").as(std::nullopt).running("rs-anon"),
      runs("an empty login: the unauthenticated account").as(std::string("")).running("rs-anon"),
      runs("a sticky directory of root's above the program").with_args({"@/sticky/show.cgi"}),
      runs("a sticky directory of root's above the configuration").with_conf(Conf::kDirSticky),
      runs("a listed Host, with its port").adding("host device.local"),
      runs("a listed Host in capitals")
          .adding("host device.local")
          .with_env("HTTP_HOST=DEVICE.local"),
      runs("a listed IPv6 address").adding("host ::1").with_env("HTTP_HOST=[::1]:8080"),
      runs("a variable the library does not read, twice").twice("HTTP_X_INJECTED=2"),
      runs("a variable whose name begins with REMOTE_USER's").twice("REMOTE_USER_X=rs-bob"),
      // An alarm survives the exec, and so would the server's SIGALRM ignored.
      runs("a timeout: the program starts with its alarm set")
          .adding("timeout 30")
          .alarm_left("alarm 30 default"),
      runs("a timeout, SIGALRM ignored and blocked by the server: reset")
          .adding("timeout 30")
          .with_alarm_ignored()
          .alarm_left("alarm 30 default"),

      // The caller.
      refused("started by another account", 500, "started by uid").by(Caller::kOther),
      refused("no setuid bit, not started by root", 500, "neither setuid root nor started by root")
          .by(Caller::kServerPlain),
      refused("an extra argument", 500, "called with 2 arguments")
          .with_args({"@/cgi/show.cgi", "extra"}),
      refused("no argument and no QVCGI_PROGRAM", 500, "called with 0 arguments").with_args({}),

      // A variable it reads given twice: nginx passes a repeated
      // fastcgi_param on, and getenv would take the first.
      refused("REMOTE_USER twice, the second empty", 500, "REMOTE_USER given more than once")
          .twice("REMOTE_USER="),
      refused("REMOTE_USER twice without a login at first", 500, "REMOTE_USER given more")
          .as(std::string(""))
          .twice("REMOTE_USER=rs-alice"),
      refused("QVCGI_PROGRAM twice", 500, "QVCGI_PROGRAM given more than once")
          .with_args({})
          .with_env("QVCGI_PROGRAM=" + D + "/cgi/show.cgi")
          .twice("QVCGI_PROGRAM=" + D + "/other/show.cgi"),
      refused("HTTP_HOST twice", 500, "HTTP_HOST given more than once")
          .twice("HTTP_HOST=evil.example"),
      refused("CONTENT_LENGTH twice", 500, "CONTENT_LENGTH given more than once")
          .twice("CONTENT_LENGTH=0"),

      // The configuration.
      refused("configuration writable by its group", 500, "not a regular file of root's alone")
          .with_conf(Conf::kGroupWritable),
      refused("configuration not root's", 500, "not a regular file of root's alone")
          .with_conf(Conf::kNotRoots),
      refused("configuration a symlink", 500, kConf + ": ")  // ELOOP, in the C library's words
          .with_conf(Conf::kSymlink),
      refused("no configuration", 500, kConf + ": No such file or directory")
          .with_conf(Conf::kMissing),
      refused("configuration's directory writable by others", 500, "is not root's alone")
          .with_conf(Conf::kDirOpen),
      refused("a bad line", 500, "not 'key value'").adding("server"),
      refused("a line of three words", 500, "not 'key value'").adding("host a b"),
      refused("a NUL byte", 500, "configuration: a NUL byte")
          .adding(std::string("# \0 hidden", 10) + "\nprogram " + D + "/other/show.cgi"),
      refused("a configuration over 64 KiB", 500, "larger than 65536 bytes")
          .adding("# " + std::string(65536, 'x')),
      refused("an unknown key", 500, "unknown key 'user'").adding("user rs-alice"),
      refused("a key given twice", 500, "group given twice").adding("group rs-api"),
      refused("a timeout given twice", 500, "timeout given twice")
          .adding("timeout 30")
          .adding("timeout 30"),
      refused("a timeout of 0", 500, "timeout is not 1 to 86400 seconds").adding("timeout 0"),
      refused("a timeout over a day", 500, "timeout is not 1 to").adding("timeout 86401"),
      refused("a timeout far over a day", 500, "timeout is not 1 to").adding("timeout 4294967297"),
      refused("a timeout with a sign", 500, "timeout is not 1 to").adding("timeout +30"),
      refused("a timeout with a unit", 500, "timeout is not 1 to").adding("timeout 30s"),
      refused("a timeout with a leading zero", 500, "timeout is not 1 to").adding("timeout 030"),
      refused("a relative program line", 500, "absolute canonical").adding("program cgi/show.cgi"),
      refused("a program line with ..", 500, "absolute canonical")
          .adding("program " + D + "/cgi/../cgi/show.cgi"),
      refused("no server line", 500, "server, group and a program are required").dropping("server"),
      refused("a group that does not exist", 500, "the group rs-none does not exist")
          .dropping("group")
          .adding("group rs-none"),
      refused("a server account that does not exist", 500, "the server account rs-none")
          .dropping("server")
          .adding("server rs-none"),

      // The Host.
      refused("no Host, with host lines", 421, "Host '(none)' is not listed")
          .adding("host device.local")
          .with_env("HTTP_HOST"),
      runs("no Host, without host lines").with_env("HTTP_HOST"),
      refused("a Host not listed", 421, "Host 'evil.example' is not listed")
          .adding("host device.local")
          .with_env("HTTP_HOST=evil.example"),
      refused("a listed name as a subdomain", 421, "is not listed")
          .adding("host device.local")
          .with_env("HTTP_HOST=device.local.evil.example"),
      refused("an empty Host, with host lines", 421, "Host '' is not listed")
          .adding("host device.local")
          .with_env("HTTP_HOST="),

      // The program.
      refused("a program not listed", 404, "other/show.cgi is not listed")
          .with_args({"@/other/show.cgi"}),
      refused("a symlink out of the list", 404, "other/show.cgi is not listed")
          .with_args({"@/cgi/link.cgi"}),
      refused("no such program", 404, "No such file").with_args({"@/cgi/none.cgi"}),
      refused("a program writable by others", 404, "not a plain file of root's alone")
          .with_args({"@/cgi/writable.cgi"}),
      refused("a program writable by its group", 404, "not a plain file of root's alone")
          .with_args({"@/cgi/group-writable.cgi"}),
      refused("a program not root's", 404, "not a plain file of root's alone")
          .with_args({"@/cgi/bobs.cgi"}),
      refused("a directory, listed", 404, "dir.cgi: not a plain file of root's alone")
          .with_args({"@/cgi/dir.cgi"}),
      refused("a setuid program", 404, "not a plain file of root's alone")
          .with_args({"@/cgi/setuid.cgi"}),
      refused("a setgid program", 404, "not a plain file of root's alone")
          .with_args({"@/cgi/setgid.cgi"}),
      refused("a directory writable by others above the program", 404, "open is not root's alone")
          .with_args({"@/open/show.cgi"}),
      refused("a directory not root's above the program", 404, "bobs is not root's alone")
          .with_args({"@/bobs/show.cgi"}),

      // The account.
      refused("root", 403, "root has root's or the server's uid").as(std::string("root")),
      refused("#0", 403, "'#0' is not a plain account name").as(std::string("#0")),
      refused("-u", 403, "'-u' is not a plain account name").as(std::string("-u")),
      refused("upper case", 403, "'RS-ALICE' is not a plain").as(std::string("RS-ALICE")),
      refused("33 characters", 403, "is not a plain account name").as(long_name),
      refused("UTF-8", 403, "is not a plain account name").as(std::string("rs-\xc3\xa4lice")),
      // The log line stays one line of printable text, escaped as libqvlog escapes.
      refused("a line break and a bidi override", 403, "'rs\\x0aroot\\u{202e}' is not a plain")
          .as(std::string("rs\nroot\xe2\x80\xae")),
      refused("no such account", 403, "no account rs-nobody").as(std::string("rs-nobody")),
      refused("the server's own account", 403, "rs-www has root's or the server's")
          .as(std::string("rs-www")),
      // A server account that shares a member's uid, not its group (root
      // mode: the caller is root).
      refused("the server's uid, another group", 403, "rs-alice has root's or the server's")
          .by(Caller::kRoot)
          .dropping("server")
          .adding("server rs-twin"),
      refused("primary group root's", 403, "rs-gid0 has root's").as(std::string("rs-gid0")),
      refused("primary group the server's", 403, "rs-srvgid has root's")
          .as(std::string("rs-srvgid")),
      refused("outside the group", 403, "rs-bob is not a member of rs-api")
          .as(std::string("rs-bob")),
      refused("only in a group whose name holds the group's", 403, "rs-carol is not a member")
          .as(std::string("rs-carol")),
      refused("a uid that belongs to another name", 403, "of rs-twin is rs-alice's")
          .as(std::string("rs-twin")),
      refused("no login without unauthenticated", 403, "no login, and no unauthenticated")
          .as(std::nullopt)
          .dropping("unauthenticated"),
  };
}

// Reads in binary so that a program is copied byte for byte. A file that cannot be opened gives an
// empty string.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With D as /x, "@/cgi/show.cgi" becomes /x/cgi/show.cgi; anything without a leading '@' stays as
// it is, so "show.cgi" remains relative to the row's working directory. Only args and runs pass
// through here: rows that put a path in a variable or a configuration line add D themselves.
std::string at(const std::string &path) {
  return !path.empty() && path[0] == '@' ? D + path.substr(1) : path;
}

// Builds the file's text: the base lines, less the one conf_drop names, then conf_extra untouched.
// The base itself mixes a comment line, a trailing comment, tabs and double spaces, so each row
// that runs also shows that these are accepted.
std::string config(const Row &row) {
  std::string text =
      "# qvcgi-runas in its test\nserver rs-www\ngroup rs-api   # the API's\n"
      "unauthenticated rs-anon\n";
  // The programs with a wrong mode or owner are listed on purpose: their refusal must then come
  // from the check of the file and not from the list. other/show.cgi is left out, which is what
  // the "not listed" rows rely on.
  for (const char *p : {"cgi/show.cgi", "cgi/writable.cgi", "cgi/group-writable.cgi",
                        "cgi/bobs.cgi", "cgi/setuid.cgi", "cgi/setgid.cgi", "open/show.cgi",
                        "bobs/show.cgi", "sticky/show.cgi", "cgi/dir.cgi", "cgi/slow.cgi"})
    text += "\tprogram  " + D + "/" + p + "\n";
  std::istringstream lines(text);
  std::string kept;
  // The key must start the line and be followed by a space: "server" drops "server rs-www". The
  // program lines begin with a tab, so no key can drop them.
  for (std::string line; std::getline(lines, line);)
    if (row.conf_drop.empty() || line.rfind(row.conf_drop + " ", 0) != 0) kept += line + "\n";
  return kept + row.conf_extra;
}

// An unknown name gives 0, which is root's uid, so this is only meaningful for accounts that
// set_up has already made.
uid_t uid_of(const std::string &name) {
  const passwd *pw = getpwnam(name.c_str());
  return pw ? pw->pw_uid : 0;
}
gid_t gid_of(const std::string &name) {
  const group *gr = getgrnam(name.c_str());
  return gr ? gr->gr_gid : 0;
}

// Puts both the directory's mode and the file in place for one row, whatever the row before left
// there. False means the state could not be made, and the callers then stop before starting
// anything.
bool set_up_conf(const Row &row) {
  std::string dir = kConf.substr(0, kConf.find_last_of('/'));
  // Set for every row, not just the two directory cases: otherwise the 0777 of one row would make
  // the launcher refuse all the rows after it.
  chmod(dir.c_str(), row.conf == Conf::kDirOpen     ? 0777
                     : row.conf == Conf::kDirSticky ? 01777
                                                    : 0755);
  std::string text = config(row);
  switch (row.conf) {
    case Conf::kMissing:
      // An earlier row may have left no file, so a file already gone counts as success.
      return unlink(kConf.c_str()) == 0 || errno == ENOENT;
    case Conf::kGroupWritable:
      return Sandbox::write(kConf, text, 0664);
    case Conf::kNotRoots:
      return Sandbox::write(kConf, text, 0644, uid_of("rs-bob"));
    case Conf::kSymlink:
      // symlink fails if the name exists, so the earlier file goes first.
      unlink(kConf.c_str());
      // The target is an ordinary 0644 file, like the one in the default case, so only the link
      // itself can be the reason for the refusal.
      return Sandbox::write(D + "/conf/real.conf", text, 0644) &&
             symlink((D + "/conf/real.conf").c_str(), kConf.c_str()) == 0;
    default:
      return Sandbox::write(kConf, text, 0644);
  }
}

// Must come before each start: the program leaves a file ran.<uid>, and one left from an earlier
// row would make ran() report a run that did not happen.
void forget_runs() {
  if (DIR *d = opendir((D + "/marks").c_str())) {
    // Skipping names that begin with a dot leaves out "." and "..".
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') unlink((D + "/marks/" + e->d_name).c_str());
    closedir(d);
  }
}
// Tells whether the program was started at all, independently of its output. It makes its mark
// before it reads its input or sleeps, so even a run that ends early is seen.
bool ran() {
  bool any = false;
  if (DIR *d = opendir((D + "/marks").c_str())) {
    while (dirent *e = readdir(d)) any = any || e->d_name[0] != '.';
    closedir(d);
  }
  return any;
}

// The C library's file: preloading it changes nothing (and in setuid mode
// the loader drops it without a word).
std::string c_library() {
  Dl_info info;
  // dladdr finds the shared object that holds printf; if it cannot name one, the plain library
  // name is used.
  return dladdr(reinterpret_cast<void *>(&printf), &info) && info.dli_fname ? info.dli_fname
                                                                            : "libc.so.6";
}

// The words that follow the number in the Status line and in the body. Any status not named here
// gets the text of 500.
std::string phrase(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 421:
      return "Misdirected Request";
    default:
      return "Internal Server Error";
  }
}

// The names of the groups in "groups 1 2 3".
std::set<std::string> group_names(const std::string &out) {
  std::set<std::string> names;
  // The newline in the search ties the word to the start of a line, so the same letters inside an
  // argument or a variable do not match.
  size_t at = out.find("\ngroups");
  // "\ngroups" is 7 characters, so the ids begin at at + 7 and run to the next newline. In
  // "\ngroups 5 6\n" that newline is at 11, the length is 11 - 0 - 7 = 4, and " 5 6" is read.
  // Without such a line the set is empty.
  std::istringstream ids(
      at == std::string::npos ? "" : out.substr(at + 7, out.find('\n', at + 1) - at - 7));
  for (unsigned id; ids >> id;) {
    const group *gr = getgrgid(id);
    // An id without a name is kept as its number, so an unexpected group makes the comparison fail
    // instead of vanishing.
    names.insert(gr ? gr->gr_name : std::to_string(id));
  }
  return names;
}
// A set, because the order of the variables does not matter. A variable the program was given
// twice with the same value shows up here once.
std::set<std::string> env_of(const std::string &out) {
  std::set<std::string> env;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("env ", 0) == 0) env.insert(line.substr(4));
  return env;
}

// The complete groups of each account that a row may run as, the primary one included. check wants
// equality, so a group left over from the server, such as rs-www, fails as surely as a missing
// one. An account not listed here makes at() throw.
const std::map<std::string, std::set<std::string>> kGroups = {
    {"rs-alice", {"rs-users", "rs-api", "rs-extra"}}, {"rs-anon", {"rs-users", "rs-api"}}};

// qemu-user builds a program's environment from its own keeping one entry
// per name, the last: a variable given twice never reaches the launcher.
// A cross build, or QVCGI_TEST_EMULATED for a launcher of another machine.
bool emulated() {
#ifdef QVCGI_UNDER_EMULATOR
  return true;
#else
  // Its presence is enough; even an empty value counts.
  return getenv("QVCGI_TEST_EMULATED") != nullptr;
#endif
}

// Runs one row as one caller: configuration, marks, then the start, then the comparison, which
// splits on row.status. A failed ASSERT leaves only this function, so the remaining rows are still
// checked.
void check(const Row &row, Caller caller) {
  SCOPED_TRACE(row.name + (caller == Caller::kRoot ? " (root mode)" : ""));
  // Only refusals are skipped. A row that runs with a repeated variable expects that variable not
  // to reach the program, which holds under an emulator as well.
  if (row.status && !row.again.empty() && emulated()) {
    printf("SKIP: %s (an emulator passes a variable given twice once)\n", row.name.c_str());
    return;
  }
  ASSERT_TRUE(set_up_conf(row)) << "cannot write the configuration";
  forget_runs();
  Start s;
  bool setuid_copy = caller == Caller::kServer || caller == Caller::kOther;
  s.argv = {setuid_copy                      ? D + "/bin/qvcgi-runas"
            : caller == Caller::kServerPlain ? D + "/bin/qvcgi-runas-plain"
                                             : runas()};
  for (const std::string &a : row.args) s.argv.push_back(at(a));
  const std::string as = caller == Caller::kOther ? "rs-bob" : "rs-www";
  if (caller != Caller::kRoot) {
    s.uid = uid_of(as);
    s.gid = gid_of(caller == Caller::kOther ? "rs-users" : "rs-www");
    // rs-bob gets the server's group because the setuid copy has mode 4750 and could not be
    // executed without it. The refusal then has to come from the launcher's look at the uid, not
    // from the kernel.
    s.groups = {gid_of("rs-www")};
  }
  // Two lists grow from here: s.env is what the launcher is given, passed is exactly what the
  // program should end up with. They start out equal, and what is added to only one of them is
  // what the launcher must remove or set itself.
  std::vector<std::string> passed = {
      "REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(kBody.size()),
      "HTTP_HOST=device.local:8080", "HTTP_ORIGIN=http://device.local:8080", "SERVER_PORT=8080"};
  s.env = passed;
  // Never for the program: the loader's, the C library's, the shell's, a
  // header the library does not read, and the launcher's own.
  for (const std::string &e :
       {"LD_PRELOAD=" + c_library(), std::string("GCONV_PATH=/tmp"), std::string("IFS=x"),
        std::string("HTTP_X_INJECTED=1"), std::string("PATH=/tmp:/usr/bin:/bin")})
    s.env.push_back(e);
  // Added to s.env alone, so the program must not see it. An unset user adds nothing, while an
  // empty one adds "REMOTE_USER=", and both cases have rows.
  if (row.user) s.env.push_back("REMOTE_USER=" + *row.user);
  // A row's variable replaces the one above; HTTP_HOST reaches the program
  // even when empty, the others when the row says so.
  for (const std::string &e : row.env) {
    bool unset = e.find('=') == std::string::npos;  // a bare name: left out
    // The '=' is part of the name compared, so replacing HTTP_HOST cannot also remove a longer
    // name that begins with it.
    std::string name = unset ? e + "=" : e.substr(0, e.find('=') + 1);
    // Removed from both lists, so the old value is neither sent nor expected.
    // "HTTP_HOST=DEVICE.local" first takes out "HTTP_HOST=device.local:8080", then is added to
    // each list below.
    for (auto *list : {&s.env, &passed})
      list->erase(std::remove_if(list->begin(), list->end(),
                                 [&](const std::string &x) { return x.rfind(name, 0) == 0; }),
                  list->end());
    if (unset) continue;
    s.env.push_back(e);
    if (name == "HTTP_HOST=") passed.push_back(e);
  }
  // Comes after the replacement loop, so these stand behind the first entry of the same name
  // instead of replacing it.
  for (const std::string &e : row.again) s.env.push_back(e);
  for (const std::string &e : row.passed) passed.push_back(e);
  // The launcher was given a PATH that begins with /tmp; the program must have this fixed one
  // instead.
  passed.push_back("PATH=/usr/bin:/bin");
  s.input = kBody;
  s.cwd = row.cwd;
  s.fd3_open = row.fd3;
  s.alarm_ignored = row.alarm_ignored;
  // Starting from 0 makes the 0022 the program reports the launcher's doing and not something
  // inherited.
  s.umask = 0;  // the launcher's own is 022

  Started r = start(s, box.log_socket());
  // WEXITSTATUS means something only after a normal exit, so a death by signal stops the row here.
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  if (row.status) {
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    std::string status = std::to_string(row.status) + " " + phrase(row.status);
    // The whole output is compared, so nothing of the log's reason may reach the client: for a 403
    // the body is just "403 Forbidden".
    EXPECT_EQ(r.out, "Status: " + status + "\r\nContent-Type: text/plain\r\n\r\n" + status + "\n");
    EXPECT_EQ(r.input_left, 0u) << "the body was not read first";
    // Has to be an ASSERT, since the next line reads the first element.
    ASSERT_EQ(r.lines.size(), 1u);
    const std::string &line = r.lines[0];
    // The number is the syslog facility times 8 plus the severity. For authpriv, 10, that gives 83
    // with error, 3, for a 500, and 84 with warning, 4, for the other refusals.
    EXPECT_EQ(line.rfind(row.status == 500 ? "<83>" : "<84>", 0), 0u) << line;  // authpriv
    // The pid is that of the process started, so a line from another run cannot satisfy the row.
    std::string tag = " qvcgi-runas[" + std::to_string(r.pid) + "]: refused: ";
    EXPECT_NE(line.find(tag), std::string::npos) << line;
    EXPECT_NE(line.find(row.logged), std::string::npos) << line;
    EXPECT_FALSE(ran()) << "refused, but the program ran";
    return;
  }
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  // The streamed lines[0] is evaluated only when the assertion fails, that is, when there is a
  // line to show.
  EXPECT_TRUE(r.lines.empty()) << "logged: " << r.lines[0];
  EXPECT_TRUE(ran());
  uid_t u = uid_of(row.ran_as);
  // rs-users is the primary group of both accounts that rows run as.
  gid_t g = gid_of("rs-users");
  std::ostringstream ids;
  // The program prints these lines in one piece, so one search covers them all. The real,
  // effective and saved ids must all be the account's: a saved uid of 0 would let the program
  // become root again. argc 1 means that no argument of the launcher is passed on.
  ids << "argc 1\nargv0 " << at(row.runs) << "\nuid " << u << " " << u << " " << u << "\ngid " << g
      << " " << g << " " << g << "\nfd3 closed\nbody " << kBody.size() << "\numask 0022\n";
  EXPECT_NE(r.out.find(ids.str()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + row.alarm + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(group_names(r.out), kGroups.at(row.ran_as)) << r.out;
  // Equality in both directions: a variable that is missing fails the row just like one that
  // should have been dropped.
  EXPECT_EQ(env_of(r.out), std::set<std::string>(passed.begin(), passed.end())) << r.out;
}

TEST(RunasChecks, SetuidMode) {
  if (getenv("QVCGI_MEASURE")) GTEST_SKIP() << "measuring only";
  // Every row is checked here, those fixed to a caller with that caller and the rest as the
  // server.
  for (const Row &row : rows()) check(row, row.caller.value_or(Caller::kServer));
}

TEST(RunasChecks, RootMode) {
  if (getenv("QVCGI_MEASURE")) GTEST_SKIP() << "measuring only";
  // Rows fixed to a caller have had their one check in SetuidMode.
  for (const Row &row : rows())
    if (!row.caller) check(row, Caller::kRoot);
}

// The timeout ends a program that outlasts it, as the server's own
// SIGALRM ignored and blocked would not: the signal, within seconds.
TEST(RunasChecks, TimeoutEndsTheProgram) {
  if (getenv("QVCGI_MEASURE")) GTEST_SKIP() << "measuring only";
  ASSERT_TRUE(set_up_conf(runs("a slow program").adding("timeout 1")));
  forget_runs();
  Start s;
  // The same program under another name: "/slow" in its path is what makes it sleep for 60
  // seconds.
  s.argv = {D + "/bin/qvcgi-runas", D + "/cgi/slow.cgi"};
  s.uid = uid_of("rs-www");
  // emplace_back returns the element it added, so this sets the only supplementary group and the
  // gid to the same value.
  s.gid = s.groups.emplace_back(gid_of("rs-www"));
  s.env = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=0", "REMOTE_USER=rs-alice"};
  s.alarm_ignored = true;
  auto begin = std::chrono::steady_clock::now();
  Started r = start(s, box.log_socket());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The mark is made before the sleep, so it shows that the signal ended the program itself and
  // not the launcher ahead of it.
  EXPECT_TRUE(ran());
  // An exec keeps the process, so the status of the launcher's process is the program's own end.
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status << " " << r.out;
  EXPECT_EQ(WTERMSIG(r.status), SIGALRM);
  EXPECT_LT(took, 30) << "the program slept its minute";  // 1 s, and room for an emulator
  EXPECT_TRUE(r.lines.empty()) << "logged: " << r.lines[0];
}

// Starts s with its output dropped, no input, and waits: seconds taken.
double seconds_to_run(const Start &s) {
  // These point into the strings of s, which must stay unchanged until the child has started. Both
  // end in a null pointer, as execve requires, and are filled before the fork so that the child
  // has only system calls left to make.
  std::vector<char *> argv, env;
  for (const std::string &a : s.argv) argv.push_back(const_cast<char *>(a.c_str()));
  for (const std::string &e : s.env) env.push_back(const_cast<char *>(e.c_str()));
  argv.push_back(nullptr);
  env.push_back(nullptr);
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    // The order matters: the uid goes last, because once it is no longer root's the process may
    // not change its groups or gid.
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
        setgroups(s.groups.size(), s.groups.data()) != 0 || setresgid(s.gid, s.gid, s.gid) != 0 ||
        setresuid(s.uid, s.uid, s.uid) != 0)
      _exit(126);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  int status = -1;
  // A failed start, a signal and any non-zero exit all give -1, the child's own 126 and 127
  // included, so a broken run cannot pass for a fast one.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// What the hop costs one program's start, as a ratio printed in the log
// (ctest -L bench -V, QVCGI_MEASURE rounds): the program started as the
// account directly, and through the setuid copy started as the server,
// interleaved; medians. A measurement, never a check of time.
TEST(RunasChecks, CostOfTheHop) {
  const char *rounds_text = getenv("QVCGI_MEASURE");
  // Text that is not a number gives 0 and so skips the test. The table tests skip whenever the
  // variable is set at all.
  int rounds = rounds_text ? atoi(rounds_text) : 0;
  if (rounds <= 0) GTEST_SKIP() << "set QVCGI_MEASURE to a number of rounds";
  ASSERT_TRUE(set_up_conf(runs("measured")));
  Start direct, hop;
  direct.argv = {D + "/cgi/show.cgi"};
  hop.argv = {D + "/bin/qvcgi-runas", D + "/cgi/show.cgi"};
  direct.env = hop.env = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=0", "REMOTE_USER=rs-alice"};
  // The direct start uses the ids and groups the launcher would set for rs-alice, so that the two
  // runs end in the same program under the same account and differ by the hop.
  direct.uid = uid_of("rs-alice");
  direct.gid = gid_of("rs-users");
  direct.groups = {gid_of("rs-users"), gid_of("rs-api"), gid_of("rs-extra")};
  hop.uid = uid_of("rs-www");
  hop.gid = hop.groups.emplace_back(gid_of("rs-www"));
  std::vector<double> without, with;
  for (int i = 0; i < rounds; ++i) {
    without.push_back(seconds_to_run(direct));
    with.push_back(seconds_to_run(hop));
    // Stops at the first failed start, whose -1 would otherwise enter the medians.
    ASSERT_GT(without.back(), 0);
    ASSERT_GT(with.back(), 0);
  }
  std::sort(without.begin(), without.end());
  std::sort(with.begin(), with.end());
  // The middle element for an odd number of rounds, the upper of the two middle ones for an even
  // number: index 2 for both 5 and 4 rounds.
  double a = without[without.size() / 2], b = with[with.size() / 2];
  printf("qvcgi-runas hop, %d rounds, medians: %.3f ms without, %.3f ms with: %.2fx (+%.3f ms)\n",
         rounds, a * 1e3, b * 1e3, b / a, (b - a) * 1e3);
}

// The accounts, programs and directories of the table.
bool set_up(std::string *why) {
  // The steps build on each other: the sandbox before any change, the accounts before the files
  // that belong to them, the programs last. On failure it returns false with the reason in why,
  // and main then runs no test.
  if (!box.open(kConf, true, why)) return false;
  D = box.dir();
  base = Sandbox::free_ids(8);
  // 0 means that no range was found; used as a base it would give the first account root's uid.
  if (!base) {
    *why = "no free range of uids";
    return false;
  }
  // Looked up as user and as group before any is made, so that a later lookup by name cannot find
  // an account of the machine's.
  for (const char *name : {"rs-www", "rs-users", "rs-api", "rs-extra", "rs-apix", "rs-alice",
                           "rs-anon", "rs-bob", "rs-twin", "rs-gid0", "rs-srvgid", "rs-carol"})
    if (getpwnam(name) || getgrnam(name)) {
      *why = std::string("the name ") + name + " is taken on this machine";
      return false;
    }
  // Groups come first because the users name them, and the chain stops at the first failure. Most
  // of the accounts exist for one refusal each: rs-gid0 has group 0 as its primary, rs-srvgid the
  // server's, and rs-carol is only in rs-apix, whose name contains rs-api.
  bool ok = box.add_group("rs-www", base) && box.add_group("rs-users", base + 1) &&
            box.add_group("rs-api", base + 2) && box.add_group("rs-extra", base + 3) &&
            box.add_group("rs-apix", base + 4) &&
            // The server is a member too: its own account is refused all the same.
            box.add_user("rs-www", base, "rs-www", {"rs-api"}) &&
            box.add_user("rs-alice", base + 1, "rs-users", {"rs-api", "rs-extra"}) &&
            box.add_user("rs-anon", base + 2, "rs-users", {"rs-api"}) &&
            box.add_user("rs-bob", base + 3, "rs-users") &&
            box.add_user("rs-gid0", base + 4, "0", {"rs-api"}) &&
            box.add_user("rs-srvgid", base + 5, "rs-www", {"rs-api"}) &&
            box.add_user("rs-carol", base + 6, "rs-users", {"rs-apix"}) &&
            // After rs-alice, with her uid: getpwuid gives rs-alice.
            box.add_user("rs-twin", base + 1, "rs-extra", {"rs-api"}, true);
  if (!ok) {
    *why = "making the accounts: " + box.tool_log();
    return false;
  }
  std::ifstream in(QVCGI_RUNAS_SHOW, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uid_t bob = uid_of("rs-bob");
  // Each entry is the same program; path, mode and owner are all that differ. A refusal row's file
  // has a single thing wrong with it, such as 0757 for the others' write bit or 0775 for the
  // group's, so the refusal can have only that cause.
  struct File {
    const char *path;
    mode_t mode;
    uid_t uid;
  } files[] = {{"cgi/show.cgi", 0755, 0},
               {"cgi/writable.cgi", 0757, 0},
               {"cgi/group-writable.cgi", 0775, 0},
               {"cgi/bobs.cgi", 0755, bob},
               {"cgi/setuid.cgi", 04755, 0},
               {"cgi/setgid.cgi", 02755, 0},
               {"open/show.cgi", 0755, 0},
               {"bobs/show.cgi", 0755, 0},
               {"sticky/show.cgi", 0755, 0},
               {"other/show.cgi", 0755, 0},
               {"cgi/slow.cgi", 0755, 0}};
  // Once one write fails, ok stays false and the rest are skipped.
  for (const File &f : files) ok = ok && Sandbox::write(D + "/" + f.path, bytes, f.mode, f.uid);
  // Empty bytes mean that the program could not be read. The directories are spoiled only after
  // their files are written. marks gets its 01777 by chmod, which the umask does not cut down as
  // it does mkdir's mode, because the accounts the program runs as must each be able to create a
  // mark there.
  ok = ok && !bytes.empty() && chmod((D + "/open").c_str(), 0777) == 0 &&
       chown((D + "/bobs").c_str(), bob, 0) == 0 && chmod((D + "/sticky").c_str(), 01777) == 0 &&
       symlink((D + "/other/show.cgi").c_str(), (D + "/cgi/link.cgi").c_str()) == 0 &&
       symlink("show.cgi", (D + "/cgi/alias.cgi").c_str()) == 0 &&
       mkdir((D + "/cgi/dir.cgi").c_str(), 0755) == 0 && mkdir((D + "/marks").c_str(), 0755) == 0 &&
       chmod((D + "/marks").c_str(), 01777) == 0 &&
       Sandbox::install_setuid(runas(), D + "/bin/qvcgi-runas", gid_of("rs-www")) &&
       Sandbox::write(D + "/bin/qvcgi-runas-plain", slurp(runas()), 0755);
  if (!ok) *why = "preparing the programs failed";
  return ok;
}

}  // namespace
}  // namespace qvcgi_runas_test

int main(int argc, char **argv) {
  std::string why;
  // Runs before any test, since the tests take their paths and accounts from it. A failure here
  // ends with 1, so an unprepared machine does not look like a pass.
  if (!qvcgi_runas_test::set_up(&why)) {
    std::cerr << "runas_checks: " << why << "\n";
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
