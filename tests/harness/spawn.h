/* SPDX-License-Identifier: MIT */
// Runs a program as a test's child: a fresh process with exactly the
// environment given, the input bytes on standard input, standard output and
// error captured, and only the three standard descriptors open. The words of
// QVCGI_TEST_LAUNCHER (such as valgrind) go before the program.
#ifndef QVCGI_TESTS_SPAWN_H
#define QVCGI_TESTS_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvcgi_test {

struct Spawned {
  int exit_code = -1;       // the exit status, or 128 + signal
  std::string out;          // standard output, byte for byte
  std::string err;          // standard error
  long max_rss_kb = 0;      // the peak resident memory
  long long in_taken = -1;  // how many bytes of standard input it read
};

// Bounds the child starts under: its address space (RLIMIT_AS; 0: none),
// and a cgroup it joins before exec, named by that cgroup's cgroup.procs
// file (empty: none). A bound that cannot be set ends the child with 125.
struct ChildLimits {
  unsigned long long address_space = 0;
  std::string cgroup_procs;
};

// argv[0] is the program's path. With stdout_to, standard output goes to
// that file instead (such as /dev/full) and `out` stays empty.
Spawned spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string &in,
              const char *stdout_to = nullptr, const ChildLimits &limits = {});

// What the checking runs need in a child's environment: QVCGI_TEST_PRELOAD
// (a sanitizer runtime) put first in an LD_PRELOAD entry, where it must come
// before any wrapper, and the sanitizers' options passed on.
void add_checker_env(std::vector<std::string> &env);

// QVCGI_TEST_PROGRAMS=DIR: a test starts DIR's namesake of each program
// built beside it (a musl build's), with real accounts in place of the
// preloaded wrappers (qvcgi-as-account). Without it, `built` itself.
std::string test_program(const std::string &built);
bool real_accounts();

// Files handed to a child.
void write_file(const std::string &path, const std::string &text, mode_t mode = 0600);
std::string read_file(const std::string &path);

// A fresh directory under TMPDIR (or /tmp), removed with the files in it;
// `path` is empty if it could not be made.
class TempDir {
 public:
  explicit TempDir(const char *prefix);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string path;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

}  // namespace qvcgi_test

#endif
