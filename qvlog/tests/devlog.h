/* SPDX-License-Identifier: MIT */
/* A private /dev/log for tests that check what a program sends to the system
 * log: the test becomes the system logger, and reads the datagrams its
 * children send while it collects their standard output. */
#ifndef QVLOG_TESTS_DEVLOG_H
#define QVLOG_TESTS_DEVLOG_H

#include <sys/types.h>

#include <glib.h>

G_BEGIN_DECLS

/* Moves this process into a private mount namespace whose /dev holds null,
 * zero, urandom and log, a datagram socket bound here; returns that socket
 * (close-on-exec). The host's /dev stays untouched. Needs root: otherwise it
 * says so and exits 77 (skip), or 1 under CI=true, which runs as root and
 * must see the datagrams arrive. */
int devlog_open(void);

/* What a child sent while it ran. */
typedef struct {
  int status;       /* as from waitpid() */
  GString *out;     /* its standard output */
  GPtrArray *lines; /* the datagrams, without trailing newlines */
} DevlogRun;

/* Collects the datagrams on sock and the bytes on out_fd (either may be -1;
 * out_fd is closed here) until the child pid has ended; one that still runs
 * after 30 s is killed. Returns 0, or -1 if the child hung. Free the result
 * with devlog_run_clear(). */
int devlog_collect(int sock, pid_t pid, int out_fd, DevlogRun *run);
void devlog_run_clear(DevlogRun *run);

/* Whether a datagram is "<PRI>TIMESTAMP IDENT[PID]: TEXT", as syslog(3)
 * sends it with LOG_PID. */
gboolean devlog_line_is(const char *line, int pri, const char *ident, pid_t pid, const char *text);

G_END_DECLS

#endif
