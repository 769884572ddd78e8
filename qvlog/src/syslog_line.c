/* SPDX-License-Identifier: MIT */
#define _GNU_SOURCE /* program_invocation_short_name, in glibc and musl alike */
#include "syslog_line.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

void qvlog_open(const char *(*fallback)(void)) {
  /* openlog() keeps the pointer (glibc does), so the copy is kept for good;
     with NULL, the C library picks a name itself. */
  static char *ident;
  const char *name = program_invocation_short_name;
  if ((!name || !*name) && fallback) name = fallback();
  ident = name && *name ? strdup(name) : NULL;
  openlog(ident, LOG_PID, LOG_USER);
}

static const char kCut[] = "...";
#define CUT_LENGTH (sizeof kCut - 1)

struct text {
  char bytes[QVLOG_TEXT_MAX];
  size_t used;
  size_t cut; /* the last end of a piece after which kCut still fits */
  int full;
};

/* Appends a piece whole, or ends the text with kCut; 0 once it is full. */
static int put(struct text *t, const char *piece, size_t length) {
  if (t->full) return 0;
  if (t->used + length > QVLOG_TEXT_MAX - 1) {
    memcpy(t->bytes + t->cut, kCut, CUT_LENGTH);
    t->used = t->cut + CUT_LENGTH;
    t->full = 1;
    return 0;
  }
  memcpy(t->bytes + t->used, piece, length);
  t->used += length;
  if (t->used <= QVLOG_TEXT_MAX - 1 - CUT_LENGTH) t->cut = t->used;
  return 1;
}

/* The code point of the UTF-8 sequence at p when it is one that a terminal
 * or a log viewer acts on (a C1 control, a line or paragraph separator, a
 * bidirectional embedding, override or isolate), with its length; else 0. */
static unsigned escaped_code_point(const unsigned char *p, size_t *length) {
  if (p[0] == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
    *length = 2;
    return p[1];
  }
  if (p[0] == 0xe2 && ((p[1] == 0x80 && p[2] >= 0xa8 && p[2] <= 0xae) ||
                       (p[1] == 0x81 && p[2] >= 0xa6 && p[2] <= 0xa9))) {
    *length = 3;
    return 0x2000u | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu);
  }
  return 0;
}

/* The bytes of the UTF-8 sequence that starts at p, or 1 when p starts
 * none: a cut never falls inside a character. */
static size_t sequence_length(const unsigned char *p) {
  size_t n = p[0] >= 0xf0 ? 4 : p[0] >= 0xe0 ? 3 : p[0] >= 0xc0 ? 2 : 1;
  for (size_t i = 1; i < n; i++)
    if ((p[i] & 0xc0) != 0x80) return 1;
  return n;
}

static void put_escaped(struct text *t, const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  while (*p) {
    char piece[16];
    size_t length = 1, n;
    unsigned c;
    if (*p < 0x20 || *p == 0x7f) {
      n = (size_t)snprintf(piece, sizeof piece, "\\x%02x", *p);
    } else if ((c = escaped_code_point(p, &length)) != 0) {
      n = (size_t)snprintf(piece, sizeof piece, "\\u{%04x}", c);
    } else {
      n = length = sequence_length(p);
      memcpy(piece, p, n);
    }
    if (!put(t, piece, n)) return;
    p += length;
  }
}

void qvlog_send(int priority, const char *domain, const char *message) {
  struct text t;
  t.used = t.cut = 0;
  t.full = 0;
  if (domain && *domain) {
    put_escaped(&t, domain);
    put(&t, ": ", 2);
  }
  put_escaped(&t, message);
  t.bytes[t.used] = '\0';
  syslog(priority, "%s", t.bytes);
}
