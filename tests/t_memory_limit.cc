// SPDX-License-Identifier: MIT
// Hostile bodies under a device's memory budget: every 1 MiB shape of
// bench/hostile/shapes.c (the table of docs/bad-input.md) and a 16 MiB
// batch, sent to the example under a 64 MiB cgroup memory limit and,
// separately, under RLIMIT_AS. Each is answered in full, or gets the bare
// 500, or nothing with result 1; under the cgroup the kernel may instead
// kill the program for the cgroup (counted as an OOM kill there) before it
// wrote anything, which the web server answers as it does nothing. Never a
// cut answer, never a 4000 for a valid body, never another signal.
#include <jansson.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/answers.h"
#include "harness/cgi_run.h"
#include "harness/spawn.h"

namespace qvcgi_test {
namespace {

constexpr unsigned long long kLimit = 64ull << 20;  // a small device's budget
constexpr char kLargeBody[] = "16777216";           // bytes of the batch of 1

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> words_of(const std::string &line, char separator) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; std::getline(in, w, separator);) out.push_back(w);
  return out;
}

bool writes(const std::string &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Where this process's cgroup of a hierarchy is mounted: v2 (fstype
// cgroup2), or v1's with the memory controller. Empty when there is none.
std::string own_cgroup(bool v2) {
  std::string path;
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    std::vector<std::string> f = words_of(line, ':');
    if (f.size() < 3) continue;
    bool memory = false;
    for (const std::string &c : words_of(f[1], ',')) memory = memory || c == "memory";
    if (v2 ? f[0] == "0" && f[1].empty() : memory)
      path = line.substr(f[0].size() + f[1].size() + 2);
  }
  if (path.empty()) return "";
  // mountinfo: ID PARENT DEV ROOT MOUNTPOINT OPTIONS ... - FSTYPE SOURCE SUPER
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::vector<std::string> f = words_of(line, ' ');
    size_t dash = 0;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash < 5 || dash + 3 >= f.size()) continue;
    const std::string &root = f[3], &point = f[4], &type = f[dash + 1];
    bool memory = false;
    for (const std::string &o : words_of(f[dash + 3], ',')) memory = memory || o == "memory";
    if (v2 ? type != "cgroup2" : type != "cgroup" || !memory) continue;
    if (root == "/") return point + path;
    if (path.compare(0, root.size(), root) == 0) return point + path.substr(root.size());
  }
  return "";
}

// A child cgroup of this process's with a memory limit, removed again.
class MemoryCgroup {
 public:
  MemoryCgroup() {
    for (bool v2 : {true, false}) {
      std::string parent = own_cgroup(v2);
      if (parent.empty()) continue;
      static int made = 0;
      dir_ =
          parent + "/qvcgi-memory-limit-" + std::to_string(getpid()) + "-" + std::to_string(++made);
      v2_ = v2;
      if (mkdir(dir_.c_str(), 0755) != 0) {
        why_ += dir_ + ": " + strerror(errno) + "; ";
        dir_.clear();
        continue;
      }
      // v2: the parent must hand the memory controller down (and stops
      // again afterwards if it did not before).
      if (v2 && !exists(dir_ + "/memory.max") &&
          writes(parent + "/cgroup.subtree_control", "+memory"))
        handed_down_ = parent + "/cgroup.subtree_control";
      if (v2 ? writes(dir_ + "/memory.max", std::to_string(kLimit))
             : writes(dir_ + "/memory.limit_in_bytes", std::to_string(kLimit))) {
        // No swap to spill into, as on a device (where the file exists).
        if (v2 && exists(dir_ + "/memory.swap.max")) writes(dir_ + "/memory.swap.max", "0");
        if (!v2 && exists(dir_ + "/memory.memsw.limit_in_bytes"))
          writes(dir_ + "/memory.memsw.limit_in_bytes", std::to_string(kLimit));
        return;
      }
      why_ += dir_ + ": no memory limit can be set; ";
      rmdir(dir_.c_str());
      if (!handed_down_.empty()) writes(handed_down_, "-memory");
      handed_down_.clear();
      dir_.clear();
    }
    if (why_.empty()) why_ = "no cgroup hierarchy with the memory controller";
  }
  ~MemoryCgroup() {
    // The child has been reaped; its cgroup empties soon after.
    for (int i = 0; i < 50 && !dir_.empty() && rmdir(dir_.c_str()) != 0 && errno == EBUSY; ++i)
      usleep(20 * 1000);
    if (!handed_down_.empty()) writes(handed_down_, "-memory");
  }
  MemoryCgroup(const MemoryCgroup &) = delete;
  MemoryCgroup &operator=(const MemoryCgroup &) = delete;

  bool usable() const { return !dir_.empty(); }
  const std::string &why_not() const { return why_; }
  std::string kind() const {
    return v2_ ? "cgroup v2 memory.max" : "cgroup v1 memory.limit_in_bytes";
  }
  std::string procs() const { return dir_ + "/cgroup.procs"; }
  // Whether the kernel killed for this cgroup's limit: its count of OOM
  // kills, or where a kernel keeps none, whether the limit was hit.
  bool oom_killed() const {
    long kills = counter(v2_ ? "memory.events" : "memory.oom_control", "oom_kill");
    if (kills >= 0) return kills > 0;
    return v2_ ? counter("memory.events", "max") > 0 : counter("memory.failcnt", "") > 0;
  }

 private:
  // KEY's number in a file of "KEY N" lines; an empty key: the file's one
  // number. -1 when there is none.
  long counter(const std::string &file, const std::string &key) const {
    std::ifstream in(dir_ + "/" + file);
    if (key.empty()) {
      long n = -1;
      in >> n;
      return n;
    }
    for (std::string name; in >> name;) {
      long n = 0;
      in >> n;
      if (name == key) return n;
    }
    return -1;
  }

  std::string dir_, why_, handed_down_;
  bool v2_ = false;
};

struct Body {
  std::string name, text;
  long units;  // a batch's elements
};

std::vector<Body> hostile_bodies() {
  std::vector<Body> bodies;
  std::vector<std::vector<std::string>> calls;
  for (const std::string &name : lines_of(spawn({QVCGI_SHAPES, "-l"}, {}, "").out))
    calls.push_back({QVCGI_SHAPES, name});
  calls.push_back({QVCGI_SHAPES, "ones", kLargeBody});
  for (const std::vector<std::string> &argv : calls) {
    Spawned made = spawn(argv, {}, "");
    std::string name = argv[1] + (argv.size() > 2 ? " " + argv[2] + " B" : " 1 MiB");
    bodies.push_back({name, std::move(made.out), std::atol(made.err.c_str())});
  }
  return bodies;
}

// What one run came to, or the fault, for the table.
std::string judge(const Body &body, const CgiResult &r, bool oom_killed) {
  if (r.exit_code == 128 + SIGKILL && oom_killed)
    return r.out.empty() ? "killed by the kernel for the cgroup, nothing written"
                         : "FAULT: killed for the cgroup after writing";
  if (r.exit_code > 128) return "FAULT: signal " + std::to_string(r.exit_code - 128);
  if (r.out.empty())
    return r.exit_code == 1 ? "nothing, result 1"
                            : "FAULT: nothing, result " + std::to_string(r.exit_code);
  if (r.exit_code != 0) return "FAULT: written, result " + std::to_string(r.exit_code);
  if (r.out == kBare500) return "the bare 500";
  const std::string header = ok("");
  const std::string head = header.substr(0, header.size() - 2);
  if (r.out.compare(0, head.size(), head) != 0 || r.out.size() < header.size() ||
      r.out.compare(r.out.size() - 2, 2, "\r\n") != 0)
    return "FAULT: neither the 200 answer nor the bare 500";
  json_error_t error;
  json_t *root = json_loadb(r.out.data() + head.size(), r.out.size() - header.size(), 0, &error);
  if (!root) return std::string("FAULT: a 200 that is not JSON: ") + error.text;
  std::string verdict;
  json_t *code = json_object_get(json_object_get(root, "error"), "code");
  if (json_is_object(root) && json_integer_value(code) == 8000)
    verdict = "8000, the body could not be had";
  else if (body.text[0] == '[')
    verdict = json_is_array(root) && static_cast<long>(json_array_size(root)) == body.units
                  ? "answered in full"
                  : "FAULT: not one envelope per element";
  else
    verdict = json_is_object(root) && !code ? "answered in full"
                                            : "FAULT: a valid request answered with an error";
  json_decref(root);
  return verdict;
}

class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("QVCGI_TEST_LAUNCHER") && *getenv("QVCGI_TEST_LAUNCHER"))
      GTEST_SKIP() << "the limits would bound the launcher, not the program";
  }

  // Each body under the limits start() gives, checked and tabulated;
  // oom_killed() says afterwards whether the kernel killed for them.
  void run_all(const std::string &kind, const std::function<ChildLimits()> &start,
               const std::function<bool()> &oom_killed) {
    for (const Body &body : hostile_bodies()) {
      SCOPED_TRACE(body.name);
      CgiResult r = run_cgi(post(body.text).run_by(QVCGI_EXAMPLE).under(start()));
      std::string verdict = judge(body, r, oom_killed());
      std::cout << "[ limit    ] " << kind << " | " << body.name << " | " << verdict << "\n";
      EXPECT_EQ(verdict.find("FAULT"), std::string::npos) << r.err.substr(0, 400);
    }
  }
};

TEST_F(MemoryLimit, UnderCgroupMemoryLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "a cgroup of its own needs root";
  std::unique_ptr<MemoryCgroup> cgroup = std::make_unique<MemoryCgroup>();
  if (!cgroup->usable()) GTEST_SKIP() << "no cgroup memory limit: " << cgroup->why_not();
  const std::string kind = "64 MiB " + cgroup->kind();
  // A fresh cgroup for each run: nothing charged to it before, and its own
  // count of OOM kills.
  run_all(
      kind,
      [&] {
        cgroup.reset();
        cgroup = std::make_unique<MemoryCgroup>();
        ChildLimits l;
        l.cgroup_procs = cgroup->procs();
        return l;
      },
      [&] { return cgroup->oom_killed(); });
}

TEST_F(MemoryLimit, UnderAddressSpaceLimit) {
  ChildLimits l;
  l.address_space = kLimit;
  run_all(
      "64 MiB RLIMIT_AS", [&] { return l; }, [] { return false; });
}

}  // namespace
}  // namespace qvcgi_test
