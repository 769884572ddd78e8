/* SPDX-License-Identifier: MIT */
/* qvcgi-runas's parts that decide, apart from main's system calls so that
 * the fuzzer can drive them: the configuration's parser and the checks on
 * what the request names. Each check fills a refusal and returns -1, or
 * returns 0. */
#ifndef QVCGI_RUNAS_H
#define QVCGI_RUNAS_H

#include <stddef.h>
#include <sys/types.h>

/* The largest configuration read, and how many of each repeated line. */
#define RUNAS_CONFIG_MAX 65536
#define RUNAS_LIST_MAX 64
/* The most variables runas_repeated watches, and the longest timeout. */
#define RUNAS_NAMES_MAX 32
#define RUNAS_TIMEOUT_MAX 86400

struct runas_config {
  /* Pointers into the text given to runas_parse, which keeps them. */
  const char *server, *group, *unauthenticated; /* unauthenticated may be NULL */
  const char *programs[RUNAS_LIST_MAX];
  const char *hosts[RUNAS_LIST_MAX];
  size_t program_count, host_count;
  unsigned timeout; /* seconds for the program's whole run; 0: no bound */
};

/* Why a request is refused: the HTTP status and the one line for the
 * system log. */
struct runas_refusal {
  int status;
  char reason[512];
};

/* The account a request runs as. */
struct runas_account {
  char name[33];
  uid_t uid;
  gid_t gid;
};

void runas_refuse(struct runas_refusal *r, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Whether `name` is a plain account name: [a-z_][a-z0-9_-]{0,31}. */
int runas_plain_name(const char *name);

/* Parses the configuration's text (NUL-terminated, `length` bytes; written
 * into) into `c`; every key but program and host at most once, server,
 * group and a program required, any other line refused (500). */
int runas_parse(char *text, size_t length, struct runas_config *c, struct runas_refusal *r);

/* The first of `names` (at most RUNAS_NAMES_MAX) that the environment `env`
 * (NAME=VALUE strings, NULL-terminated) holds more than once, or NULL: of
 * a variable passed twice getenv takes the first, a server the last. */
const char *runas_repeated(char *const *env, const char *const *names, size_t count);

/* The caller: in setuid mode the real uid is the server account's, else 0
 * (500). Fills `server` with that account. */
int runas_check_caller(const struct runas_config *c, int setuid_mode, uid_t real_uid,
                       struct runas_account *server, struct runas_refusal *r);

/* With host lines, the Host header without its port is one of them (421). */
int runas_check_host(const struct runas_config *c, const char *http_host, struct runas_refusal *r);

/* The program's resolved path is one of the program lines (404). */
int runas_check_listed(const struct runas_config *c, const char *path, struct runas_refusal *r);

/* The account: REMOTE_USER, or unauthenticated when it is unset or empty; a
 * plain name mapping back to itself, neither root's nor the server's, a
 * listed member of the group (403; 500 when the group does not exist). */
int runas_check_account(const struct runas_config *c, const struct runas_account *server,
                        const char *remote_user, struct runas_account *account,
                        struct runas_refusal *r);

#endif
