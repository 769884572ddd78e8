// SPDX-License-Identifier: MIT
#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace qvcgi_servers {

namespace {

// Starts a command as leader of its own process group, waits for it and takes the whole group
// down. The constructor forks; the child arranges descriptors, signals and PATH before exec, while
// the parent has watch() fork a second process on the read end of a pipe. End of file there means
// the holder died, and the group is signalled; a byte means stop() has already done so. alive() is
// the one place that reaps the leader, and wait_exit() and stop() poll it.
constexpr double kGraceSeconds = 10;

void close_all_but(int keep) {
  if (DIR *d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    // Listed first and closed afterwards: closing during readdir would change the directory being
    // read.
    std::vector<int> fds;
    while (dirent *e = readdir(d)) {
      int fd = atoi(e->d_name);
      if (fd > 2 && fd != own && fd != keep) fds.push_back(fd);
    }
    closedir(d);
    for (int fd : fds) close(fd);
  }
}

pid_t group_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name may itself hold spaces and parentheses, so fields count from the last one: "7
  // (a) b) S 1 7" is scanned from " S 1 7", group 7. A process already gone leaves the line empty:
  // -1.
  size_t paren = line.rfind(')');
  if (paren == std::string::npos) return -1;
  char state = 0;
  int parent = 0, group = 0;
  if (sscanf(line.c_str() + paren + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return state == 'Z' ? -1 : group;  // a zombie has exited
}

}  // namespace

bool wait_until(const std::function<bool()> &ready, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Asked before the clock, so even zero seconds gives one try.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int run(const Command &command, double seconds) {
  ProcessGroup p(command);
  return p.wait_exit(seconds);
}

ProcessGroup::ProcessGroup(const Command &command) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), command.env.begin(), command.env.end());
  std::vector<std::string> argv = command.argv;
  std::vector<char *> args, envp;
  for (std::string &s : argv) args.push_back(s.data());
  for (std::string &s : env) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ > 0) watch();
  if (pid_ != 0) return;
  // The child: a session of its own, the test's death is its SIGTERM.
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(125);
  int in = open(command.input.c_str(), O_RDONLY);
  int out = command.output.empty()
                ? open("/dev/null", O_WRONLY)
                : open(command.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int err = command.errors.empty()
                ? out
                : open(command.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    _exit(126);
  // Only the standard descriptors go on (the test's sockets do not).
  if (DIR *d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent *e = readdir(d)) {
      int fd = atoi(e->d_name);
      // Marked, not closed: before_exec still finds them open, and exec drops them.
      if (fd > 2 && fd != own) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(d);
  }
  // What the caller blocked or ignored is not the server's business.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  if (command.before_exec && !command.before_exec()) _exit(126);
  // The servers live in /usr/sbin, which is not on every user's PATH.
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  // Changes only where execvpe looks: the program gets envp, built before the fork.
  setenv("PATH", (path + ":/usr/sbin:/sbin").c_str(), 1);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

void ProcessGroup::watch() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t group = pid_;
  watcher_ = fork();
  if (watcher_ == 0) {
    setsid();
    // This drops the inherited write end too; with a copy open here, the read below would never
    // see end of file.
    close_all_but(fds[0]);
    char word = 0;
    ssize_t n;
    while ((n = read(fds[0], &word, 1)) < 0 && errno == EINTR) {
    }
    if (n == 0) {
      kill(-group, SIGTERM);
      sleep(2);
      kill(-group, SIGKILL);
    }
    _exit(0);
  }
  close(fds[0]);
  if (watcher_ > 0)
    watch_fd_ = fds[1];
  else
    close(fds[1]);
}

bool ProcessGroup::alive() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // Yields the leader once; reaped_ then stops later calls from asking about an id that may be
  // reused. Exit code 3 gives 3, SIGKILL 128 + 9 = 137.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int ProcessGroup::wait_exit(double seconds) {
  wait_until([this] { return !alive(); }, seconds);
  return reaped_ ? status_ : -1;
}

std::vector<pid_t> ProcessGroup::members() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  if (DIR *d = opendir("/proc")) {
    while (dirent *e = readdir(d)) {
      pid_t p = atoi(e->d_name);
      if (p > 0 && group_of(p) == pid_) out.push_back(p);
    }
    closedir(d);
  }
  return out;
}

void ProcessGroup::stop() {
  if (pid_ <= 0) return;
  // Workers can outlive the leader, so an exited leader alone is not enough to skip the signals.
  if (!members().empty() || alive()) {
    kill(-pid_, SIGTERM);
    bool gone = wait_until([this] { return !alive() && members().empty(); }, kGraceSeconds);
    if (!gone) {
      kill(-pid_, SIGKILL);
      wait_until([this] { return !alive() && members().empty(); }, kGraceSeconds);
    }
  }
  alive();
  // Cleared so that a second stop(), such as the destructor's, returns at once and signals no
  // reused id.
  pid_ = -1;
  if (watcher_ > 0) {
    // Stopped: the watcher may go without a word to anyone.
    if (write(watch_fd_, "s", 1) != 1) kill(watcher_, SIGKILL);
    close(watch_fd_);
    waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
  }
}

}  // namespace qvcgi_servers
