/* SPDX-License-Identifier: MIT */
// Slow clients, as a hostile client holds a server's connections: each
// sends the start of a request and then one byte at a time, a few seconds
// apart, never finishing; a client the server closes connects again. Two
// kinds: one that never ends its header, one that sends a whole header
// announcing a body and then trickles the body. All on 127.0.0.1, in one
// thread, for a bounded time.
#ifndef QVCGI_SERVERS_SLOW_CLIENTS_H
#define QVCGI_SERVERS_SLOW_CLIENTS_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvcgi_servers {

struct SlowLoad {
  int port = 0;
  std::string path = "/";   // the request's target
  int header_clients = 0;   // never end their header
  int body_clients = 0;     // send a header, then trickle the body
  double seconds = 30;      // then every connection is closed
  double byte_every = 2;    // seconds between two bytes of one client
  long body_length = 4096;  // the body the body clients announce
  std::string from;         // the clients' own address (127.0.0.2, say); empty: any
  std::string headers;      // whole lines beside Host and the body's (a login, say)
};

class SlowClients {
 public:
  // Starts connecting at once; stops at the end of the time or when
  // destroyed, whichever comes first.
  explicit SlowClients(const SlowLoad &load);
  ~SlowClients();
  SlowClients(const SlowClients &) = delete;
  SlowClients &operator=(const SlowClients &) = delete;

  // Connections open now (connected, the request begun).
  int open() const { return open_; }
  // Connections made in all, and those the server ended (closed, or an
  // answer such as 408).
  long connects() const { return connects_; }
  long ended_by_server() const { return ended_; }
  // Waits until the time is up.
  void join();

 private:
  void run();

  SlowLoad load_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<long> connects_{0}, ended_{0};
  std::thread thread_;
};

}  // namespace qvcgi_servers

#endif
