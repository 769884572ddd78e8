/* SPDX-License-Identifier: MIT */
/* Tracing for the test application, on when QVCGI_TEST_TRACE is set: the
 * user and group lookups the library makes, and how many JSON values are
 * still alive when it flushes standard output (everything must be released
 * before the answer goes out). The executable's definitions of getpwuid,
 * getgrnam and fflush come first for the library; they pass on to the next
 * definition (nss_wrapper's, then libc's; in a static program, ld's --wrap
 * puts them in front of libc's: interpose.h). */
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

INTERPOSE_NEXT_DECL(struct passwd *, getpwuid, (uid_t))
INTERPOSE_NEXT_DECL(struct group *, getgrnam, (const char *))
INTERPOSE_NEXT_DECL(int, fflush, (FILE *))

struct passwd *INTERPOSED(getpwuid)(uid_t uid) {
  if (tracing) test_event("getpwuid");
  return INTERPOSE_NEXT(getpwuid)(uid);
}

struct group *INTERPOSED(getgrnam)(const char *name) {
  if (tracing) test_event("getgrnam %s", name);
  return INTERPOSE_NEXT(getgrnam)(name);
}

int INTERPOSED(fflush)(FILE *stream) {
  if (tracing && stream == stdout) test_event("flush, %ld JSON blocks alive", interpose_json_alive);
  return INTERPOSE_NEXT(fflush)(stream);
}
