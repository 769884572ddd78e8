// SPDX-License-Identifier: MIT
#include "sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <libgen.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devlog.h"

extern char **environ;

namespace qvcgi_runas_test {
namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// mkdir -p, root's, 0755.
bool make_dirs(const std::string &path) {
  if (is_dir(path)) return true;
  if (!make_dirs(parent_of(path))) return false;
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

const char *const kAccountFiles[] = {"passwd", "group"};

}  // namespace

bool Sandbox::open(const std::string &config_path, bool private_log, std::string *why) {
  if (geteuid() != 0) {
    bool in_ci = getenv("CI") && std::string(getenv("CI")) == "true";
    fprintf(stderr, "%s: needs root (private mount namespace, accounts, a setuid copy)\n",
            in_ci ? "FAIL" : "SKIP");
    exit(in_ci ? 1 : 77);
  }
  if (private_log) {
    log_ = devlog_open();     // a private mount namespace, / private if it can be
    chmod("/dev/log", 0666);  // as the system's: the programs log as their accounts too
  } else if (unshare(CLONE_NEWNS) != 0) {
    *why = std::string("unshare: ") + strerror(errno);
    return false;
  } else {
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  }
  // Inside a chroot / may be no mount point: enough then that no mount is
  // shared with another namespace.
  if (slurp("/proc/self/mountinfo").find(" shared:") != std::string::npos) {
    *why = "mounts are shared with the machine's: the sandbox's could leak out";
    return false;
  }
  char dir[] = "/tmp/qvcgi-runas.XXXXXX";
  if (!mkdtemp(dir) || mount("qvcgi-runas", dir, "tmpfs", 0, "mode=755,size=16m") != 0) {
    *why = std::string("a tmpfs in /tmp: ") + strerror(errno);
    return false;
  }
  dir_ = dir;

  // The configuration's directory, empty and in memory.
  std::string conf_dir = parent_of(config_path);
  if (is_dir(conf_dir)) {
    if (mount("qvcgi-runas-conf", conf_dir.c_str(), "tmpfs", 0, "mode=755,size=1m") != 0) {
      *why = "a tmpfs over " + conf_dir + ": " + strerror(errno);
      return false;
    }
  } else {
    std::string below = parent_of(conf_dir);
    while (!is_dir(below)) below = parent_of(below);
    std::string up = dir_ + "/overlay/up", work = dir_ + "/overlay/work";
    std::string options = "lowerdir=" + below + ",upperdir=" + up + ",workdir=" + work;
    if (!make_dirs(up) || !make_dirs(work) ||
        mount("qvcgi-runas-conf", below.c_str(), "overlay", 0, options.c_str()) != 0 ||
        !make_dirs(conf_dir)) {
      *why = "an overlay over " + below + ": " + strerror(errno);
      return false;
    }
  }

  // The account files, copied for groupadd -P and useradd -P.
  root_ = dir_ + "/accounts";
  for (const char *f : {"passwd", "group", "shadow", "gshadow", "login.defs"})
    if (!make_dirs(root_ + "/etc") ||
        !write(root_ + "/etc/" + f, slurp(std::string("/etc/") + f), 0644)) {
      *why = std::string("copying /etc/") + f;
      return false;
    }
  if (!run({"true"})) {
    *why = "cannot start a tool";
    return false;
  }
  return true;
}

Sandbox::~Sandbox() {
  if (dir_.empty()) return;
  for (const char *f : kAccountFiles) umount2((std::string("/etc/") + f).c_str(), MNT_DETACH);
  umount2(dir_.c_str(), MNT_DETACH);
  rmdir(dir_.c_str());
}

unsigned Sandbox::free_ids(unsigned count) {
  for (unsigned base = 59000; base >= 50000; base -= 1000) {
    bool free = true;
    for (unsigned i = 0; free && i < count; ++i) free = !getpwuid(base + i) && !getgrgid(base + i);
    if (free) return base;
  }
  return 0;
}

// The tools write a new file and rename it over the old: the bind mounts
// are made again after each change.
bool Sandbox::run(const std::vector<std::string> &argv) {
  std::string log = dir_ + "/tools.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // The tools log to the private /dev/log too: its datagrams are read (and
  // dropped) while they run, or a full queue would block them.
  DevlogRun done = {};
  bool ok = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
            devlog_collect(log_, pid, -1, &done) == 0 && WIFEXITED(done.status) &&
            WEXITSTATUS(done.status) == 0;
  devlog_run_clear(&done);
  posix_spawn_file_actions_destroy(&actions);
  for (const char *f : kAccountFiles) {
    std::string at = std::string("/etc/") + f;
    umount2(at.c_str(), MNT_DETACH);
    ok = mount((root_ + at).c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 && ok;
  }
  return ok;
}

std::string Sandbox::tool_log() const {
  return slurp(dir_ + "/tools.log");
}

bool Sandbox::add_group(const std::string &name, unsigned gid) {
  return run({"groupadd", "-P", root_, "-g", std::to_string(gid), name});
}

bool Sandbox::add_user(const std::string &name, unsigned uid, const std::string &group,
                       const std::vector<std::string> &groups, bool shared_uid) {
  std::vector<std::string> argv = {
      "useradd", "-P", root_,          "-u", std::to_string(uid), "-g", group,
      "-M",      "-d", "/nonexistent", "-s", "/usr/sbin/nologin"};
  if (shared_uid) argv.push_back("-o");
  if (!groups.empty()) {
    std::string list;
    for (const std::string &g : groups) list += (list.empty() ? "" : ",") + g;
    argv.insert(argv.end(), {"-G", list});
  }
  argv.push_back(name);
  return run(argv);
}

bool Sandbox::write(const std::string &path, const std::string &text, mode_t mode, uid_t uid,
                    gid_t gid) {
  if (!make_dirs(parent_of(path))) return false;
  unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchown(fd, uid, gid) == 0 && fchmod(fd, mode) == 0;  // chown clears setuid
  return close(fd) == 0 && ok;
}

bool Sandbox::install_setuid(const std::string &program, const std::string &to, gid_t group) {
  std::string bytes = slurp(program);
  return !bytes.empty() && write(to, bytes, 04750, 0, group);
}

Started start(const Start &s, int log_socket) {
  Started r;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return r;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return r;
  }
  // Small inputs only: all of it waits in the pipe.
  bool written =
      write(in[1], s.input.data(), s.input.size()) == static_cast<ssize_t>(s.input.size());
  close(in[1]);
  std::vector<char *> argv, env;
  for (const std::string &a : s.argv) argv.push_back(const_cast<char *>(a.c_str()));
  for (const std::string &e : s.env) env.push_back(const_cast<char *>(e.c_str()));
  argv.push_back(nullptr);
  env.push_back(nullptr);
  r.pid = written ? fork() : -1;
  if (r.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (s.fd3_open && ::open("/dev/null", O_RDONLY) != 3) _exit(126);
    if (s.alarm_ignored) {
      sigset_t alarm_only;
      sigemptyset(&alarm_only);
      sigaddset(&alarm_only, SIGALRM);
      if (signal(SIGALRM, SIG_IGN) == SIG_ERR || sigprocmask(SIG_BLOCK, &alarm_only, nullptr) != 0)
        _exit(126);
    }
    ::umask(s.umask);
    if (chdir(s.cwd.c_str()) != 0 || setgroups(s.groups.size(), s.groups.data()) != 0 ||
        setresgid(s.gid, s.gid, s.gid) != 0 || setresuid(s.uid, s.uid, s.uid) != 0)
      _exit(126);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  close(out[1]);
  if (r.pid < 0) {
    close(out[0]);
    close(in[0]);
    return r;
  }
  DevlogRun run = {};
  devlog_collect(log_socket, r.pid, out[0], &run);
  r.status = run.status;
  r.out.assign(run.out->str, run.out->len);
  for (unsigned i = 0; i < run.lines->len; ++i)
    r.lines.emplace_back(static_cast<const char *>(g_ptr_array_index(run.lines, i)));
  devlog_run_clear(&run);
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = read(in[0], buf, sizeof buf)) > 0;) r.input_left += static_cast<size_t>(n);
  close(in[0]);
  return r;
}

}  // namespace qvcgi_runas_test
