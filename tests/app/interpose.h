/* SPDX-License-Identifier: MIT */
/* What the test programs that stand in for library functions share: the
 * next definition of a function (the one they stand in front of), and an
 * allocator for Jansson that counts the blocks alive, so that a test can
 * tell that every JSON value was released. Header only, for C and C++. */
#ifndef QVCGI_TESTS_INTERPOSE_H
#define QVCGI_TESTS_INTERPOSE_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* RTLD_NEXT */
#endif
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* Stores the next definition of `name` in *fn (a function pointer of `size`
 * bytes). dlsym() gives an object pointer; memcpy is the portable way to a
 * function pointer. */
static inline void interpose_next(void *fn, size_t size, const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) abort();
  memcpy(fn, &symbol, size);
}

/* A function that stands in for NAME: INTERPOSE_NEXT_DECL(RET, NAME, PARAMS)
 * at file scope, then RET INTERPOSED(NAME) PARAMS { ... INTERPOSE_NEXT(NAME)
 * (...) ... }. A static program has no symbols to look up at run time; it
 * is linked with -Wl,--wrap=NAME instead (QVCGI_TEST_WRAP), which sends the
 * calls to __wrap_NAME and names the next definition __real_NAME. */
#ifdef QVCGI_TEST_WRAP
#define INTERPOSED(name) __wrap_##name
#define INTERPOSE_NEXT_DECL(ret, name, params) \
  ret __real_##name params;                    \
  ret __wrap_##name params;
#define INTERPOSE_NEXT(name) __real_##name
#else
#define INTERPOSED(name) name
#define INTERPOSE_NEXT_DECL(ret, name, params) static ret(*next_##name) params;
#define INTERPOSE_NEXT(name) (interpose_next(&next_##name, sizeof next_##name, #name), next_##name)
#endif

/* JSON blocks allocated and not yet released. */
static long interpose_json_alive;

static inline void *interpose_counting_malloc(size_t size) {
  void *p = malloc(size);
  if (p) interpose_json_alive++;
  return p;
}

static inline void interpose_counting_free(void *p) {
  if (p) interpose_json_alive--;
  free(p);
}

#endif
