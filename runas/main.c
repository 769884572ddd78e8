/* SPDX-License-Identifier: MIT */
/* qvcgi-runas: runs one listed CGI program as the account that logged in,
 * after a fixed list of checks (qvcgi-runas(8)). Installed setuid root,
 * mode 4750 with the server account's group, or started by a server that
 * runs as root. A refusal is answered as CGI and logged in one line;
 * nothing is started then. */
#define _GNU_SOURCE /* clearenv, getresuid, getgrouplist, setgroups */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include "runas.h"
#include "runas_build.h" /* QVCGI_RUNAS_CONF, the library's variables, the body limit */
#include "syslog_line.h" /* libqvlog's escaping, in plain C */

/* The kernel's limit on supplementary groups; the most descriptors closed
 * one by one where close_range(2) is missing. */
#define GROUPS_MAX 65536
#define DESCRIPTORS_MAX 65536

static const char *const library_variables[] = {QVCGI_LIBRARY_VARIABLE_NAMES};
#define VARIABLE_COUNT (sizeof library_variables / sizeof library_variables[0])
static char *saved[VARIABLE_COUNT];
/* What it reads of the environment: each at most once. */
static const char *const read_variables[] = {QVCGI_LIBRARY_VARIABLE_NAMES, "REMOTE_USER",
                                             "QVCGI_PROGRAM"};
#define READ_COUNT (sizeof read_variables / sizeof read_variables[0])
_Static_assert(READ_COUNT <= RUNAS_NAMES_MAX, "more variables than runas_repeated watches");

static const char *saved_value(const char *name) {
  for (size_t i = 0; i < VARIABLE_COUNT; i++)
    if (strcmp(library_variables[i], name) == 0) return saved[i];
  return NULL;
}

/* A copy of a variable, or NULL when unset; `lost` is set when memory
 * runs out. */
static char *keep(const char *name, int *lost) {
  const char *value = getenv(name);
  char *copy = value ? strdup(value) : NULL;
  if (value && !copy) *lost = 1;
  return copy;
}

static const char *phrase(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 421:
      return "Misdirected Request";
    default:
      return "Internal Server Error";
  }
}

/* Reads the body the request announced, up to the body limit, and drops
 * it: fcgiwrap turns an answer given before the body into a 502. */
static void drop_body(void) {
  const char *announced = saved_value("CONTENT_LENGTH");
  unsigned long long left = 0;
  if (announced && *announced && strspn(announced, "0123456789") == strlen(announced))
    left = strtoull(announced, NULL, 10);
  if (left > QVCGI_BODY_LIMIT) left = QVCGI_BODY_LIMIT;
  char buf[4096];
  while (left > 0) {
    ssize_t n = read(0, buf, left < sizeof buf ? (size_t)left : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= (unsigned long long)n;
  }
}

/* The answer to a refused request, and its one line in the system log. */
static int refuse(const struct runas_refusal *r) {
  drop_body();
  char line[sizeof r->reason + 16];
  snprintf(line, sizeof line, "refused: %s", r->reason);
  qvlog_send(r->status == 500 ? LOG_ERR : LOG_WARNING, NULL, line);
  printf("Status: %d %s\r\nContent-Type: text/plain\r\n\r\n%d %s\n", r->status, phrase(r->status),
         r->status, phrase(r->status));
  fflush(stdout);
  return 1;
}

/* Owned by root and writable by no one else, or a directory of root's with
 * the sticky bit (/tmp). */
static int roots_alone(const struct stat *st) {
  return st->st_uid == 0 && (!(st->st_mode & (S_IWGRP | S_IWOTH)) ||
                             (S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX)));
}

/* Every directory above `path` is a directory (no symlink) of root's alone. */
static int check_parents(const char *path, int status, struct runas_refusal *r) {
  char dir[PATH_MAX];
  snprintf(dir, sizeof dir, "%s", path);
  for (char *slash = strrchr(dir, '/'); slash; slash = strrchr(dir, '/')) {
    *slash = '\0';
    const char *d = dir[0] ? dir : "/";
    struct stat st;
    if (lstat(d, &st) != 0 || !S_ISDIR(st.st_mode) || !roots_alone(&st)) {
      runas_refuse(r, status, "%s: the directory %s is not root's alone", path, d);
      return -1;
    }
  }
  return 0;
}

/* The configuration's text (NUL-terminated; its length in *length): the
 * file itself (no symlink), a regular file of root's alone, in directories
 * of root's alone. */
static int read_config(char *text, size_t *length, struct runas_refusal *r) {
  int fd = open(QVCGI_RUNAS_CONF, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    runas_refuse(r, 500, "%s: %s", QVCGI_RUNAS_CONF, strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !roots_alone(&st)) {
    close(fd);
    runas_refuse(r, 500, "%s: not a regular file of root's alone", QVCGI_RUNAS_CONF);
    return -1;
  }
  /* One byte more than the largest: a larger file is refused, not cut. */
  size_t used = 0;
  ssize_t n = 0;
  while (
      used <= RUNAS_CONFIG_MAX &&
      ((n = read(fd, text + used, RUNAS_CONFIG_MAX + 1 - used)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) used += (size_t)n;
  close(fd);
  if (n < 0 || used > RUNAS_CONFIG_MAX) {
    runas_refuse(r, 500, "%s: unreadable, or larger than %d bytes", QVCGI_RUNAS_CONF,
                 RUNAS_CONFIG_MAX);
    return -1;
  }
  text[used] = '\0';
  *length = used;
  return check_parents(QVCGI_RUNAS_CONF, 500, r);
}

static int by_value(const void *a, const void *b) {
  gid_t x = *(const gid_t *)a, y = *(const gid_t *)b;
  return x < y ? -1 : x > y;
}

/* Closes every descriptor from 3 up: under nginx + fcgiwrap the program
 * would inherit the FastCGI connection. */
static void close_from_3(void) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > DESCRIPTORS_MAX) max = DESCRIPTORS_MAX;
  for (int fd = 3; fd < max; fd++) close(fd);
}

extern char **environ;

int main(int argc, char **argv) {
  /* Before anything else: the variables kept, then none at all. A variable
     given twice (nginx passes a repeated fastcgi_param on, fcgiwrap both)
     is refused below: getenv would take the first, the server meant the
     last. */
  const char *twice = runas_repeated(environ, read_variables, READ_COUNT);
  int lost = 0;
  for (size_t i = 0; i < VARIABLE_COUNT; i++) saved[i] = keep(library_variables[i], &lost);
  static char *remote_user, *program; /* kept, as the others, to the end */
  remote_user = keep("REMOTE_USER", &lost);
  program = argc == 1 ? keep("QVCGI_PROGRAM", &lost) : NULL;
  clearenv();
  umask(022);
  openlog("qvcgi-runas", LOG_PID, LOG_AUTHPRIV);

  struct runas_refusal r = {0, ""};
  if (lost) {
    runas_refuse(&r, 500, "out of memory");
    return refuse(&r);
  }
  if (twice) {
    runas_refuse(&r, 500, "%s given more than once", twice);
    return refuse(&r);
  }
  if (argc == 2) program = argv[1];
  if (argc < 1 || argc > 2 || !program || !*program) {
    runas_refuse(&r, 500, "called with %d arguments: the program, or none and QVCGI_PROGRAM",
                 argc - 1);
    return refuse(&r);
  }

  /* 1. The caller, and 2. the configuration: it names the server, which
     alone may start a setuid copy. */
  int setuid_mode = getuid() != geteuid();
  if (geteuid() != 0) {
    runas_refuse(&r, 500, "neither setuid root nor started by root");
    return refuse(&r);
  }
  static char text[RUNAS_CONFIG_MAX + 1];
  struct runas_config config;
  struct runas_account server, account;
  size_t length;
  if (read_config(text, &length, &r) != 0 || runas_parse(text, length, &config, &r) != 0 ||
      runas_check_caller(&config, setuid_mode, getuid(), &server, &r) != 0)
    return refuse(&r);

  /* 3. The Host. */
  if (runas_check_host(&config, saved_value("HTTP_HOST"), &r) != 0) return refuse(&r);

  /* 4. The program: its real path listed, a regular file of root's alone,
     neither setuid nor setgid, in directories of root's alone. */
  static char resolved[PATH_MAX];
  if (!realpath(program, resolved)) {
    runas_refuse(&r, 404, "program %s: %s", program, strerror(errno));
    return refuse(&r);
  }
  struct stat st;
  if (runas_check_listed(&config, resolved, &r) != 0) return refuse(&r);
  if (lstat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || !roots_alone(&st) ||
      (st.st_mode & (S_ISUID | S_ISGID))) {
    runas_refuse(&r, 404, "program %s: not a plain file of root's alone", resolved);
    return refuse(&r);
  }
  if (check_parents(resolved, 404, &r) != 0) return refuse(&r);

  /* 5. The account. */
  if (runas_check_account(&config, &server, remote_user, &account, &r) != 0) return refuse(&r);

  /* 6. The environment: the library's variables that are set, and PATH. */
  static char *envp[VARIABLE_COUNT + 2];
  size_t set = 0;
  for (size_t i = 0; i < VARIABLE_COUNT; i++) {
    if (!saved[i]) continue;
    size_t size = strlen(library_variables[i]) + strlen(saved[i]) + 2;
    if (!(envp[set] = malloc(size))) {
      runas_refuse(&r, 500, "out of memory");
      return refuse(&r);
    }
    snprintf(envp[set++], size, "%s=%s", library_variables[i], saved[i]);
  }
  envp[set++] = "PATH=/usr/bin:/bin";
  envp[set] = NULL;

  /* 7. The switch: the account's groups, gid, uid, in that order, then a
     check that all of them took. */
  static gid_t groups[GROUPS_MAX], got[GROUPS_MAX];
  int count = GROUPS_MAX;
  if (getgrouplist(account.name, account.gid, groups, &count) < 0 || count < 1 ||
      setgroups((size_t)count, groups) != 0 || setgid(account.gid) != 0 ||
      setuid(account.uid) != 0) {
    runas_refuse(&r, 500, "switching to %s: %s", account.name, strerror(errno));
    return refuse(&r);
  }
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  int now = getgroups(GROUPS_MAX, got);
  qsort(groups, (size_t)count, sizeof groups[0], by_value);
  if (now >= 0) qsort(got, (size_t)now, sizeof got[0], by_value);
  if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0 || ru != account.uid ||
      eu != account.uid || su != account.uid || rg != account.gid || eg != account.gid ||
      sg != account.gid || now != count ||
      memcmp(groups, got, (size_t)count * sizeof groups[0]) != 0) {
    runas_refuse(&r, 500, "switching to %s did not take", account.name);
    return refuse(&r);
  }
  close_from_3();
  /* The bound on the program's whole run: an alarm survives the exec, and
     so would an ignored or blocked SIGALRM of the server's. */
  if (config.timeout) {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    if (signal(SIGALRM, SIG_DFL) == SIG_ERR || sigprocmask(SIG_UNBLOCK, &alarm_only, NULL) != 0) {
      runas_refuse(&r, 500, "SIGALRM: %s", strerror(errno));
      return refuse(&r);
    }
    alarm(config.timeout);
  }
  char *const args[] = {resolved, NULL};
  execve(resolved, args, envp);
  runas_refuse(&r, 500, "exec %s: %s", resolved, strerror(errno));
  return refuse(&r);
}
