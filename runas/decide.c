/* SPDX-License-Identifier: MIT */
/* The checks on what a request names: the caller, the Host, the program's
 * place in the list and the account. */
#define _POSIX_C_SOURCE 200809L
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "runas.h"

/* Checks a request's data against the parsed configuration and the system's account database. The
   runas_check_ functions return 0 to go on, or -1 with the refusal filled in; runas_repeated
   instead returns the first name found twice, or NULL. runas_check_caller must come before
   runas_check_account, which compares the account with the server's uid and gid that it filled in. */
const char *runas_repeated(char *const *env, const char *const *names, size_t count) {
  unsigned char seen[RUNAS_NAMES_MAX] = {0};
  if (count > RUNAS_NAMES_MAX) count = RUNAS_NAMES_MAX;
  for (; env && *env; env++)
    for (size_t i = 0; i < count; i++) {
      size_t n = strlen(names[i]);
      /* The '=' test keeps a name from matching a longer one that begins with it; equal prefixes
         ensure that index n is within the string. */
      if (strncmp(*env, names[i], n) != 0 || (*env)[n] != '=') continue;
      if (seen[i]) return names[i];
      seen[i] = 1;
    }
  return NULL;
}

int runas_check_caller(const struct runas_config *c, int setuid_mode, uid_t real_uid,
                       struct runas_account *server, struct runas_refusal *r) {
  const struct passwd *pw = getpwnam(c->server);
  if (!pw) {
    runas_refuse(r, 500, "the server account %s does not exist", c->server);
    return -1;
  }
  snprintf(server->name, sizeof server->name, "%s", c->server);
  server->uid = pw->pw_uid;
  server->gid = pw->pw_gid;
  /* A setuid copy may be started by the server account alone, any other by root alone. */
  if (setuid_mode ? real_uid != server->uid : real_uid != 0) {
    runas_refuse(r, 500, "started by uid %lu, not by %s", (unsigned long)real_uid,
                 setuid_mode ? c->server : "root");
    return -1;
  }
  return 0;
}

int runas_check_host(const struct runas_config *c, const char *http_host, struct runas_refusal *r) {
  /* Without host lines any Host passes, even a missing one. */
  if (c->host_count == 0) return 0;
  char host[256] = "";
  const char *h = http_host ? http_host : "", *port;
  size_t length;
  if (h[0] == '[') {
    /* [v6]:port */
    const char *close = strchr(h, ']');
    /* "[::1]:8080" gives length 3 and port ":8080"; without the closing bracket length is 0, which
       is refused below. */
    length = close ? (size_t)(close - h - 1) : 0;
    h++;
    port = close ? close + 1 : "";
  } else {
    length = strcspn(h, ":");
    port = h + length;
  }
  /* The length limit leaves room for the NUL in host. After the name comes nothing or a colon and
     digits, possibly none: "a.org:" passes. */
  int valid = length > 0 && length < sizeof host &&
              (!*port || (port[0] == ':' && strspn(port + 1, "0123456789") == strlen(port + 1)));
  if (valid) {
    memcpy(host, h, length);
    host[length] = '\0';
    for (size_t i = 0; i < c->host_count; i++)
      if (strcasecmp(host, c->hosts[i]) == 0) return 0;
  }
  runas_refuse(r, 421, "Host '%s' is not listed", http_host ? http_host : "(none)");
  return -1;
}

int runas_check_listed(const struct runas_config *c, const char *path, struct runas_refusal *r) {
  for (size_t i = 0; i < c->program_count; i++)
    if (strcmp(path, c->programs[i]) == 0) return 0;
  runas_refuse(r, 404, "program %s is not listed", path);
  return -1;
}

int runas_check_account(const struct runas_config *c, const struct runas_account *server,
                        const char *remote_user, struct runas_account *account,
                        struct runas_refusal *r) {
  /* An empty login counts as none. */
  const char *name = remote_user && *remote_user ? remote_user : c->unauthenticated;
  if (!name) {
    runas_refuse(r, 403, "no login, and no unauthenticated account");
    return -1;
  }
  if (!runas_plain_name(name)) {
    runas_refuse(r, 403, "'%s' is not a plain account name", name);
    return -1;
  }
  const struct passwd *pw = getpwnam(name);
  if (!pw) {
    runas_refuse(r, 403, "no account %s", name);
    return -1;
  }
  /* Copied before the next lookup, which may overwrite the storage pw points to. */
  snprintf(account->name, sizeof account->name, "%s", name);
  account->uid = pw->pw_uid;
  account->gid = pw->pw_gid;
  /* The library takes the caller from getpwuid(geteuid()). */
  pw = getpwuid(account->uid);
  /* When two names share a uid, getpwuid finds one of them; a login under the other is refused,
     since the library would see a different caller. */
  if (!pw || strcmp(pw->pw_name, name) != 0) {
    runas_refuse(r, 403, "uid %lu of %s is %s's", (unsigned long)account->uid, name,
                 pw ? pw->pw_name : "no account");
    return -1;
  }
  if (account->uid == 0 || account->gid == 0 || account->uid == server->uid ||
      account->gid == server->gid) {
    runas_refuse(r, 403, "%s has root's or the server's uid or group", name);
    return -1;
  }
  const struct group *gr = getgrnam(c->group);
  if (!gr) {
    runas_refuse(r, 500, "the group %s does not exist", c->group);
    return -1;
  }
  /* gr_mem holds the names in the group's own entry, so having the group as primary gid is not
     enough. */
  for (char *const *member = gr->gr_mem; member && *member; member++)
    if (strcmp(*member, name) == 0) return 0;
  runas_refuse(r, 403, "%s is not a member of %s", name, c->group);
  return -1;
}
