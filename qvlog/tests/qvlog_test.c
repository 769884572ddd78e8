/* SPDX-License-Identifier: MIT */
/*
 * qvlog_test stdout: a child calls qv_log_syslog() twice and logs at every
 *   level; its stdout must stay empty (no root needed).
 * qvlog_test syslog: the same inside a private /dev whose /dev/log is our
 *   socket; each message must arrive once, in order, with the right <PRI>,
 *   name[PID] and text. Needs root for the mount namespace, else exits 77.
 * qvlog_test program PATH: the same for the one message that PATH sends.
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
#include "syslog_line.h"

#define USER_LEVEL ((GLogLevelFlags)(1 << G_LOG_LEVEL_USER_SHIFT))

struct msg {
  const char *domain;
  GLogLevelFlags level;
  int pri; /* LOG_USER (8) | severity */
  const char *text;
  const char *sent; /* what follows "name[PID]: "; NULL: "domain: text", or the text */
};

/* Longer than what is sent of a message: filled in by main(). */
static char longest_whole[QVLOG_TEXT_MAX];
static char long_text[QVLOG_TEXT_MAX + 1], long_sent[QVLOG_TEXT_MAX];
static char long_escapes[10000], long_escapes_sent[QVLOG_TEXT_MAX];
static char long_utf8[10000], long_utf8_sent[QVLOG_TEXT_MAX];

static const struct msg msgs[] = {
    {NULL, G_LOG_LEVEL_WARNING, 12, "a warning", NULL},
    {NULL, USER_LEVEL, 13, "user level 256", NULL},
    {NULL, G_LOG_LEVEL_MESSAGE, 13, "a message", NULL},
    {NULL, G_LOG_LEVEL_INFO, 14, "some info", NULL},
    {NULL, G_LOG_LEVEL_DEBUG, 15, "debugging", NULL},
    {NULL, G_LOG_LEVEL_CRITICAL, 10, "critical", NULL},
    {"qvtest", G_LOG_LEVEL_WARNING, 12, "from a domain", NULL},
    {"", G_LOG_LEVEL_WARNING, 12, "from the empty domain", "from the empty domain"},
    /* Only printable text reaches the log, on one line. */
    {NULL, G_LOG_LEVEL_WARNING, 12, "c0 \x01\x1b[2J\x1f tab\t cr\r lf\n del\x7f sp~",
     "c0 \\x01\\x1b[2J\\x1f tab\\x09 cr\\x0d lf\\x0a del\\x7f sp~"},
    {NULL, G_LOG_LEVEL_WARNING, 12, "c1 \xc2\x80 \xc2\x9b[2J \xc2\x9f nbsp\xc2\xa0",
     "c1 \\u{0080} \\u{009b}[2J \\u{009f} nbsp\xc2\xa0"},
    {NULL, G_LOG_LEVEL_WARNING, 12,
     "\xe2\x80\xa7 \xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac \xe2\x80\xad "
     "\xe2\x80\xae \xe2\x80\xaf",
     "\xe2\x80\xa7 \\u{2028} \\u{2029} \\u{202a} \\u{202b} \\u{202c} \\u{202d} \\u{202e} "
     "\xe2\x80\xaf"},
    {NULL, G_LOG_LEVEL_WARNING, 12, "\xe2\x81\xa5 \xe2\x81\xa6 \xe2\x81\xa9 \xe2\x81\xaa",
     "\xe2\x81\xa5 \\u{2066} \\u{2069} \xe2\x81\xaa"},
    /* Other text passes as it is, a sequence cut short by the end too. */
    {NULL, G_LOG_LEVEL_WARNING, 12, "caf\xc3\xa9 \xf0\x9f\x98\x80 \\x1b \xe2\x80",
     "caf\xc3\xa9 \xf0\x9f\x98\x80 \\x1b \xe2\x80"},
    /* A byte that starts no sequence hides no control after it. */
    {NULL, G_LOG_LEVEL_WARNING, 12, "\xc2\x1b[2J \xe2\x80\n \xf0\x9f\x98\x7f",
     "\xc2\\x1b[2J \xe2\x80\\x0a \xf0\x9f\x98\\x7f"},
    {"dom\x1b"
     "ain",
     G_LOG_LEVEL_WARNING, 12, "x\x1b", "dom\\x1bain: x\\x1b"},
    /* Cut where "..." still fits, never inside an escape or a character. */
    {NULL, G_LOG_LEVEL_WARNING, 12, longest_whole, longest_whole},
    {NULL, G_LOG_LEVEL_WARNING, 12, long_text, long_sent},
    {NULL, G_LOG_LEVEL_WARNING, 12, long_escapes, long_escapes_sent},
    {NULL, G_LOG_LEVEL_WARNING, 12, long_utf8, long_utf8_sent},
    {NULL, G_LOG_LEVEL_ERROR, 11, "fatal error", NULL}, /* last: g_log aborts after it */
};

/* n copies of piece, then end (if it fits), into a buffer of `size`. */
static void repeat(char *out, size_t size, const char *piece, size_t n, const char *end) {
  GString *s = g_string_new(NULL);
  for (size_t i = 0; i < n; i++) g_string_append(s, piece);
  g_string_append(s, end);
  g_assert(s->len < size);
  memcpy(out, s->str, s->len + 1);
  g_string_free(s, TRUE);
}

static void fill_long_texts(void) {
  /* 8191 bytes are sent at most; of a longer text, 8188 and "...". */
  repeat(longest_whole, sizeof longest_whole, "w", QVLOG_TEXT_MAX - 1, "");
  repeat(long_text, sizeof long_text, "a", QVLOG_TEXT_MAX, "");
  repeat(long_sent, sizeof long_sent, "a", QVLOG_TEXT_MAX - 4, "...");
  repeat(long_escapes, sizeof long_escapes, "\x01", sizeof long_escapes - 1, "");
  repeat(long_escapes_sent, sizeof long_escapes_sent, "\\x01", (QVLOG_TEXT_MAX - 4) / 4, "...");
  /* "a" and 4093 two-byte characters end at 8187: the 4094th would leave
     no room for "..." after it. */
  repeat(long_utf8, sizeof long_utf8, "\xc3\xa9", (sizeof long_utf8 - 1) / 2, "");
  long_utf8[0] = 'a';
  memmove(long_utf8 + 1, long_utf8 + 2, strlen(long_utf8 + 2) + 1);
  repeat(long_utf8_sent + 1, sizeof long_utf8_sent - 1, "\xc3\xa9", 4093, "...");
  long_utf8_sent[0] = 'a';
}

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
    char *text = m->sent     ? g_strdup(m->sent)
                 : m->domain ? g_strdup_printf("%s: %s", m->domain, m->text)
                             : g_strdup(m->text);
    if (!devlog_line_is(r->lines->pdata[i], m->pri, ident, pid, text)) {
      fprintf(stderr, "FAIL: datagram %u: want <%d>... %s[%d]: %s\n", i, m->pri, ident, (int)pid,
              text);
      bad = 1;
    }
    g_free(text);
  }
  return bad;
}

/* A program built from the C-library-only part with another C library
 * (musl_probe.c) sends one message: it arrives under the program's name. */
static int check_program(const char *path) {
  static const char text[] = "from \x1b[1ma static program",
                    sent[] = "from \\x1b[1ma static program";
  int sock = devlog_open();
  fflush(NULL);
  pid_t pid = fork();
  if (pid < 0) return perror("fork"), 1;
  if (pid == 0) {
    execl(path, path, "", text, (char *)NULL);
    _exit(127);
  }
  DevlogRun r = {0};
  int bad = devlog_collect(sock, pid, -1, &r) < 0;
  if (r.lines) {
    for (guint i = 0; i < r.lines->len; i++) printf("got: %s\n", (char *)r.lines->pdata[i]);
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 || r.lines->len != 1 ||
        !devlog_line_is(r.lines->pdata[0], 12, name, pid, sent)) {
      fprintf(stderr, "FAIL: want one datagram <12>... %s[%d]: %s (status 0x%x)\n", name, (int)pid,
              sent, r.status);
      bad = 1;
    }
  }
  devlog_run_clear(&r);
  if (!bad) printf("PASS: program\n");
  return bad;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "program") == 0) return check_program(argv[2]);
  int want_syslog = argc == 2 && strcmp(argv[1], "syslog") == 0;
  if (argc != 2 || (!want_syslog && strcmp(argv[1], "stdout") != 0)) {
    fprintf(stderr, "usage: %s stdout|syslog|program PATH\n", argv[0]);
    return 2;
  }
  fill_long_texts();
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
