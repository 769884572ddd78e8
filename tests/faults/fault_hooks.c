/* Allocation failure injection, for the qvcgi-faultapp build of the test
 * application (it takes the place of trace.c there):
 *
 *   QVCGI_FAULT_JSON=N  fails the Nth allocation through Jansson's allocator
 *   QVCGI_FAULT_TRY=N   fails the Nth g_try_malloc() the library makes
 *   QVCGI_FAULT_FROM=1  fails every later one of that kind as well
 *
 * json_loads() and json_dump_callback() count as one site each that fails
 * whole: the first allocation of a failing call fails, none inside is
 * counted. (Jansson does not report every failed allocation deep inside
 * them; a wrong value or text could come back instead of an error.)
 * g_try_realloc() counts as a try-allocation like g_try_malloc().
 *
 * The event log gets "fault" where the first failure is injected and, at
 * exit, after the entry has returned, "alive N": the JSON blocks still
 * allocated. */
#define _GNU_SOURCE

#include <glib.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "events.h"
#include "interpose.h"
#include "trace.h"

enum { JSON_SITE, TRY_SITE };

static long target[2]; /* 0: inject nothing */
static long seen[2];
static int persistent;
static int inside_whole;  /* in json_loads() or json_dump_callback() */
static int whole_failing; /* ... in one that is to fail */

static int inject(int kind) {
  long n = ++seen[kind];
  if (!target[kind] || n < target[kind] || (n > target[kind] && !persistent)) return 0;
  if (n == target[kind]) test_event("fault");
  return 1;
}

static void *fault_malloc(size_t size) {
  if (inside_whole ? whole_failing : inject(JSON_SITE)) return NULL;
  return interpose_counting_malloc(size);
}

static void report(void) {
  test_event("alive %ld", interpose_json_alive);
}

static long number(const char *name) {
  const char *text = getenv(name);
  return text ? strtol(text, NULL, 10) : 0;
}

void test_trace_begin(void) {
  target[JSON_SITE] = number("QVCGI_FAULT_JSON");
  target[TRY_SITE] = number("QVCGI_FAULT_TRY");
  persistent = number("QVCGI_FAULT_FROM") != 0;
  json_set_alloc_funcs(fault_malloc, interpose_counting_free);
  atexit(report);
}

json_t *json_loads(const char *input, size_t flags, json_error_t *error) {
  json_t *(*real)(const char *, size_t, json_error_t *);
  json_t *value;
  interpose_next(&real, sizeof real, "json_loads");
  whole_failing = inject(JSON_SITE);
  inside_whole = 1;
  value = real(input, flags, error);
  inside_whole = 0;
  return value;
}

int json_dump_callback(const json_t *json, json_dump_callback_t callback, void *data,
                       size_t flags) {
  int (*real)(const json_t *, json_dump_callback_t, void *, size_t);
  int result;
  interpose_next(&real, sizeof real, "json_dump_callback");
  whole_failing = inject(JSON_SITE);
  inside_whole = 1;
  result = real(json, callback, data, flags);
  inside_whole = 0;
  return result;
}

/* Only the library's own calls count: the test application makes none, and
 * GLib's calls to itself do not come through here anyway. */
static int from_library(void *address) {
  Dl_info caller;
  return dladdr(address, &caller) && caller.dli_fname && strstr(caller.dli_fname, "libqvcgijson");
}

gpointer g_try_malloc(gsize size) {
  gpointer (*real)(gsize);
  interpose_next(&real, sizeof real, "g_try_malloc");
  if (from_library(__builtin_return_address(0)) && inject(TRY_SITE)) return NULL;
  return real(size);
}

gpointer g_try_realloc(gpointer block, gsize size) {
  gpointer (*real)(gpointer, gsize);
  interpose_next(&real, sizeof real, "g_try_realloc");
  if (from_library(__builtin_return_address(0)) && inject(TRY_SITE)) return NULL;
  return real(block, size);
}
