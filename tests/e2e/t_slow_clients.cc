// SPDX-License-Identifier: MIT
// Slow clients against one demo server (the CTest entry load_slow_SERVER
// names it): 300 that never end their header and 300 that trickle their
// body hold connections for 30 s, connecting again whenever the server
// lets go; meanwhile good requests must keep being answered, each within a
// generous bound. A functional check, not a figure: the times are printed.
// A server that cannot hold as many gets fewer, and one whose timeouts must
// cut them is checked for it: its kind says (slow_client_limits()). Where
// the server limits each client address, slow clients from one address also
// show that limit.
#include <chrono>
#include <thread>

#include "fixture.h"
#include "slow_clients.h"

namespace qvcgi_e2e {
namespace {

using Clock = std::chrono::steady_clock;

SlowClientLimits sizing(const std::string &server) {
  return kind(server).slow_client_limits();
}

constexpr double kHoldSeconds = 30;
constexpr long kAnswerBound = 10;  // seconds, for every good request
constexpr int kGoodRequests = 6;

const std::string kRequest = R"({"method":"getStatus","apiVersion":"2","context":"good"})";

Reply good_request(const Server &server, double *seconds) {
  Request r;
  r.url = server.url() + "/device_api.cgi";
  r.body = kRequest;
  r.timeout_seconds = kAnswerBound;
  Clock::time_point t = Clock::now();
  Reply reply = qvcgi_servers::fetch(r);
  *seconds = std::chrono::duration<double>(Clock::now() - t).count();
  return reply;
}

TEST(SlowClients, GoodRequestsAnsweredWhileTheyHold) {
  std::string name = server_under_test();
  std::unique_ptr<Server> server = demo(name, false);
  ASSERT_TRUE(server->start()) << server->error();
  double seconds = 0;
  Reply at_rest = good_request(*server, &seconds);
  ASSERT_EQ(at_rest.status, 200) << at_rest.error;
  ASSERT_NE(at_rest.body.find(R"("context": "good")"), std::string::npos) << at_rest.body;

  qvcgi_servers::SlowLoad load;
  load.port = server->port();
  load.path = "/device_api.cgi";
  const SlowClientLimits size = sizing(name);
  load.header_clients = size.each_kind;
  load.body_clients = size.each_kind;
  load.seconds = kHoldSeconds;
  qvcgi_servers::SlowClients slow(load);
  qvcgi_servers::wait_until([&] { return slow.open() >= 2 * size.each_kind; }, 5);
  int opened = slow.open();
  // The good requests, each in its own thread, spread over the time the
  // slow clients hold, each ending (answered or timed out) before it is up.
  const double step = (kHoldSeconds - 5 - kAnswerBound) / kGoodRequests;
  Clock::time_point began = Clock::now();
  std::vector<Reply> replies(kGoodRequests);
  std::vector<double> times(kGoodRequests);
  std::vector<std::thread> threads;
  for (int n = 0; n < kGoodRequests; ++n)
    threads.emplace_back([&, n] {
      std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(step * (n + 1))));
      replies[n] = good_request(*server, &times[n]);
    });
  for (std::thread &t : threads) t.join();
  int answered = 0;
  double slowest = 0;
  for (int n = 0; n < kGoodRequests; ++n) {
    slowest = std::max(slowest, times[n]);
    if (replies[n].status == 200 && replies[n].body == at_rest.body)
      ++answered;
    else
      ADD_FAILURE() << "good request " << n + 1 << " after " << times[n] << " s: HTTP "
                    << replies[n].status << " " << replies[n].error << " "
                    << replies[n].body.substr(0, 200);
  }
  int holding = slow.open();
  slow.join();
  std::cout << "# " << name << ": " << answered << " of " << kGoodRequests
            << " good requests answered, the slowest in " << slowest << " s; slow clients open "
            << opened << " at first, " << holding << " at the end, " << slow.connects()
            << " connections, " << slow.ended_by_server() << " ended by the server\n";
  EXPECT_GE(opened, 2 * size.each_kind * 9 / 10)
      << "the slow clients did not get their connections";
  if (size.cut_by_timeouts) {
    EXPECT_GE(slow.ended_by_server(), 2 * size.each_kind) << "slow clients the server let hold";
  }
  if (HasFailure()) std::cerr << server->logs();
}

// One address's share: while its limit of requests is in progress (slow
// bodies from 127.0.0.2), one more from there gets 429 and runs no program;
// a request from 127.0.0.1, where the demo's own checks run, is answered.
TEST(SlowClients, OneAddressGetsItsShare) {
  std::string name = server_under_test();
  const int limit = sizing(name).per_address;
  if (limit == 0) GTEST_SKIP() << "no limit per address under this server";
  std::unique_ptr<Server> server = demo(name, false);
  ASSERT_TRUE(server->start()) << server->error();
  qvcgi_servers::SlowLoad load;
  load.port = server->port();
  load.path = "/whoami.cgi";
  load.body_clients = limit;
  load.seconds = 20;
  load.from = "127.0.0.2";
  qvcgi_servers::SlowClients slow(load);
  ASSERT_TRUE(qvcgi_servers::wait_until([&] { return slow.open() == limit; }, 5)) << slow.open();
  std::string runs = marks(*server) + "/whoami.runs";
  Request r;
  r.url = server->url() + "/whoami.cgi";
  r.body = "";
  r.from = "127.0.0.2";
  Reply refused;
  // Until the server has read the slow clients' headers, there is room: a
  // few tries, too few and too slow for the limit of requests a second.
  for (int n = 0; n < 10 && refused.status != 429; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    remove(runs.c_str());
    refused = qvcgi_servers::fetch(r);
  }
  EXPECT_EQ(refused.status, 429) << refused.error << refused.body.substr(0, 200);
  EXPECT_FALSE(exists(runs)) << "refused, but the program ran";
  r.from = "127.0.0.1";
  EXPECT_EQ(qvcgi_servers::fetch(r).status, 200);
  EXPECT_TRUE(exists(runs));
  if (HasFailure()) std::cerr << server->logs();
}

}  // namespace
}  // namespace qvcgi_e2e
