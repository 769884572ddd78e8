/* Allocation failure injection, for the qvcgi-faultapp build of the test
 * application (it takes the place of trace.c there):
 *
 *   QVCGI_FAULT_JSON=N  fails the Nth allocation through Jansson's allocator
 *   QVCGI_FAULT_TRY=N   fails the Nth g_try_malloc() the library makes
 *   QVCGI_FAULT_FROM=1  fails every later one of that kind as well
 *
 * json_loads() and json_dumps() count as one site each that fails whole: the
 * first allocation of a failing call fails, none inside is counted. (Jansson
 * does not report every failed allocation deep inside them; a wrong value or
 * text could come back instead of null.)
 *
 * The event log gets "fault" where the first failure is injected ("fault in
 * json_array" inside that call: a batch's result array fails late) and, at
 * exit, after the entry has returned, "alive N": the JSON blocks still
 * allocated. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <glib.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "events.h"
#include "trace.h"

enum { JSON_SITE, TRY_SITE };

static long target[2]; /* 0: inject nothing */
static long seen[2];
static int persistent;
static long alive;
static int inside_whole;  /* in json_loads() or json_dumps() */
static int whole_failing; /* ... in one that is to fail */
static int inside_array;  /* in json_array() */

static int inject(int kind) {
  long n = ++seen[kind];
  if (!target[kind] || n < target[kind] || (n > target[kind] && !persistent)) return 0;
  if (n == target[kind]) test_event(inside_array ? "fault in json_array" : "fault");
  return 1;
}

static void *fault_malloc(size_t size) {
  void *p;
  if (inside_whole ? whole_failing : inject(JSON_SITE)) return NULL;
  p = malloc(size);
  if (p) alive++;
  return p;
}

static void fault_free(void *p) {
  if (p) alive--;
  free(p);
}

static void report(void) {
  test_event("alive %ld", alive);
}

static long number(const char *name) {
  const char *text = getenv(name);
  return text ? strtol(text, NULL, 10) : 0;
}

void test_trace_begin(void) {
  target[JSON_SITE] = number("QVCGI_FAULT_JSON");
  target[TRY_SITE] = number("QVCGI_FAULT_TRY");
  persistent = number("QVCGI_FAULT_FROM") != 0;
  json_set_alloc_funcs(fault_malloc, fault_free);
  atexit(report);
}

/* dlsym() gives an object pointer; memcpy is the portable way to a
 * function pointer. */
static void next(void *fn, size_t size, const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) abort();
  memcpy(fn, &symbol, size);
}

json_t *json_loads(const char *input, size_t flags, json_error_t *error) {
  json_t *(*real)(const char *, size_t, json_error_t *);
  json_t *value;
  next(&real, sizeof real, "json_loads");
  whole_failing = inject(JSON_SITE);
  inside_whole = 1;
  value = real(input, flags, error);
  inside_whole = 0;
  return value;
}

char *json_dumps(const json_t *root, size_t flags) {
  char *(*real)(const json_t *, size_t);
  char *text;
  next(&real, sizeof real, "json_dumps");
  whole_failing = inject(JSON_SITE);
  inside_whole = 1;
  text = real(root, flags);
  inside_whole = 0;
  return text;
}

json_t *json_array(void) {
  json_t *(*real)(void);
  json_t *array;
  next(&real, sizeof real, "json_array");
  inside_array++;
  array = real();
  inside_array--;
  return array;
}

/* Only the library's own calls count: the test application makes none, and
 * GLib's calls to itself do not come through here anyway. */
gpointer g_try_malloc(gsize size) {
  gpointer (*real)(gsize);
  Dl_info caller;
  next(&real, sizeof real, "g_try_malloc");
  if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
      strstr(caller.dli_fname, "libqvcgijson") && inject(TRY_SITE))
    return NULL;
  return real(size);
}
