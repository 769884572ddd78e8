/* SPDX-License-Identifier: MIT */
/* The program runs as a web server runs it: a child process whose standard
 * input is the body and whose standard output comes back to us. The body is
 * written while the answer is read, so that neither side can block the other
 * however large either is. */
#define _GNU_SOURCE /* pipe2 */

#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int bytes_append(struct bytes *b, const char *data, size_t length) {
  if (length > b->capacity - b->length) {
    size_t capacity = b->capacity ? b->capacity : 4096;
    char *grown;
    while (capacity - b->length < length) {
      if (capacity > (size_t)-1 / 2) return -1;
      capacity *= 2;
    }
    grown = realloc(b->data, capacity);
    if (!grown) return -1;
    b->data = grown;
    b->capacity = capacity;
  }
  if (length) memcpy(b->data + b->length, data, length);
  b->length += length;
  return 0;
}

void bytes_free(struct bytes *b) {
  free(b->data);
  b->data = NULL;
  b->length = b->capacity = 0;
}

/* fork and exec rather than posix_spawn: uid_wrapper hands its ids on to a
 * child only through fork, and that is how a program is tried as another
 * user. */
static int spawn(const char *path, int in_fd, int out_fd, pid_t *pid) {
  char *argv[2];
  argv[0] = (char *)path;
  argv[1] = NULL;
  *pid = fork();
  if (*pid < 0) return errno;
  if (*pid == 0) {
    signal(SIGPIPE, SIG_DFL); /* ignored here, but not for the program */
    if (dup2(in_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
    execv(path, argv);
    fprintf(stderr, "qvcgi-call: cannot run %s: %s\n", path, strerror(errno));
    _exit(127);
  }
  return 0;
}

/* Feeds the body and drains the answer until the program closes its output. */
static int exchange(int to_fd, int from_fd, const struct bytes *body, struct bytes *out) {
  size_t sent = 0;
  char chunk[65536];

  if (body->length == 0) {
    close(to_fd);
    to_fd = -1;
  }
  for (;;) {
    struct pollfd fds[2] = {{from_fd, POLLIN, 0}, {to_fd, POLLOUT, 0}};
    if (poll(fds, to_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (to_fd >= 0 && fds[1].revents) {
      ssize_t n = write(to_fd, body->data + sent, body->length - sent);
      if (n > 0) sent += (size_t)n;
      /* A program that stops reading early is its own business (EPIPE). */
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == body->length) {
        close(to_fd);
        to_fd = -1;
      }
    }
    if (fds[0].revents) {
      ssize_t n = read(from_fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (bytes_append(out, chunk, (size_t)n) != 0) {
        errno = ENOMEM;
        if (to_fd >= 0) close(to_fd);
        return -1;
      }
    }
  }
  if (to_fd >= 0) close(to_fd);
  return 0;
}

int run_program(const char *path, const struct bytes *body, struct program_result *result) {
  int in_pipe[2], out_pipe[2], status, err, collected;
  pid_t pid;

  memset(result, 0, sizeof *result);
  /* Said up front: a failed exec would only show as the child's exit status. */
  if (access(path, X_OK) != 0) {
    fprintf(stderr, "qvcgi-call: cannot run %s: %s\n", path, strerror(errno));
    return -1;
  }
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    perror("qvcgi-call: pipe");
    return -1;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    perror("qvcgi-call: pipe");
    close(in_pipe[0]);
    close(in_pipe[1]);
    return -1;
  }
  err = spawn(path, in_pipe[0], out_pipe[1], &pid);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (err != 0) {
    fprintf(stderr, "qvcgi-call: cannot run %s: %s\n", path, strerror(err));
    close(in_pipe[1]);
    close(out_pipe[0]);
    return -1;
  }
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  collected = exchange(in_pipe[1], out_pipe[0], body, &result->out) == 0;
  if (!collected) fprintf(stderr, "qvcgi-call: reading the answer: %s\n", strerror(errno));
  close(out_pipe[0]);

  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      perror("qvcgi-call: waitpid");
      return -1;
    }
  if (WIFSIGNALED(status)) {
    result->exit_code = -1;
    result->signal = WTERMSIG(status);
  } else {
    result->exit_code = WEXITSTATUS(status);
  }
  return collected ? 0 : -1;
}
