/* SPDX-License-Identifier: MIT */
/* The configuration's lines: `key value`, `#` to the end of a line a
 * comment, blanks (spaces and tabs) around. */
#define _POSIX_C_SOURCE 200809L /* PATH_MAX */
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "runas.h"

/* Cuts the configuration's text up in place: newlines, '#' and blanks become NULs, and struct
   runas_config keeps pointers into the caller's buffer, which must therefore outlive it.
   runas_parse hands each line to parse_line, which checks the value and stores it under its key.
   The first fault ends the parse: a status and a reason, cut to fit its buffer, go into the
   refusal and -1 goes back up. runas_plain_name also serves the account check on a login. */
void runas_refuse(struct runas_refusal *r, int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  r->status = status;
  vsnprintf(r->reason, sizeof r->reason, format, ap);
  va_end(ap);
}

/* Returns 1 for a name that passes: "_www-1" does, "1www", "Www" and "-w" do not, so a name can be
   taken neither for a number nor for an option. */
int runas_plain_name(const char *name) {
  size_t n = strlen(name);
  if (n < 1 || n > 32) return 0;
  if (!((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_')) return 0;
  for (size_t i = 1; i < n; i++)
    if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9') ||
          name[i] == '_' || name[i] == '-'))
      return 0;
  return 1;
}

/* Absolute and canonical: no empty, "." or ".." component, no trailing
 * slash. A symlink among the components never matches a resolved path. */
static int canonical_path(const char *path) {
  size_t n = strlen(path);
  /* n < 2 refuses "/" alone; a path that passes fits a PATH_MAX buffer with its NUL. */
  if (path[0] != '/' || n < 2 || n >= PATH_MAX || path[n - 1] == '/') return 0;
  /* Looks at the component after each slash: "/a//b" gives length 0 and "/a/./b" a lone dot, both
     refused, while "/a/..b" has length 3 and passes. */
  for (const char *p = path; *p; p++) {
    if (*p != '/') continue;
    const char *next = p + 1;
    size_t length = strcspn(next, "/");
    if (length == 0 || (length == 1 && next[0] == '.') ||
        (length == 2 && next[0] == '.' && next[1] == '.'))
      return 0;
  }
  return 1;
}

/* A name or an address as a Host header carries it (an IPv6 address
 * without its brackets). */
static int host_name(const char *host) {
  size_t n = strlen(host);
  if (n < 1 || n > 255) return 0;
  for (size_t i = 0; i < n; i++)
    if (!((host[i] >= 'a' && host[i] <= 'z') || (host[i] >= 'A' && host[i] <= 'Z') ||
          (host[i] >= '0' && host[i] <= '9') || host[i] == '.' || host[i] == '-' || host[i] == ':'))
      return 0;
  return 1;
}

static int blank(char c) {
  return c == ' ' || c == '\t';
}

/* Parses one line, NUL-terminated, in place. */
static int parse_line(char *line, unsigned number, struct runas_config *c,
                      struct runas_refusal *r) {
  char *hash = strchr(line, '#');
  if (hash) *hash = '\0';
  /* Runs after the comment is cut off, so a comment may hold control characters. Elsewhere the
     carriage return of a CRLF line end is refused. */
  for (char *p = line; *p; p++)
    if ((unsigned char)*p < 0x20 && !blank(*p)) {
      runas_refuse(r, 500, "configuration line %u: a control character", number);
      return -1;
    }
  while (blank(*line)) line++;
  char *end = line + strlen(line);
  while (end > line && blank(end[-1])) *--end = '\0';
  if (!*line) return 0;

  char *key = line, *value = line + strcspn(line, " \t");
  if (*value) *value++ = '\0';
  while (blank(*value)) value++;
  /* A key alone leaves value empty; a blank still inside value means a second word, as in "group a
     b". */
  if (!*value || value[strcspn(value, " \t")]) {
    runas_refuse(r, 500, "configuration line %u: not 'key value'", number);
    return -1;
  }
  /* Points at the field of a key that takes one plain name. The other keys return from their own
     branches, so once is set when the checks below read it. */
  const char **once = NULL;
  int valid = 0;
  if (strcmp(key, "server") == 0) {
    once = &c->server;
  } else if (strcmp(key, "group") == 0) {
    once = &c->group;
  } else if (strcmp(key, "unauthenticated") == 0) {
    once = &c->unauthenticated;
  } else if (strcmp(key, "program") == 0) {
    if (!canonical_path(value) || c->program_count == RUNAS_LIST_MAX) {
      runas_refuse(r, 500,
                   "configuration line %u: a program is an absolute canonical path, "
                   "at most %d of them",
                   number, RUNAS_LIST_MAX);
      return -1;
    }
    c->programs[c->program_count++] = value;
    return 0;
  } else if (strcmp(key, "timeout") == 0) {
    /* Whole seconds from 1: digits only, no leading zero (nor 0). */
    size_t digits = strspn(value, "0123456789");
    unsigned long seconds = 0;
    /* Stops once the sum passes RUNAS_TIMEOUT_MAX, so a long run of digits cannot wrap around to a
       small number. */
    for (size_t i = 0; i < digits && seconds <= RUNAS_TIMEOUT_MAX; i++)
      seconds = seconds * 10 + (unsigned)(value[i] - '0');
    /* For "30s" digits is 2 and value[2] is 's', hence refused. As 0 is never accepted, a nonzero
       c->timeout means an earlier line set it. */
    if (c->timeout || value[0] == '0' || value[digits] || seconds > RUNAS_TIMEOUT_MAX) {
      if (c->timeout)
        runas_refuse(r, 500, "configuration line %u: timeout given twice", number);
      else
        runas_refuse(r, 500, "configuration line %u: timeout is not 1 to %d seconds", number,
                     RUNAS_TIMEOUT_MAX);
      return -1;
    }
    c->timeout = (unsigned)seconds;
    return 0;
  } else if (strcmp(key, "host") == 0) {
    if (!host_name(value) || c->host_count == RUNAS_LIST_MAX) {
      runas_refuse(r, 500,
                   "configuration line %u: a host is a name or an address, "
                   "at most %d of them",
                   number, RUNAS_LIST_MAX);
      return -1;
    }
    c->hosts[c->host_count++] = value;
    return 0;
  } else {
    runas_refuse(r, 500, "configuration line %u: unknown key '%s'", number, key);
    return -1;
  }
  valid = runas_plain_name(value);
  if (*once || !valid) {
    runas_refuse(r, 500, "configuration line %u: %s %s", number, key,
                 *once ? "given twice" : "is not a plain name");
    return -1;
  }
  *once = value;
  return 0;
}

int runas_parse(char *text, size_t length, struct runas_config *c, struct runas_refusal *r) {
  memset(c, 0, sizeof *c);
  /* A NUL inside the text would end the parse early and silently drop the lines after it.
     text[length] must be a NUL. */
  if (strlen(text) != length) {
    runas_refuse(r, 500, "configuration: a NUL byte");
    return -1;
  }
  unsigned number = 1;
  /* A last line without a newline is parsed too; a text that ends in one gives a final empty line,
     which parse_line accepts. */
  for (char *line = text; line; number++) {
    char *newline = strchr(line, '\n');
    if (newline) *newline = '\0';
    if (parse_line(line, number, c, r) != 0) return -1;
    line = newline ? newline + 1 : NULL;
  }
  /* The other keys may be absent and stay NULL or 0 from the memset. */
  if (!c->server || !c->group || c->program_count == 0) {
    runas_refuse(r, 500, "configuration: server, group and a program are required");
    return -1;
  }
  return 0;
}
