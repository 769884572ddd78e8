// SPDX-License-Identifier: MIT
#include "slow_clients.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace qvcgi_servers {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kReconnectSeconds = 0.2;

struct Client {
  bool body = false;
  int fd = -1;
  bool connected = false;
  std::string head, trickle;  // sent at once, then a byte at a time
  size_t sent = 0;            // of trickle
  Clock::time_point next;     // the next byte, or the next connect
};

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int connect_to(int port, const std::string &from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (!from.empty() && (inet_pton(AF_INET, from.c_str(), &a.sin_addr) != 1 ||
                        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)) {
    close(fd);
    return -1;
  }
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Enough descriptors for every client (the soft limit up to the hard one).
void raise_descriptor_limit(int clients) {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  rlim_t want = static_cast<rlim_t>(clients) + 256;
  if (r.rlim_cur < want) {
    r.rlim_cur = std::min(want, r.rlim_max);
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

SlowClients::SlowClients(const SlowLoad &load) : load_(load) {
  raise_descriptor_limit(load.header_clients + load.body_clients);
  thread_ = std::thread([this] { run(); });
}

SlowClients::~SlowClients() {
  stop_ = true;
  join();
}

void SlowClients::join() {
  if (thread_.joinable()) thread_.join();
}

void SlowClients::run() {
  const std::string start = "POST " + load_.path +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            load_.headers;
  std::vector<Client> clients(load_.header_clients + load_.body_clients);
  for (size_t i = 0; i < clients.size(); ++i) {
    Client &c = clients[i];
    c.body = i >= static_cast<size_t>(load_.header_clients);
    // The header clients' last line never ends; the body clients' body
    // never reaches its length.
    c.head = c.body ? start + "Content-Length: " + std::to_string(load_.body_length) + "\r\n\r\n"
                    : start + "X-Slow: ";
    c.trickle = std::string(static_cast<size_t>(load_.seconds / load_.byte_every) + 2, 'a');
    c.next = Clock::now();
  }
  auto end_of = [this](Client &c, bool by_server) {
    if (c.fd >= 0) close(c.fd);
    if (c.connected) --open_;
    if (by_server) ++ended_;
    c.fd = -1;
    c.connected = false;
    c.sent = 0;
    c.next = after(kReconnectSeconds);
  };
  const Clock::time_point began = Clock::now();
  std::vector<pollfd> fds(clients.size());
  char sink[4096];
  while (!stop_ && since(began) < load_.seconds) {
    Clock::time_point now = Clock::now();
    for (size_t i = 0; i < clients.size(); ++i) {
      Client &c = clients[i];
      if (c.fd < 0 && now >= c.next) {
        c.fd = connect_to(load_.port, load_.from);
        if (c.fd < 0) c.next = after(kReconnectSeconds);
      } else if (c.connected && now >= c.next && c.sent < c.trickle.size()) {
        if (send(c.fd, &c.trickle[c.sent], 1, MSG_NOSIGNAL) == 1)
          ++c.sent;
        else if (errno != EAGAIN)
          end_of(c, true);
        c.next = after(load_.byte_every);
      }
      fds[i].fd = c.fd;
      fds[i].events = static_cast<short>(c.connected ? POLLIN : POLLOUT);
      fds[i].revents = 0;
    }
    poll(fds.data(), fds.size(), 50);
    for (size_t i = 0; i < clients.size(); ++i) {
      Client &c = clients[i];
      if (c.fd < 0 || fds[i].revents == 0) continue;
      if (!c.connected) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0 || send(c.fd, c.head.data(), c.head.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(c.head.size())) {
          end_of(c, false);
          continue;
        }
        c.connected = true;
        ++open_;
        ++connects_;
        c.next = after(load_.byte_every);
        continue;
      }
      // An answer (408, 413) or the end: either way the server let go.
      ssize_t n = recv(c.fd, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN) || (fds[i].revents & (POLLHUP | POLLERR)))
        end_of(c, true);
    }
  }
  for (Client &c : clients)
    if (c.fd >= 0) end_of(c, false);
}

}  // namespace qvcgi_servers
