// The standard descriptors. A web server or a careless parent may start the
// program with one of them closed; the next descriptor anything opens (the
// system log's socket, when the first message is logged) would then take
// its number, and the answer would go into it.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

namespace qvcgi {
namespace {

bool is_closed(int fd) {
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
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
  // In ascending order: open() takes the lowest free number.
  if (is_closed(STDIN_FILENO)) fill(STDIN_FILENO, O_RDONLY);
  if (is_closed(STDOUT_FILENO)) {
    // Read-only, so that the answer cannot be written at all; and if even
    // that fails, nothing is written.
    fill(STDOUT_FILENO, O_RDONLY);
    output_usable = false;
  }
  if (is_closed(STDERR_FILENO)) fill(STDERR_FILENO, O_WRONLY);
  return output_usable;
}

}  // namespace qvcgi
