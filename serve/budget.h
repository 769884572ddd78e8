// SPDX-License-Identifier: MIT
// The demo deployment's resource budget (docs/bad-input.md, the budget of a
// deployment) as the load checks measure it, through a demo server
// (tests/load) or in a device root under qemu (tests/device): the budget's
// figures, a slow reader of the largest answer the body limit allows, and
// what a server's processes hold.
#ifndef QVCGI_SERVERS_BUDGET_H
#define QVCGI_SERVERS_BUDGET_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qvcgi_servers {

using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;
// The budget's figures: a program peaks at kProcess + kPerBodyByte × the
// body limit at the worst, and the server keeps at most the body and
// kServerPerRequest more for each request in progress.
constexpr double kProcess = 3.1 * kMiB;
constexpr double kPerBodyByte = 81;
constexpr double kServerPerRequest = 1 * kMiB;
// A configured timeout is checked as "gone within it and this".
constexpr double kSlackSeconds = 5;
// The slow readers: how many, and what each reads before it stops.
constexpr int kReaders = 8;
constexpr size_t kReadBeforeStopping = 64 * 1024;

double since(Clock::time_point t);

// The largest answer the body limit allows: a batch of `1` as long as the
// limit, an envelope for each.
std::string largest_answer_body();

// A client on 127.0.0.1 that posts `body` to `path` (with `headers`, whole
// lines, beside Host and the body's), and then reads nothing, with a small
// receive buffer (what a slow reader offers); its socket, or -1.
int slow_reader(int port, const std::string &path, const std::string &headers,
                const std::string &body, const std::string &version = "HTTP/1.1");
// Reads up to `want` bytes of each connection, at most `seconds` in all;
// the bytes read.
size_t read_starts(const std::vector<int> &fds, size_t want, double seconds);

// A process's resident memory (VmRSS), bytes; and, for a process under
// qemu-user, qemu's own part of it: its binary, heap and stack, and what
// it mapped for itself beside its binary (the code it translated, its
// allocator's arenas). The rest, the guest's, is what the program would
// hold on the device itself;
// its proportional share (PSS: a page shared by n processes counted 1/n in
// each) is what a set of processes holds together.
double rss_of(const std::string &proc);
struct Emulated {
  double own_rss = 0;
  double guest_pss = 0;
};
Emulated emulated_of(const std::string &proc);

// What to count, by /proc/PID path: the programs, the server's own
// processes, and the directories of files it keeps for requests (counted
// open in any process, deleted or not, and present).
struct Watched {
  std::function<bool(const std::string &proc)> program;
  std::function<bool(const std::string &proc)> server;
  std::vector<std::string> kept;
  bool emulated = false;  // under qemu-user: its part of the RSS counted apart
};

struct Held {
  int programs = 0;
  double rss = 0;           // of the programs, bytes
  double emulator_rss = 0;  // qemu's part of that (emulated only)
  double disk = 0;          // files the server keeps for requests
  int servers = 0;          // the server's own processes
  double server_rss = 0;    // theirs, shared pages in each
  double server_emulator_rss = 0;
  double server_guest_pss = 0;
  std::set<pid_t> pids;         // the programs
  std::set<pid_t> server_pids;  // the server's
};

// The processes `program` picks that run at one moment: each found again,
// the same process (its start time), once all of /proc has been read. A
// walk of /proc takes a while on a busy machine; counted as it went, a
// program that ended early in the walk and the one started in its place
// late in it would both count.
std::set<pid_t> programs_at_once(const std::function<bool(const std::string &proc)> &program);

Held held(const Watched &watched);

}  // namespace qvcgi_servers

#endif
