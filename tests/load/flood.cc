// SPDX-License-Identifier: MIT
// qvcgi-flood: how much a flood from one address, or spread over many,
// slows a good client of another, through the demo servers (serve/).
// The good client, on 127.0.0.1, sends a small request every 100 ms; hostile
// clients on 127.0.0.2 (with --spread N, on 127.0.0.2 to 127.0.0.N+1 in
// turn) send batches of the body limit as fast as they are answered. For each
// server: the good client's latencies at rest, then under a flood of
// {"method":"x","apiVersion":"1"} batches and of `1`, as rows of a
// table, with the ratio of each p99 to the p99 at rest (the target: at
// most 5). A benchmark, bounded in time; it fails only when a server does
// not start or the good client gets a wrong answer.
//   qvcgi-flood [--seconds N] [--hostile N] [--spread N] [SERVER...]
// (default: the list)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include "fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvcgi_servers::fetch;
using qvcgi_servers::Reply;
using qvcgi_servers::Request;

constexpr double kGoodEvery = 0.1;
const std::string kGood = R"({"method":"getStatus","apiVersion":"2","context":"good"})";

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A batch of copies of one element, as many as fit in the body limit.
std::string batch_of(const std::string &element) {
  size_t n = (qvcgi_servers::kBodyLimit - 1) / (element.size() + 1);
  std::string body = "[";
  for (size_t i = 0; i < n; ++i) body += (i ? "," : "") + element;
  return body + "]";
}

struct Figures {
  std::vector<double> good_ms;
  int good_wrong = 0;
  std::map<long, long> hostile;  // HTTP status (0: no answer) -> count
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(std::ceil(p * v.size()));
  return v[std::min(v.size(), std::max<size_t>(at, 1)) - 1];
}

Figures run_phase(const qvcgi_servers::Server &server, const std::string *hostile_body,
                  double seconds, int hostile_clients, int spread) {
  Figures f;
  std::atomic<bool> over{false};
  std::vector<std::map<long, long>> counts(hostile_body ? hostile_clients : 0);
  std::vector<std::thread> hostile;
  for (size_t n = 0; n < counts.size(); ++n)
    hostile.emplace_back([&, n] {
      Request r;
      r.url = server.url() + "/device_api.cgi";
      r.body = *hostile_body;
      r.from = "127.0.0." + std::to_string(2 + static_cast<int>(n) % spread);
      r.timeout_seconds = static_cast<long>(seconds) + 10;
      while (!over) ++counts[n][fetch(r).status];
    });
  // The flood under way before the good client starts.
  if (hostile_body) std::this_thread::sleep_for(std::chrono::seconds(2));
  Clock::time_point began = Clock::now();
  Request good;
  good.url = server.url() + "/device_api.cgi";
  good.body = kGood;
  for (int n = 1; since(began) < seconds; ++n) {
    Clock::time_point t = Clock::now();
    Reply reply = fetch(good);
    f.good_ms.push_back(since(t) * 1000);
    if (reply.status != 200 || reply.body.find(R"("context": "good")") == std::string::npos)
      ++f.good_wrong;
    std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(kGoodEvery * n)));
  }
  over = true;
  for (std::thread &t : hostile) t.join();
  for (const auto &c : counts)
    for (const auto &[status, k] : c) f.hostile[status] += k;
  return f;
}

std::string hostile_summary(const Figures &f) {
  if (f.hostile.empty()) return "-";
  std::string out;
  for (const auto &[status, k] : f.hostile)
    out += (out.empty() ? "" : ", ") + std::to_string(k) + " x " +
           (status ? std::to_string(status) : std::string("none"));
  return out;
}

int usage() {
  std::cerr << "usage: qvcgi-flood [--seconds N] [--hostile N] [--spread N] [SERVER...]\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = 10;
  int hostile = 32, spread = 1;
  std::vector<std::string> servers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--seconds" || a == "--hostile" || a == "--spread") && i + 1 < argc) {
      double v = atof(argv[++i]);
      if (v <= 0 || v > 600 || (a == "--spread" && v > 250)) return usage();
      if (a == "--seconds")
        seconds = v;
      else if (a == "--hostile")
        hostile = static_cast<int>(v);
      else
        spread = static_cast<int>(v);
    } else if (!a.empty() && a[0] != '-') {
      servers.push_back(a);
    } else {
      return usage();
    }
  }
  if (servers.empty()) servers = qvcgi_servers::server_names();
  const std::string x_batch = batch_of(R"({"method":"x","apiVersion":"1"})"), ones = batch_of("1");
  const std::pair<const char *, const std::string *> phases[] = {
      {"at rest", nullptr},
      {"x batches", &x_batch},
      {"1 batches", &ones},
  };
  int status = 0;
  std::printf(
      "| server | good client (every %.0f ms, %.0f s) | p50 ms | p99 ms | max ms | p99 / at rest "
      "| wrong | %d hostile clients' answers (%d addresses) |\n|---|---|---|---|---|---|---|---|\n",
      kGoodEvery * 1000, seconds, hostile, spread);
  for (const std::string &name : servers) {
    std::unique_ptr<qvcgi_servers::Server> server = qvcgi_e2e::demo(name, false);
    if (!server->start()) {
      std::cerr << name << ": " << server->error() << "\n";
      status = 1;
      continue;
    }
    double rest_p99 = NAN;
    for (const auto &[phase, body] : phases) {
      Figures f = run_phase(*server, body, seconds, hostile, spread);
      double p99 = percentile(f.good_ms, 0.99);
      if (!body) rest_p99 = p99;
      std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %d | %s |\n", name.c_str(), phase,
                  percentile(f.good_ms, 0.5), p99, percentile(f.good_ms, 1), p99 / rest_p99,
                  f.good_wrong, hostile_summary(f).c_str());
      std::fflush(stdout);
      if (f.good_wrong && !body) status = 1;
    }
  }
  return status;
}
