// SPDX-License-Identifier: MIT
// The demo deployment's resource budget (docs/bad-input.md, the budget of a
// deployment) in a device root under qemu-user (tools/device-root
// --check ... --load): the root's httpd under its tcpsvd, the body-limit
// launcher's slots and bounds, qvcgi-runas's bound on a program's run, as
// the demo's BusyBox has them (tests/load/t_budget.cc, whose clients and
// measures these are). Every process of the root runs in qemu, whose own
// code, heap and translated code are in each one's RSS beside the guest's:
// both are counted and printed, and the budget is checked against the
// guest's part, what the program holds on a device itself (for the
// server's many small processes, their PSS: what they share counted once).
//   QVCGI_DEVICE_ROOT=DIR QVCGI_DEVICE_LOGINS=FILE t_device_load
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "budget.h"
#include "device_root.h"
#include "http.h"
#include "server.h"
#include "slow_clients.h"

namespace {

using qvcgi_device::device_root;
using qvcgi_servers::Clock;
using qvcgi_servers::Held;
using qvcgi_servers::kBodyLimit;
using qvcgi_servers::kIdleSeconds;
using qvcgi_servers::kMiB;
using qvcgi_servers::kPerBodyByte;
using qvcgi_servers::kProcess;
using qvcgi_servers::kProgramsAtOnce;
using qvcgi_servers::kReaders;
using qvcgi_servers::kRunSeconds;
using qvcgi_servers::kServerPerRequest;
using qvcgi_servers::kSlackSeconds;
using qvcgi_servers::Reply;
using qvcgi_servers::Request;
using qvcgi_servers::since;
using qvcgi_servers::slurp;

const char kProgram[] = "cgi-bin/device_api.cgi";
const std::string kGood = R"({"method":"getStatus","apiVersion":"2","context":"good"})";

// The file a process of the root runs: qemu's binfmt handler (with its P
// flag) is started as "HANDLER FILE ARGV0 ARGS...".
std::string file_run(const std::string &proc) {
  std::string cmdline = slurp(proc + "/cmdline");
  size_t first = cmdline.find('\0');
  if (first == std::string::npos) return "";
  size_t second = cmdline.find('\0', first + 1);
  return cmdline.substr(first + 1, second == std::string::npos ? second : second - first - 1);
}

bool in_the_root(const std::string &proc) {
  char link[4096];
  ssize_t n = readlink((proc + "/root").c_str(), link, sizeof link - 1);
  return n > 0 && std::string(link, n) == device_root();
}

class DeviceLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(device_root(), "") << "QVCGI_DEVICE_ROOT is not set";
    ASSERT_EQ(geteuid(), 0u) << "chroot needs root";
    login_ = qvcgi_device::read_logins()["viewer"];
    ASSERT_NE(login_, "") << "no login of level viewer in QVCGI_DEVICE_LOGINS";
    logs_ = std::make_unique<qvcgi_servers::TempTree>("qvcgi-device-load");
    ASSERT_EQ(server_.start(logs_->path + "/httpd.log"), "");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- httpd\n" << slurp(logs_->path + "/httpd.log");
  }

  // The programs: the root's processes running a file of /www/cgi-bin; the
  // server: the others of its group (tcpsvd, an httpd for each connection,
  // the launcher and its timeout and head); the files: the launcher's
  // bodies in the root's /tmp.
  Held held() const {
    qvcgi_servers::Watched w;
    w.program = [](const std::string &proc) {
      return in_the_root(proc) && file_run(proc).compare(0, 13, "/www/cgi-bin/") == 0;
    };
    std::set<pid_t> members;
    for (pid_t p : server_.group()->members()) members.insert(p);
    w.server = [members](const std::string &proc) { return members.count(atoi(proc.c_str() + 6)); };
    w.kept = {device_root() + "/tmp"};
    w.emulated = true;
    return qvcgi_servers::held(w);
  }
  Reply good_request(long timeout) const {
    Request r;
    r.url = server_.url(kProgram);
    r.login = login_;
    r.body = kGood;
    r.timeout_seconds = timeout;
    return qvcgi_servers::fetch(r);
  }
  static bool good(const Reply &reply) {
    return reply.status == 200 && reply.body.find(R"("context": "good")") != std::string::npos;
  }
  std::string authorization() const {
    return "Authorization: Basic " + qvcgi_servers::base64(login_) + "\r\n";
  }

  std::string login_;
  std::unique_ptr<qvcgi_servers::TempTree> logs_;
  qvcgi_device::DeviceServer server_;
};

// Eight clients ask for the largest answer, read 64 KiB of it and stop:
// the programs' memory and the launcher's files stay within the budget, and
// all is let go within the bound on a program's run (BusyBox has no write
// timeout: the launcher's and qvcgi-runas's).
TEST_F(DeviceLoad, SlowReadersOfTheLargestAnswer) {
  const std::string body = qvcgi_servers::largest_answer_body();
  std::vector<int> fds;
  for (int i = 0; i < kReaders; ++i)
    fds.push_back(qvcgi_servers::slow_reader(server_.port(), std::string("/") + kProgram,
                                             authorization(), body));
  ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
  size_t read = qvcgi_servers::read_starts(fds, qvcgi_servers::kReadBeforeStopping, 30);
  Clock::time_point stopped = Clock::now();
  Held peak;
  double peak_guest = 0, peak_server_guest = 0, released = -1;
  while (since(stopped) < 2 * kRunSeconds + kSlackSeconds) {
    Held h = held();
    peak.programs = std::max(peak.programs, h.programs);
    peak.rss = std::max(peak.rss, h.rss);
    peak.emulator_rss = std::max(peak.emulator_rss, h.emulator_rss);
    peak_guest = std::max(peak_guest, h.rss - h.emulator_rss);
    peak.disk = std::max(peak.disk, h.disk);
    peak.servers = std::max(peak.servers, h.servers);
    peak.server_rss = std::max(peak.server_rss, h.server_rss);
    peak_server_guest = std::max(peak_server_guest, h.server_rss - h.server_emulator_rss);
    peak.server_guest_pss = std::max(peak.server_guest_pss, h.server_guest_pss);
    if (h.programs == 0 && h.disk == 0 && since(stopped) > 0.5) {
      released = since(stopped);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (int fd : fds) close(fd);
  const int running = std::min(kReaders, kProgramsAtOnce);
  const double program_budget = running * (kProcess + kPerBodyByte * kBodyLimit);
  const double server_budget = kReaders * (kBodyLimit + kServerPerRequest);
  std::cout << "# device root: " << kReaders << " readers of a " << body.size()
            << " B batch of 1 stopped after " << read << " B; at the peak " << peak.programs
            << " programs of " << peak.rss / kMiB << " MiB RSS under qemu, qemu's own at most "
            << peak.emulator_rss / kMiB << " MiB, the guests' " << peak_guest / kMiB
            << " MiB (budget " << program_budget / kMiB << " MiB); the launcher's files "
            << peak.disk / kMiB << " MiB (budget for them and the server's processes' PSS "
            << server_budget / kMiB << " MiB); " << peak.servers << " processes of the server, "
            << peak.server_rss / kMiB << " MiB RSS, the guests' " << peak_server_guest / kMiB
            << " MiB (PSS " << peak.server_guest_pss / kMiB << " MiB); all let go after "
            << released << " s (bound " << kRunSeconds << " s)\n";
  EXPECT_GE(peak.programs, 1) << "nothing held: the check would hold nothing either";
  EXPECT_LE(peak.programs, running);
  EXPECT_LE(peak_guest, program_budget);
  EXPECT_LE(peak.disk, server_budget);
  // The server's processes too, each page once (they share BusyBox and libc).
  EXPECT_LE(peak.disk + peak.server_guest_pss, server_budget);
  EXPECT_GE(released, 0) << "still held after " << 2 * kRunSeconds + kSlackSeconds << " s";
  EXPECT_LE(released, kRunSeconds + kSlackSeconds);
  Reply after = good_request(30);
  EXPECT_TRUE(good(after)) << after.status << " " << after.error << after.body.substr(0, 200);
}

// Three times the cap of clients ask for the largest answer at once and read it
// whole: no more programs than the launcher's slots run at once, and each
// client gets the answer or, having waited, the launcher's 503.
TEST_F(DeviceLoad, ProgramsBeyondTheCapWait) {
  const std::string body = qvcgi_servers::largest_answer_body();
  const int clients = 3 * kProgramsAtOnce;
  std::vector<Reply> replies(clients);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      Request r;
      r.url = server_.url(kProgram);
      r.login = login_;
      r.body = body;
      r.timeout_seconds = kIdleSeconds + kRunSeconds;
      replies[i] = qvcgi_servers::fetch(r);
      ++done;
    });
  int peak = 0;
  Clock::time_point began = Clock::now();
  while (done < clients && since(began) < kIdleSeconds + kRunSeconds + kSlackSeconds) {
    peak = std::max(peak, held().programs);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread &t : threads) t.join();
  std::map<long, int> statuses;
  for (const Reply &r : replies) ++statuses[r.status];
  std::string seen;
  for (const auto &[status, n] : statuses)
    seen += " " + std::to_string(n) + " x " + std::to_string(status);
  std::cout << "# device root: " << clients << " clients of the largest answer at once: at most "
            << peak << " programs (cap " << kProgramsAtOnce << "), answers" << seen << " in "
            << since(began) << " s\n";
  EXPECT_LE(peak, kProgramsAtOnce);
  EXPECT_GE(peak, 2) << "too few at once to show the cap";
  for (const auto &[status, n] : statuses)
    EXPECT_TRUE(status == 200 || status == 503) << n << " x " << status;
  EXPECT_GT(statuses[200], 0);
}

// 300 clients trickle a body of the limit's length from one address, a
// byte every 5 s, connecting again when let go: tcpsvd holds 96 of them
// (429 for more), the launcher reads each body for at most the bound before
// any program starts (its `head`, gone within the bound), the programs
// running never exceed the cap, each is gone within the bound, and every
// process of a connection once the clients have gone (the body's bound,
// the wait for a slot, the program's bound at the worst); a good client on
// 127.0.0.1 is answered throughout.
TEST_F(DeviceLoad, SlowBodiesWithinTheCap) {
  qvcgi_servers::SlowLoad load;
  load.port = server_.port();
  load.path = std::string("/") + kProgram;
  load.headers = authorization();
  load.body_clients = 300;
  load.body_length = kBodyLimit;
  load.byte_every = 5;
  load.seconds = kRunSeconds + 2 * kSlackSeconds;
  load.from = "127.0.0.2";
  std::atomic<bool> over{false};
  std::vector<std::pair<Reply, double>> goods;
  std::thread good_client([&] {
    for (int n = 0; n < 50 && !over; ++n) {
      Clock::time_point t = Clock::now();
      Reply r = good_request(kRunSeconds);
      goods.emplace_back(r, since(t));
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  });
  Held peak;
  double peak_server_guest = 0;
  std::map<pid_t, std::pair<double, double>> seen, readers;  // first and last seen
  auto saw = [](std::map<pid_t, std::pair<double, double>> &in, pid_t p, double t) {
    auto [at, fresh] = in.emplace(p, std::make_pair(t, t));
    if (!fresh) at->second.second = t;
  };
  Clock::time_point began = Clock::now();
  {
    qvcgi_servers::SlowClients slow(load);
    while (since(began) < load.seconds) {
      Held h = held();
      peak.programs = std::max(peak.programs, h.programs);
      peak.servers = std::max(peak.servers, h.servers);
      peak.server_rss = std::max(peak.server_rss, h.server_rss);
      peak_server_guest = std::max(peak_server_guest, h.server_rss - h.server_emulator_rss);
      peak.server_guest_pss = std::max(peak.server_guest_pss, h.server_guest_pss);
      for (pid_t p : h.pids) saw(seen, p, since(began));
      for (pid_t p : h.server_pids)
        if (file_run("/proc/" + std::to_string(p)) == "/bin/head") saw(readers, p, since(began));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::cout << "# device root: " << load.body_clients << " slow bodies, " << slow.open()
              << " open at the end, " << slow.connects() << " connections, "
              << slow.ended_by_server() << " ended by the server\n";
  }
  over = true;
  good_client.join();
  auto longest_of = [](const std::map<pid_t, std::pair<double, double>> &in) {
    double longest = 0;
    for (const auto &[pid, t] : in) longest = std::max(longest, t.second - t.first);
    return longest;
  };
  const double longest = longest_of(seen), longest_reader = longest_of(readers);
  const double connection_bound = 2 * kRunSeconds + kIdleSeconds + kSlackSeconds;
  int answered = 0;
  double slowest = 0;
  for (const auto &[reply, seconds] : goods) {
    answered += good(reply);
    slowest = std::max(slowest, seconds);
  }
  // Of the server, tcpsvd alone is left.
  Clock::time_point closed = Clock::now();
  bool gone = qvcgi_servers::wait_until(
      [&] {
        Held h = held();
        return h.programs == 0 && h.servers == 1;
      },
      connection_bound);
  const double gone_after = since(closed);
  std::cout << "# device root: at most " << peak.programs << " programs at once (cap "
            << kProgramsAtOnce << "), " << seen.size() << " in all, the longest seen for "
            << longest << " s (bound " << kRunSeconds << " s); at most " << peak.servers
            << " processes of the server, " << readers.size()
            << " readers of a body, the longest seen for " << longest_reader << " s (bound "
            << kRunSeconds << " s), all gone " << gone_after << " s after the clients (bound "
            << connection_bound << " s); " << peak.server_rss / kMiB << " MiB RSS under qemu, "
            << peak_server_guest / kMiB << " MiB the guests' (PSS " << peak.server_guest_pss / kMiB
            << " MiB); good requests " << answered << " of " << goods.size() << ", the slowest in "
            << slowest << " s\n";
  EXPECT_LE(peak.programs, kProgramsAtOnce);
  EXPECT_LE(longest, kRunSeconds + kSlackSeconds);
  EXPECT_EQ(answered, static_cast<int>(goods.size()));
  EXPECT_GE(goods.size(), 5u);
  EXPECT_LE(longest_reader, kRunSeconds + kSlackSeconds);
  EXPECT_GT(readers.size(), static_cast<size_t>(kProgramsAtOnce))
      << "too few bodies held to show the cap";
  EXPECT_TRUE(gone) << "processes left " << connection_bound << " s after the slow bodies went";
}

}  // namespace
