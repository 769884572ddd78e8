/* SPDX-License-Identifier: MIT */
/*
 * The floor: a CGI program on the C library alone that does what the
 * example application does for one getStatus request, and nothing that a
 * JSON library or GLib would add: it reads the body by CONTENT_LENGTH, looks
 * up the caller's level as the library does (getpwuid(geteuid()), then the
 * admin, operator and viewer groups until one lists the user) and writes the
 * library's answer to that request, the same bytes.
 */
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char answer[] =
    "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"apiVersion\": \"1.3\", \"context\": \"req-0000001\", \"method\": \"getStatus\", "
    "\"data\": {\"hostname\": \"qv-device\", \"uptime\": 4711, \"firmware\": \"1.4.2\"}}\r\n";

static int read_body(void) {
  const char *announced = getenv("CONTENT_LENGTH");
  long length = announced ? atol(announced) : -1, have = 0;
  char *body = length >= 0 ? malloc((size_t)length + 1) : NULL;
  if (!body) return 0;
  while (have < length) {
    ssize_t got = read(0, body + have, (size_t)(length - have));
    if (got <= 0) break;
    have += got;
  }
  free(body);
  return have == length;
}

static unsigned level(void) {
  static const char *const groups[] = {"admin", "operator", "viewer"};
  const struct passwd *user = getpwuid(geteuid());
  if (!user) return 0;
  if (strcmp(user->pw_name, "anonymous") == 0) return 1;
  for (unsigned i = 0; i < 3; i++) {
    const struct group *group = getgrnam(groups[i]);
    for (char *const *member = group ? group->gr_mem : NULL; member && *member; member++)
      if (strcmp(*member, user->pw_name) == 0) return 4 - i;
  }
  return 0;
}

int main(void) {
  volatile unsigned caller;
  if (!read_body()) return 1;
  caller = level();
  (void)caller;
  return write(1, answer, sizeof answer - 1) == (ssize_t)(sizeof answer - 1) ? 0 : 1;
}
