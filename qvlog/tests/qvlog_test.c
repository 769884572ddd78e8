/*
 * qvlog_test stdout: a child calls qv_log_syslog() twice and logs at every
 *   level; its stdout must stay empty (no root needed).
 * qvlog_test syslog: the same inside a private /dev whose /dev/log is our
 *   socket; each message must arrive once, in order, with the right <PRI>,
 *   name[PID] and text. Needs root for the mount namespace, else exits 77.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "devlog.h"
#include "qvlog/qvlog.h"

#define USER_LEVEL ((GLogLevelFlags)(1 << G_LOG_LEVEL_USER_SHIFT))

struct msg {
  const char *domain;
  GLogLevelFlags level;
  int pri; /* LOG_USER (8) | severity */
  const char *text;
};

static const struct msg msgs[] = {
    {NULL, G_LOG_LEVEL_WARNING, 12, "a warning"},
    {NULL, USER_LEVEL, 13, "user level 256"},
    {NULL, G_LOG_LEVEL_MESSAGE, 13, "a message"},
    {NULL, G_LOG_LEVEL_INFO, 14, "some info"},
    {NULL, G_LOG_LEVEL_DEBUG, 15, "debugging"},
    {NULL, G_LOG_LEVEL_CRITICAL, 10, "critical"},
    {"qvtest", G_LOG_LEVEL_WARNING, 12, "from a domain"},
    {NULL, G_LOG_LEVEL_ERROR, 11, "fatal error"}, /* last: g_log aborts after it */
};

static void child(int out_fd) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  /* Without qvlog, GLib would print debug and info to stdout now. */
  setenv("G_MESSAGES_DEBUG", "all", 1);
  if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(2);
  /* The child dies by abort, so nothing may wait in a stdio buffer. */
  setvbuf(stdout, NULL, _IONBF, 0);

  qv_log_syslog();
  /* Structured messages skip the default handler and go to GLib's writer. */
  g_log_structured(NULL, G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", "structured debug");
  g_log_structured(NULL, USER_LEVEL, "MESSAGE", "%s", "structured user level");
  for (size_t i = 0; i < G_N_ELEMENTS(msgs); i++) {
    g_log(msgs[i].domain, msgs[i].level, "%s", msgs[i].text);
    if (i == 0) qv_log_syslog(); /* again, while the first one is in use */
  }
  _exit(3);
}

/* Runs the child, collecting its stdout and (with sock >= 0) its datagrams. */
static int run_child(int sock, pid_t *pid, DevlogRun *r) {
  int p[2];
  if (pipe(p) < 0) return perror("pipe"), -1;
  fflush(NULL);
  *pid = fork();
  if (*pid < 0) return perror("fork"), -1;
  if (*pid == 0) {
    close(p[0]);
    if (sock >= 0) close(sock);
    child(p[1]);
  }
  close(p[1]);
  return devlog_collect(sock, *pid, p[0], r);
}

static int check_child(const DevlogRun *r) {
  int bad = 0;
  if (r->out->len) {
    fprintf(stderr, "FAIL: child wrote to stdout: \"%s\"\n", r->out->str);
    bad = 1;
  }
  int sig = WIFSIGNALED(r->status) ? WTERMSIG(r->status) : 0;
  if (sig != SIGABRT && sig != SIGTRAP) {
    fprintf(stderr, "FAIL: child should die from the fatal ERROR, status 0x%x\n", r->status);
    bad = 1;
  }
  return bad;
}

static int check_dgrams(const DevlogRun *r, const char *ident, pid_t pid) {
  for (guint i = 0; i < r->lines->len; i++) printf("got: %s\n", (char *)r->lines->pdata[i]);
  if (r->lines->len != G_N_ELEMENTS(msgs)) {
    fprintf(stderr, "FAIL: %u datagrams, want %u\n", r->lines->len, (guint)G_N_ELEMENTS(msgs));
    return 1;
  }
  int bad = 0;
  for (guint i = 0; i < r->lines->len; i++) {
    const struct msg *m = &msgs[i];
    char *text = m->domain ? g_strdup_printf("%s: %s", m->domain, m->text) : g_strdup(m->text);
    if (!devlog_line_is(r->lines->pdata[i], m->pri, ident, pid, text)) {
      fprintf(stderr, "FAIL: datagram %u: want <%d>... %s[%d]: %s\n", i, m->pri, ident, (int)pid,
              text);
      bad = 1;
    }
    g_free(text);
  }
  return bad;
}

int main(int argc, char **argv) {
  int want_syslog = argc == 2 && strcmp(argv[1], "syslog") == 0;
  if (argc != 2 || (!want_syslog && strcmp(argv[1], "stdout") != 0)) {
    fprintf(stderr, "usage: %s stdout|syslog\n", argv[0]);
    return 2;
  }
  int sock = want_syslog ? devlog_open() : -1;
  pid_t pid = -1;
  DevlogRun r = {0};
  int bad = run_child(sock, &pid, &r) < 0;
  if (r.out) {
    bad |= check_child(&r);
    if (want_syslog) {
      const char *slash = strrchr(argv[0], '/');
      bad |= check_dgrams(&r, slash ? slash + 1 : argv[0], pid);
    } else if (r.lines->len) {
      bad = 1;
    }
  }
  devlog_run_clear(&r);
  if (!bad) printf("PASS: %s\n", argv[1]);
  return bad;
}
