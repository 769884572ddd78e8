// SPDX-License-Identifier: MIT
// The demo deployment's resource budget (docs/bad-input.md, the budget of a
// deployment) under hostile clients, through one demo server (the CTest
// entry load_budget_SERVER names it): what its programs hold in memory and
// the server on disk while slow readers hold the largest answer, and how
// many programs slow bodies keep running, and for how long. The figures
// are printed; the checks are the budget's bounds, and a configured
// timeout is checked as "gone within it and a few seconds".
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "slow_clients.h"

namespace qvcgi_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using qvcgi_servers::kBodyLimit;
using qvcgi_servers::kIdleSeconds;
using qvcgi_servers::kProgramsAtOnce;
using qvcgi_servers::kRunSeconds;
using qvcgi_servers::slurp;

constexpr double kMiB = 1024.0 * 1024.0;
// The budget's figures: a program peaks at kProcess + kPerBodyByte × the
// body limit at the worst, and the server keeps at most the body and
// kServerPerRequest more for each request in progress.
constexpr double kProcess = 3.1 * kMiB;
constexpr double kPerBodyByte = 81;
constexpr double kServerPerRequest = 1 * kMiB;
constexpr double kSlackSeconds = 5;
constexpr int kReaders = 8;
constexpr size_t kReadBeforeStopping = 64 * 1024;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Programs at once: the budget's, but Apache's prefork runs one for each of
// its children (its kind says).
int program_cap(const std::string &server) {
  return kind(server).programs_at_once();
}

// How long a program whose client reads nothing may be left: the server's
// write idle time; BusyBox has none, and the launcher ends the whole run.
double stalled_bound(const std::string &server) {
  return kind(server).stalled_seconds();
}

struct Held {
  int programs = 0;
  double rss = 0;         // of the programs, bytes
  double disk = 0;        // files the server keeps for requests, deleted or not
  double server_rss = 0;  // of the server's own processes, shared pages in each
  std::set<pid_t> pids;
};

double rss_of(const std::string &proc) {
  std::string status = slurp(proc + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : atof(status.c_str() + at + 6) * 1024;
}

bool under(const std::string &path, const std::string &dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// The process's start time (in clock ticks since boot), which tells it
// from a later one given the same id; 0 when it is gone.
unsigned long long started(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  // Fields from the state on; the start time is the 22nd of the line.
  std::istringstream rest(stat.substr(at + 2));
  std::string field;
  for (int i = 3; i < 22; ++i) rest >> field;
  unsigned long long ticks = 0;
  rest >> ticks;
  return ticks;
}

bool runs_under(pid_t pid, const std::string &dir) {
  char link[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link - 1);
  return n > 0 && under(std::string(link, n), dir);
}

// The programs running at one moment: the processes running a file of the
// server's program directory, each found again, the same process, once all
// of /proc has been read. A walk of /proc takes a while on a busy machine;
// counted as it went, a program that ended early in the walk and the one
// started in its place late in it would both count.
std::set<pid_t> programs_at_once(const std::string &cgi) {
  std::map<pid_t, unsigned long long> found;
  DIR *procs = opendir("/proc");
  for (dirent *e; procs && (e = readdir(procs));) {
    pid_t pid = atoi(e->d_name);
    if (pid > 0 && runs_under(pid, cgi)) found[pid] = started(pid);
  }
  if (procs) closedir(procs);
  std::set<pid_t> still;
  for (const auto &[pid, ticks] : found)
    if (ticks != 0 && runs_under(pid, cgi) && started(pid) == ticks) still.insert(pid);
  return still;
}

// The programs as above; the files are those under the server's directories
// for request bodies and answers, open in any process (nginx deletes its
// own at once) or not.
Held held(Server &server) {
  Held h;
  const std::string cgi = server.cgi_dir();
  h.pids = programs_at_once(cgi);
  h.programs = static_cast<int>(h.pids.size());
  for (pid_t p : h.pids) h.rss += rss_of("/proc/" + std::to_string(p));
  const std::vector<std::string> kept = {server.dir() + "/tmp", server.dir() + "/nginx/body",
                                         server.dir() + "/nginx/fastcgi"};
  std::set<std::pair<dev_t, ino_t>> seen;
  std::function<void(const struct stat &)> count_file = [&](const struct stat &st) {
    if (S_ISREG(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second) h.disk += st.st_size;
  };
  DIR *procs = opendir("/proc");
  for (dirent *e; procs && (e = readdir(procs));) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string proc = std::string("/proc/") + e->d_name;
    char link[4096];
    DIR *fds = opendir((proc + "/fd").c_str());
    for (dirent *f; fds && (f = readdir(fds));) {
      std::string fd = proc + "/fd/" + f->d_name;
      ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
      std::string target = n > 0 ? std::string(link, n) : "";
      struct stat st;
      if (std::any_of(kept.begin(), kept.end(), [&](auto &d) { return under(target, d); }) &&
          stat(fd.c_str(), &st) == 0)
        count_file(st);
    }
    if (fds) closedir(fds);
  }
  if (procs) closedir(procs);
  for (qvcgi_servers::ProcessGroup *g : {server.main(), server.helper()})
    for (pid_t p : g ? g->members() : std::vector<pid_t>())
      if (!h.pids.count(p)) h.server_rss += rss_of("/proc/" + std::to_string(p));
  static thread_local std::function<void(const struct stat &)> *visit;
  visit = &count_file;
  for (const std::string &d : kept)
    nftw(
        d.c_str(),
        [](const char *, const struct stat *st, int type, FTW *) {
          if (type == FTW_F) (*visit)(*st);
          return 0;
        },
        16, FTW_PHYS);
  return h;
}

// The largest answer the body limit allows: a batch of `1` as long as the
// limit, an envelope for each.
std::string largest_answer_body() {
  size_t n = (static_cast<size_t>(kBodyLimit) - 1) / 2;
  std::string body = "[1";
  for (size_t i = 1; i < n; ++i) body += ",1";
  return body + "]";
}

// A client that sends the request, reads the start of the answer and then
// nothing more, with a small receive buffer (what a slow reader offers).
int slow_reader(int port, const std::string &body, const std::string &version = "HTTP/1.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int size = 16 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "POST /device_api.cgi " + version +
                        "\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Type: application/json\r\n\r\n" + body;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads up to `want` bytes of each connection, at most `seconds` in all.
size_t read_starts(const std::vector<int> &fds, size_t want, double seconds) {
  std::vector<size_t> got(fds.size());
  Clock::time_point began = Clock::now();
  char sink[16384];
  while (since(began) < seconds) {
    std::vector<pollfd> p;
    for (size_t i = 0; i < fds.size(); ++i)
      if (got[i] < want) p.push_back({fds[i], POLLIN, 0});
    if (p.empty()) break;
    poll(p.data(), p.size(), 100);
    for (size_t i = 0, j = 0; i < fds.size(); ++i) {
      if (got[i] >= want) continue;
      if (p[j++].revents == 0) continue;
      ssize_t n = recv(fds[i], sink, std::min(sizeof sink, want - got[i]), MSG_DONTWAIT);
      got[i] = n > 0 ? got[i] + static_cast<size_t>(n) : want;  // the end: nothing held
    }
  }
  size_t total = 0;
  for (size_t g : got) total += g;
  return total;
}

const std::string kGood = R"({"method":"getStatus","apiVersion":"2","context":"good"})";

Reply good_request(const Server &server, long timeout) {
  Request r;
  r.url = server.url() + "/device_api.cgi";
  r.body = kGood;
  r.timeout_seconds = timeout;
  return qvcgi_servers::fetch(r);
}

bool good(const Reply &reply) {
  return reply.status == 200 && reply.body.find(R"("context": "good")") != std::string::npos;
}

// Eight clients ask for the largest answer, read 64 KiB of it and stop:
// the programs' memory and the server's files stay within the budget, and
// all is let go within the server's time for a silent reader.
TEST(Budget, SlowReadersOfTheLargestAnswer) {
  const std::string name = server_under_test();
  std::unique_ptr<Server> server = demo(name, false);
  ASSERT_TRUE(server->start()) << server->error();
  const std::string body = largest_answer_body();
  ASSERT_LE(body.size(), static_cast<size_t>(kBodyLimit));
  std::vector<int> fds;
  for (int i = 0; i < kReaders; ++i) fds.push_back(slow_reader(server->port(), body));
  ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
  size_t read = read_starts(fds, kReadBeforeStopping, 30);
  Clock::time_point stopped = Clock::now();
  // A good request meanwhile, measured: it may wait for a program's place.
  Reply meanwhile;
  double meanwhile_seconds = 0;
  std::thread good_one([&] {
    Clock::time_point t = Clock::now();
    meanwhile = good_request(*server, kIdleSeconds + kRunSeconds);
    meanwhile_seconds = since(t);
  });
  Held peak;
  double released = -1;
  const double bound = stalled_bound(name);
  while (since(stopped) < bound + kRunSeconds + kSlackSeconds) {
    Held h = held(*server);
    peak.programs = std::max(peak.programs, h.programs);
    peak.rss = std::max(peak.rss, h.rss);
    peak.disk = std::max(peak.disk, h.disk);
    peak.server_rss = std::max(peak.server_rss, h.server_rss);
    if (h.programs == 0 && h.disk == 0 && since(stopped) > 0.5) {
      released = since(stopped);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  good_one.join();
  for (int fd : fds) close(fd);
  const int running = std::min(kReaders, program_cap(name));
  const double program_budget = running * (kProcess + kPerBodyByte * kBodyLimit);
  const double server_budget = kReaders * (kBodyLimit + kServerPerRequest);
  std::cout << "# " << name << ": " << kReaders << " readers of a " << body.size()
            << " B batch of 1 stopped after " << read << " B; at the peak " << peak.programs
            << " programs of " << peak.rss / kMiB << " MiB (budget " << program_budget / kMiB
            << " MiB), the server's files " << peak.disk / kMiB << " MiB (budget "
            << server_budget / kMiB << " MiB), the server's processes " << peak.server_rss / kMiB
            << " MiB; all let go after " << released << " s (bound " << bound
            << " s); a good request meanwhile: HTTP " << meanwhile.status << " after "
            << meanwhile_seconds << " s\n";
  EXPECT_GE(peak.programs, 1) << "nothing held: the check would hold nothing either";
  EXPECT_LE(peak.programs, running);
  EXPECT_LE(peak.rss, program_budget);
  EXPECT_LE(peak.disk, server_budget);
  EXPECT_GE(released, 0) << "still held after " << bound + kRunSeconds + kSlackSeconds << " s";
  EXPECT_LE(released, bound + kSlackSeconds);
  Reply after = good_request(*server, 10);
  EXPECT_TRUE(good(after)) << after.status << " " << after.error << after.body.substr(0, 200);
  if (HasFailure()) std::cerr << server->logs();
}

// A client that took its answer: the status and the bytes after the header.
struct Taken {
  long status = 0;
  std::string body;
};

Taken taken(const std::string &answer) {
  Taken t;
  size_t end = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return t;
  t.status = atol(answer.c_str() + answer.find(' ') + 1);
  t.body = answer.substr(end + 4);
  return t;
}

// Reads each connection to its end, at most `seconds` in all.
std::vector<std::string> read_all(const std::vector<int> &fds, double seconds) {
  std::vector<std::string> got(fds.size());
  std::vector<bool> ended(fds.size());
  Clock::time_point began = Clock::now();
  char sink[65536];
  while (since(began) < seconds) {
    std::vector<pollfd> p;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!ended[i]) p.push_back({fds[i], POLLIN, 0});
    if (p.empty()) break;
    poll(p.data(), p.size(), 100);
    for (size_t i = 0, j = 0; i < fds.size(); ++i) {
      if (ended[i] || p[j++].revents == 0) continue;
      ssize_t n = recv(fds[i], sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) got[i].append(sink, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended[i] = true;
    }
  }
  return got;
}

// Three times the cap of clients ask for the largest answer at once and
// read nothing until as many programs as the cap allows run (each then
// waits on its write, so they all run at once however slow the machine),
// and a little longer; then they read it whole. No more programs than the
// cap run at once, the cap is reached, and each client gets the whole
// answer or, having waited, a refusal of the server's (429, 503).
TEST(Budget, ProgramsBeyondTheCapWait) {
  const std::string name = server_under_test();
  std::unique_ptr<Server> server = demo(name, false);
  ASSERT_TRUE(server->start()) << server->error();
  const std::string body = largest_answer_body();
  const int clients = 3 * kProgramsAtOnce;
  const int cap = program_cap(name);
  const size_t expected = static_cast<size_t>(std::min(clients, cap));
  Clock::time_point began = Clock::now();
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(slow_reader(server->port(), body, "HTTP/1.0"));
  ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
  std::atomic<bool> over{false};
  std::atomic<int> now{0}, peak{0};
  std::thread poller([&] {
    while (!over) {
      now = static_cast<int>(programs_at_once(server->cgi_dir()).size());
      peak = std::max(peak.load(), now.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Held well within the server's time for a silent reader.
  const double hold_at_most = kIdleSeconds / 2.0;
  double reached = -1;
  while (since(began) < hold_at_most && (reached < 0 || since(began) < reached + 1)) {
    if (reached < 0 && now >= static_cast<int>(expected)) reached = since(began);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double held_for = since(began);
  std::vector<std::string> answers = read_all(fds, kIdleSeconds + kRunSeconds + kSlackSeconds);
  over = true;
  poller.join();
  for (int fd : fds) close(fd);
  std::map<long, int> statuses;
  std::set<size_t> lengths;
  int cut = 0;
  for (const std::string &answer : answers) {
    Taken t = taken(answer);
    ++statuses[t.status];
    if (t.status != 200) continue;
    lengths.insert(t.body.size());
    size_t last = t.body.find_last_not_of("\r\n");
    cut += last == std::string::npos || t.body[last] != ']';
  }
  std::string seen;
  for (const auto &[status, n] : statuses)
    seen += " " + std::to_string(n) + " x " + std::to_string(status);
  std::cout << "# " << name << ": " << clients
            << " clients of the largest answer at once: " << expected << " programs after "
            << reached << " s, held " << held_for << " s; at most " << peak << " programs (cap "
            << cap << "), answers" << seen << " in " << since(began) << " s\n";
  EXPECT_LE(peak, cap);
  EXPECT_GE(reached, 0) << "never " << expected << " programs at once in " << hold_at_most
                        << " s: the cap was not reached";
  for (const auto &[status, n] : statuses)
    EXPECT_TRUE(status == 200 || status == 429 || status == 503) << n << " x " << status;
  EXPECT_GT(statuses[200], 0);
  EXPECT_EQ(cut, 0) << "answers cut short";
  EXPECT_LE(lengths.size(), 1u) << "answers of different lengths";
  if (HasFailure()) std::cerr << server->logs();
}

// 300 clients trickle a body of the limit's length from one address, a
// byte every 5 s, connecting again when the server lets go: the programs
// running never exceed the cap, each is gone within the bound on a body,
// and a good client on another address is answered throughout. Apache's
// prefork gives each connection a child (and mod_cgi starts the program
// before it reads the body): it gets fewer (its kind's slow_bodies).
TEST(Budget, SlowBodiesWithinTheCap) {
  const std::string name = server_under_test();
  std::unique_ptr<Server> server = demo(name, false);
  ASSERT_TRUE(server->start()) << server->error();
  qvcgi_servers::SlowLoad load;
  load.port = server->port();
  load.path = "/device_api.cgi";
  load.body_clients = kind(name).slow_client_limits().slow_bodies;
  load.body_length = kBodyLimit;
  load.byte_every = 5;
  load.seconds = kRunSeconds + 10;
  load.from = "127.0.0.2";
  const int cap = program_cap(name);
  std::atomic<bool> over{false};
  std::vector<std::pair<Reply, double>> goods;
  std::thread good_client([&] {
    for (int n = 0; n < 50 && !over; ++n) {
      Clock::time_point t = Clock::now();
      Reply r = good_request(*server, kRunSeconds);
      goods.emplace_back(r, since(t));
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  });
  Held peak;
  std::map<pid_t, std::pair<double, double>> seen;  // first and last seen
  Clock::time_point began = Clock::now();
  {
    qvcgi_servers::SlowClients slow(load);
    while (since(began) < load.seconds) {
      Held h = held(*server);
      peak.programs = std::max(peak.programs, h.programs);
      for (pid_t p : h.pids) {
        auto [at, fresh] = seen.emplace(p, std::make_pair(since(began), since(began)));
        if (!fresh) at->second.second = since(began);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << "# " << name << ": " << load.body_clients << " slow bodies, " << slow.open()
              << " open at the end, " << slow.connects() << " connections, "
              << slow.ended_by_server() << " ended by the server\n";
  }
  over = true;
  good_client.join();
  double longest = 0;
  for (const auto &[pid, t] : seen) longest = std::max(longest, t.second - t.first);
  int answered = 0;
  double slowest = 0;
  for (const auto &[reply, seconds] : goods) {
    answered += good(reply);
    slowest = std::max(slowest, seconds);
  }
  std::cout << "# " << name << ": at most " << peak.programs << " programs at once (cap " << cap
            << "), " << seen.size() << " in all, the longest seen for " << longest << " s (bound "
            << kRunSeconds << " s); good requests " << answered << " of " << goods.size()
            << ", the slowest in " << slowest << " s\n";
  EXPECT_LE(peak.programs, cap);
  EXPECT_LE(longest, kRunSeconds + kSlackSeconds);
  EXPECT_EQ(answered, static_cast<int>(goods.size()));
  EXPECT_GE(goods.size(), 5u);
  EXPECT_TRUE(qvcgi_servers::wait_until([&] { return held(*server).programs == 0; },
                                        kRunSeconds + kSlackSeconds))
      << "programs left after the slow bodies went";
  if (HasFailure()) std::cerr << server->logs();
}

}  // namespace
}  // namespace qvcgi_e2e
