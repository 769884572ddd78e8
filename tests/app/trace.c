/* SPDX-License-Identifier: MIT */
/* Tracing for the test application, on when QVCGI_TEST_TRACE is set: the
 * user and group lookups the library makes, and how many JSON values are
 * still alive when it flushes standard output (everything must be released
 * before the answer goes out). The executable's definitions of getpwuid,
 * getgrnam and fflush come first for the library; they pass on to the next
 * definition (nss_wrapper's, then libc's). */
#define _GNU_SOURCE

#include "trace.h"

#include <grp.h>
#include <jansson.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "events.h"
#include "interpose.h"

static int tracing;

void test_trace_begin(void) {
  if (!getenv("QVCGI_TEST_TRACE")) return;
  tracing = 1;
  json_set_alloc_funcs(interpose_counting_malloc, interpose_counting_free);
}

struct passwd *getpwuid(uid_t uid) {
  struct passwd *(*real)(uid_t);
  interpose_next(&real, sizeof real, "getpwuid");
  if (tracing) test_event("getpwuid");
  return real(uid);
}

struct group *getgrnam(const char *name) {
  struct group *(*real)(const char *);
  interpose_next(&real, sizeof real, "getgrnam");
  if (tracing) test_event("getgrnam %s", name);
  return real(name);
}

int fflush(FILE *stream) {
  int (*real)(FILE *);
  interpose_next(&real, sizeof real, "fflush");
  if (tracing && stream == stdout) test_event("flush, %ld JSON blocks alive", interpose_json_alive);
  return real(stream);
}
