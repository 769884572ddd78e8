// SPDX-License-Identifier: MIT
#include "spawn.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qvcgi_test {

namespace {

// Long enough for the slowest case under valgrind, short of hanging CI.
constexpr unsigned kChildSeconds = 300;

// Words of an environment variable, for prefixes such as a sanitizer runtime
// (QVCGI_TEST_PRELOAD) or valgrind (QVCGI_TEST_LAUNCHER).
std::vector<std::string> words(const char *var) {
  std::vector<std::string> out;
  // An unset variable reads as empty text and gives no words.
  std::istringstream in(getenv(var) ? getenv(var) : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string temp_base() {
  const char *base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return base && *base ? base : "/tmp";
}

bool write_all(int fd, const std::string &text) {
  // write() may take only part of the text, so the loop goes on from what was accepted.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string read_all(int fd) {
  std::string text;
  char buf[65536];
  // Zero means end of file. An interrupted read is tried again; another error ends the loop and
  // returns what was read so far.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0)
      text.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  return text;
}

// A nameless temporary file holding `text`, opened with `flags`; in *back
// (if given) a descriptor to read it back from. Neither is inherited.
int temp_file(const std::string &text, int flags, int *back = nullptr) {
  std::string pattern = temp_base() + "/qvcgi-child-XXXXXX";
  int made = mkostemp(pattern.data(), O_CLOEXEC);
  if (made < 0) return -1;
  // Opening the file a second time gives fd its own offset, starting at 0. What the child writes
  // through fd therefore doesn't move the offset of `made`, and *back still reads from the start.
  int fd = write_all(made, text) ? open(pattern.c_str(), flags | O_CLOEXEC) : -1;
  unlink(pattern.c_str());
  // If the second open failed, *back is left untouched and `made` is closed.
  if (back && fd >= 0)
    *back = made;
  else
    close(made);
  return fd;
}

std::string make_dir(const char *prefix) {
  std::string pattern = temp_base() + "/" + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}

}  // namespace

Spawned spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string &in,
              const char *stdout_to, const ChildLimits &limits) {
  Spawned result;
  std::vector<std::string> launcher = words("QVCGI_TEST_LAUNCHER");
  argv.insert(argv.begin(), launcher.begin(), launcher.end());
  std::vector<char *> args, envp;
  for (std::string &s : argv) args.push_back(s.data());
  for (std::string &s : env) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);

  int errors_back = -1;
  int input = temp_file(in, O_RDONLY), errors = temp_file("", O_WRONLY, &errors_back);
  int out[2] = {-1, -1};
  pid_t pid = -1;
  if (input >= 0 && errors >= 0 && pipe2(out, O_CLOEXEC) == 0) pid = fork();
  if (pid == 0) {
    int sink = stdout_to ? open(stdout_to, O_WRONLY) : out[1];
    if (sink < 0 || dup2(input, 0) < 0 || dup2(sink, 1) < 0 || dup2(errors, 2) < 0) _exit(126);
    // The program gets only the three standard descriptors, as from a web
    // server (all else is close-on-exec); a hang ends as SIGALRM.
    for (int fd : {input, errors, sink})
      if (fd > 2) close(fd);
    if (!limits.cgroup_procs.empty()) {
      // "0": the process that writes it.
      int procs = open(limits.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
      if (procs < 0 || write(procs, "0", 1) != 1) _exit(125);
      close(procs);
    }
    if (limits.address_space) {
      const struct rlimit bound = {limits.address_space, limits.address_space};
      if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(125);
    }
    alarm(kChildSeconds);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  if (pid > 0) result.out = read_all(out[0]);
  if (out[0] >= 0) close(out[0]);
  int status = 0;
  struct rusage usage;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kb = usage.ru_maxrss;
  }
  // The child shared the input's file offset: where it stopped reading.
  if (input >= 0) result.in_taken = lseek(input, 0, SEEK_CUR);
  if (errors_back >= 0) result.err = read_all(errors_back);
  for (int fd : {input, errors, errors_back})
    if (fd >= 0) close(fd);
  return result;
}

void add_checker_env(std::vector<std::string> &env) {
  std::string preload;
  // Each word is followed by a space, so the list can sit directly in front of what LD_PRELOAD
  // already names.
  for (const std::string &w : words("QVCGI_TEST_PRELOAD")) preload += w + " ";
  const std::string name = "LD_PRELOAD=";
  // With the words "a b", LD_PRELOAD=w becomes LD_PRELOAD=a b w. Without such an entry the words
  // go nowhere, as none is created.
  for (std::string &e : env)
    if (e.compare(0, name.size(), name) == 0) e.insert(name.size(), preload);
  for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (getenv(keep)) env.push_back(std::string(keep) + "=" + getenv(keep));
}

std::string test_program(const std::string &built) {
  const char *dir = getenv("QVCGI_TEST_PROGRAMS");
  if (!dir || !*dir) return built;
  return std::string(dir) + "/" + built.substr(built.rfind('/') + 1);
}

bool real_accounts() {
  return test_program("") != "";
}

void write_file(const std::string &path, const std::string &text, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, before the mode is
  // set.
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempDir::TempDir(const char *prefix) : path(make_dir(prefix)) {}

TempDir::~TempDir() {
  if (path.empty()) return;
  if (DIR *d = opendir(path.c_str())) {
    while (const dirent *e = readdir(d)) {
      std::string name = e->d_name;
      // Only plain files are removed; a subdirectory would stay and make the rmdir() below fail.
      if (name != "." && name != "..") unlink((*this / name).c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

}  // namespace qvcgi_test
