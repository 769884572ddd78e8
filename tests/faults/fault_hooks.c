/* SPDX-License-Identifier: MIT */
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
 * allocated. A failed try-allocation says what it was, for the test to tell
 * which of the library's blocks it would have been:
 *
 *   fault g_try_malloc SIZE holding [SIZE ...]
 *   fault g_try_realloc OLD_SIZE SIZE holding [SIZE ...]
 *
 * with the sizes of the library's try-blocks not yet freed at that moment
 * (OLD_SIZE 0: a first allocation). */
#define _GNU_SOURCE

#include <glib.h>
#include <jansson.h>
#include <stdio.h>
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

/* Whether the next allocation of this kind fails: 0 no, 1 yes, 2 yes and it
 * is the first to fail, the one to report. */
static int inject(int kind) {
  long n = ++seen[kind];
  if (!target[kind] || n < target[kind] || (n > target[kind] && !persistent)) return 0;
  return n == target[kind] ? 2 : 1;
}

static int inject_json(void) {
  int failing = inject(JSON_SITE);
  if (failing == 2) test_event("fault");
  return failing;
}

static void *fault_malloc(size_t size) {
  if (inside_whole ? whole_failing : inject_json()) return NULL;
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

INTERPOSE_NEXT_DECL(json_t *, json_loads, (const char *, size_t, json_error_t *))
INTERPOSE_NEXT_DECL(int, json_dump_callback, (const json_t *, json_dump_callback_t, void *, size_t))
INTERPOSE_NEXT_DECL(gpointer, g_try_malloc, (gsize))
INTERPOSE_NEXT_DECL(gpointer, g_try_realloc, (gpointer, gsize))
INTERPOSE_NEXT_DECL(void, g_free, (gpointer))

json_t *INTERPOSED(json_loads)(const char *input, size_t flags, json_error_t *error) {
  json_t *value;
  whole_failing = inject_json();
  inside_whole = 1;
  value = INTERPOSE_NEXT(json_loads)(input, flags, error);
  inside_whole = 0;
  return value;
}

int INTERPOSED(json_dump_callback)(const json_t *json, json_dump_callback_t callback, void *data,
                                   size_t flags) {
  int result;
  whole_failing = inject_json();
  inside_whole = 1;
  result = INTERPOSE_NEXT(json_dump_callback)(json, callback, data, flags);
  inside_whole = 0;
  return result;
}

/* Only the library's own calls count: the test application makes none, and
 * GLib's calls to itself do not come through here anyway. In a static
 * program only the library's calls are sent here (tests/musl/CMakeLists.txt
 * renames them in a copy of its archive). */
static int from_library(void *address) {
#ifdef QVCGI_TEST_WRAP
  (void)address;
  return 1;
#else
  Dl_info caller;
  return dladdr(address, &caller) && caller.dli_fname && strstr(caller.dli_fname, "libqvcgijson");
#endif
}

/* The library's try-blocks not yet freed: a few at a time. */
enum { MAX_HELD = 16 };
static struct {
  void *block;
  size_t size;
} held[MAX_HELD];

static size_t held_size(void *block) {
  size_t i;
  for (i = 0; block && i < MAX_HELD; i++)
    if (held[i].block == block) return held[i].size;
  return 0;
}

static void hold(void *old_block, void *block, size_t size) {
  size_t i;
  for (i = 0; i < MAX_HELD; i++) {
    if (held[i].block == old_block) {
      held[i].block = block;
      held[i].size = block ? size : 0;
      return;
    }
  }
  if (block) abort(); /* more blocks than a request ever holds */
}

/* call: what failed, with its sizes. */
static void report_try(const char *call) {
  char sizes[MAX_HELD * 24] = "";
  size_t i, n = 0;
  for (i = 0; i < MAX_HELD; i++)
    if (held[i].block) n += (size_t)snprintf(sizes + n, sizeof sizes - n, " %zu", held[i].size);
  test_event("fault %s holding%s", call, sizes);
}

gpointer INTERPOSED(g_try_malloc)(gsize size) {
  gpointer block;
  char call[64];
  if (!from_library(__builtin_return_address(0))) return INTERPOSE_NEXT(g_try_malloc)(size);
  switch (inject(TRY_SITE)) {
    case 2:
      snprintf(call, sizeof call, "g_try_malloc %zu", (size_t)size);
      report_try(call);
      return NULL;
    case 1:
      return NULL;
  }
  block = INTERPOSE_NEXT(g_try_malloc)(size);
  if (block) hold(NULL, block, size);
  return block;
}

gpointer INTERPOSED(g_try_realloc)(gpointer old_block, gsize size) {
  gpointer block;
  char call[64];
  if (!from_library(__builtin_return_address(0)))
    return INTERPOSE_NEXT(g_try_realloc)(old_block, size);
  switch (inject(TRY_SITE)) {
    case 2:
      snprintf(call, sizeof call, "g_try_realloc %zu %zu", held_size(old_block), (size_t)size);
      report_try(call);
      return NULL;
    case 1:
      return NULL;
  }
  block = INTERPOSE_NEXT(g_try_realloc)(old_block, size);
  if (block) hold(old_block, block, size);
  return block;
}

void INTERPOSED(g_free)(gpointer block) {
  if (block && from_library(__builtin_return_address(0))) hold(block, NULL, 0);
  INTERPOSE_NEXT(g_free)(block);
}
