// SPDX-License-Identifier: MIT
// The demo deployment's resource budget (docs/bad-input.md, the budget of a
// deployment) under hostile clients, through one demo server (the CTest
// entry load_budget_SERVER names it): what its programs hold in memory and
// the server on disk while slow readers hold the largest answer, and how
// many programs slow bodies keep running, and for how long. The figures
// are printed; the checks are the budget's bounds, and a configured
// timeout is checked as "gone within it and a few seconds".
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "budget.h"
#include "fixture.h"
#include "slow_clients.h"

namespace qvcgi_e2e {
namespace {

using qvcgi_servers::Held;
using qvcgi_servers::kBodyLimit;
using qvcgi_servers::kIdleSeconds;
using qvcgi_servers::kMiB;
using qvcgi_servers::kPerBodyByte;
using qvcgi_servers::kProcess;
using qvcgi_servers::kProgramsAtOnce;
using qvcgi_servers::kReadBeforeStopping;
using qvcgi_servers::kReaders;
using qvcgi_servers::kRunSeconds;
using qvcgi_servers::kServerPerRequest;
using qvcgi_servers::kSlackSeconds;
using qvcgi_servers::largest_answer_body;
using qvcgi_servers::read_starts;
using qvcgi_servers::since;
using qvcgi_servers::slurp;
using Clock = qvcgi_servers::Clock;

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

bool under(const std::string &path, const std::string &dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// The programs are the processes running a file of the server's program
// directory (counted at one moment: qvcgi_servers::held); the files are
// those under its directories for request bodies and answers (nginx deletes
// its own at once); the server's processes are its groups' others.
std::function<bool(const std::string &)> program_of(const Server &server) {
  const std::string cgi = server.cgi_dir();
  return [cgi](const std::string &proc) {
    char link[4096];
    ssize_t n = readlink((proc + "/exe").c_str(), link, sizeof link - 1);
    return n > 0 && under(std::string(link, n), cgi);
  };
}
Held held(Server &server) {
  qvcgi_servers::Watched w;
  w.program = program_of(server);
  std::set<pid_t> members;
  for (qvcgi_servers::ProcessGroup *g : {server.main(), server.helper()})
    for (pid_t p : g ? g->members() : std::vector<pid_t>()) members.insert(p);
  w.server = [members](const std::string &proc) { return members.count(atoi(proc.c_str() + 6)); };
  w.kept = {server.dir() + "/tmp", server.dir() + "/nginx/body", server.dir() + "/nginx/fastcgi"};
  return qvcgi_servers::held(w);
}

int slow_reader(int port, const std::string &body, const std::string &version = "HTTP/1.1") {
  return qvcgi_servers::slow_reader(port, "/device_api.cgi", "", body, version);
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
      now = static_cast<int>(qvcgi_servers::programs_at_once(program_of(*server)).size());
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
