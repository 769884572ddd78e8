/* SPDX-License-Identifier: MIT */
/* qvcgi-runas's parser and checks, in the order its main runs them, on the
 * machine's own accounts; what main does with files and ids is left out.
 * An input is five lines, then the configuration's text:
 *   HTTP_HOST, REMOTE_USER and the program's resolved path, each "=VALUE"
 *   for a value, anything else for none;
 *   the caller: 'r' root (root mode), 's' the server account (setuid
 *   mode), anything else another account in setuid mode;
 *   more of the environment, entries separated by spaces (a name given
 *   twice is refused before anything else).
 * Every answer must agree with what was checked; a finding aborts. */
#define _POSIX_C_SOURCE 200809L
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runas.h"

#define CHECK(x)                                         \
  do {                                                   \
    if (!(x)) {                                          \
      fprintf(stderr, "runas_fuzzer: not so: %s\n", #x); \
      abort();                                           \
    }                                                    \
  } while (0)

int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* Names whose second appearance refuses a request. */
static const char *const watched[] = {"REMOTE_USER", "HTTP_HOST", "QVCGI_PROGRAM",
                                      "CONTENT_LENGTH"};
#define WATCHED (sizeof watched / sizeof watched[0])

/* How often `env` holds "NAME=...". */
static size_t appearances(char *const *env, const char *name) {
  size_t n = 0, length = strlen(name);
  for (; *env; env++) n += strncmp(*env, name, length) == 0 && (*env)[length] == '=';
  return n;
}

int LLVMFuzzerInitialize(int *argc, char ***argv) {
  (void)argc;
  (void)argv;
  return 0;
}

/* The next line of *p, NUL-terminated in place; NULL at the end. */
static char *take_line(char **p, char *end) {
  char *line = *p;
  if (line >= end) return NULL;
  char *newline = memchr(line, '\n', (size_t)(end - line));
  if (!newline) return NULL;
  *newline = '\0';
  *p = newline + 1;
  return line;
}

static const char *value_of(const char *line) {
  return line[0] == '=' ? line + 1 : NULL;
}

/* A refusal says why, as one string within its buffer. */
static void check_refusal(const struct runas_refusal *r) {
  CHECK(memchr(r->reason, '\0', sizeof r->reason) != NULL);
  CHECK(r->reason[0] != '\0');
}

static void check_config(const struct runas_config *c, const char *text, size_t length) {
  CHECK(c->server && runas_plain_name(c->server));
  CHECK(c->group && runas_plain_name(c->group));
  CHECK(!c->unauthenticated || runas_plain_name(c->unauthenticated));
  CHECK(c->program_count >= 1 && c->program_count <= RUNAS_LIST_MAX);
  CHECK(c->host_count <= RUNAS_LIST_MAX);
  CHECK(c->timeout <= RUNAS_TIMEOUT_MAX);
  for (size_t i = 0; i < c->program_count; i++) {
    const char *p = c->programs[i];
    CHECK(p >= text && p < text + length);
    CHECK(p[0] == '/' && !strstr(p, "//") && !strstr(p, "/./") && !strstr(p, "/../"));
    CHECK(!strpbrk(p, " \t#"));
  }
  for (size_t i = 0; i < c->host_count; i++)
    CHECK(c->hosts[i] >= text && c->hosts[i] < text + length && c->hosts[i][0]);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > RUNAS_CONFIG_MAX + 4096) return 0;
  char *copy = malloc(size + 1);
  if (!copy) return 0;
  memcpy(copy, data, size);
  copy[size] = '\0';
  char *p = copy, *end = copy + size;
  char *host = take_line(&p, end), *user = take_line(&p, end), *path = take_line(&p, end),
       *caller = take_line(&p, end), *more = take_line(&p, end);
  if (!more) {
    free(copy);
    return 0;
  }

  /* The environment: HTTP_HOST and REMOTE_USER as given, then the rest. */
  char *env[64 + 3]; /* the first 64 entries of the rest */
  size_t count = 0;
  char host_entry[300], user_entry[300];
  if (value_of(host) && strlen(host) < sizeof host_entry - 10) {
    snprintf(host_entry, sizeof host_entry, "HTTP_HOST%s", host);
    env[count++] = host_entry;
  }
  if (value_of(user) && strlen(user) < sizeof user_entry - 12) {
    snprintf(user_entry, sizeof user_entry, "REMOTE_USER%s", user);
    env[count++] = user_entry;
  }
  for (char *entry = strtok(more, " "); entry && count < sizeof env / sizeof env[0] - 1;
       entry = strtok(NULL, " "))
    env[count++] = entry;
  env[count] = NULL;
  const char *twice = runas_repeated(env, watched, WATCHED);
  size_t most = 0;
  for (size_t i = 0; i < WATCHED; i++)
    if (appearances(env, watched[i]) > most) most = appearances(env, watched[i]);
  CHECK(twice ? appearances(env, twice) >= 2 : most <= 1);
  if (twice) {
    free(copy);
    return 0;
  }
  size_t length = (size_t)(end - p);
  struct runas_config c;
  struct runas_refusal r = {0, ""};
  struct runas_account server, account;
  if (runas_parse(p, length, &c, &r) != 0) {
    CHECK(r.status == 500);
    check_refusal(&r);
    free(copy);
    return 0;
  }
  check_config(&c, p, length);

  int setuid_mode = caller[0] != 'r';
  uid_t real_uid = 0;
  if (caller[0] == 's') {
    const struct passwd *pw = getpwnam(c.server);
    real_uid = pw ? pw->pw_uid : 0;
  } else if (setuid_mode) {
    real_uid = 65534;
  }
  int refused = runas_check_caller(&c, setuid_mode, real_uid, &server, &r) != 0;
  if (!refused) CHECK(setuid_mode ? real_uid == server.uid : real_uid == 0);

  if (!refused && runas_check_host(&c, value_of(host), &r) != 0) {
    CHECK(r.status == 421 && c.host_count > 0);
    refused = 1;
  } else if (!refused && c.host_count > 0) {
    CHECK(value_of(host) && value_of(host)[0]);
  }

  const char *resolved = value_of(path) ? value_of(path) : "";
  if (!refused && runas_check_listed(&c, resolved, &r) != 0) {
    CHECK(r.status == 404);
    refused = 1;
  } else if (!refused) {
    CHECK(resolved[0] == '/');
  }

  if (!refused && runas_check_account(&c, &server, value_of(user), &account, &r) != 0) {
    CHECK(r.status == 403 || r.status == 500);
    refused = 1;
  } else if (!refused) {
    const struct passwd *pw = getpwuid(account.uid);
    CHECK(runas_plain_name(account.name));
    CHECK(pw && strcmp(pw->pw_name, account.name) == 0);
    CHECK(account.uid != 0 && account.gid != 0);
    CHECK(account.uid != server.uid && account.gid != server.gid);
  }
  if (refused) check_refusal(&r);
  free(copy);
  return 0;
}
