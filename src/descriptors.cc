// SPDX-License-Identifier: MIT
// The standard descriptors. A web server or a careless parent may start the
// program with one of them closed; the next descriptor anything opens (the
// system log's socket, when the first message is logged) would then take
// its number, and the answer would go into it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "internal.h"

namespace qvcgi {
namespace {

struct Closed {
  bool in = false, out = false, err = false;
};

// One system call for the three in the usual case: poll() marks a closed
// descriptor POLLNVAL, and with no events asked and no timeout it does not
// wait. Should it fail (no memory), each is asked on its own.
Closed closed_standard_descriptors() {
  struct pollfd fds[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (poll(fds, 3, 0) == -1) {
    auto closed = [](int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; };
    return {closed(STDIN_FILENO), closed(STDOUT_FILENO), closed(STDERR_FILENO)};
  }
  return {(fds[0].revents & POLLNVAL) != 0, (fds[1].revents & POLLNVAL) != 0,
          (fds[2].revents & POLLNVAL) != 0};
}

// Opens /dev/null on the closed descriptor fd.
bool fill(int fd, int flags) {
  int opened = open("/dev/null", flags);
  if (opened == -1) return false;
  if (opened == fd) return true;
  // Only when a lower descriptor was taken in between; not in this order.
  bool moved = dup2(opened, fd) == fd;
  close(opened);
  return moved;
}

}  // namespace

bool cgi_claim_standard_descriptors() {
  bool output_usable = true;
  const Closed closed = closed_standard_descriptors();
  // In ascending order: open() takes the lowest free number.
  if (closed.in) fill(STDIN_FILENO, O_RDONLY);
  if (closed.out) {
    // Read-only, so that the answer cannot be written at all; and if even
    // that fails, nothing is written.
    fill(STDOUT_FILENO, O_RDONLY);
    output_usable = false;
  }
  if (closed.err) fill(STDERR_FILENO, O_WRONLY);
  return output_usable;
}

}  // namespace qvcgi
