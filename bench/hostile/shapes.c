/* SPDX-License-Identifier: MIT */
/*
 * Writes one hostile request body of at most BYTES (default: the deployment's
 * body limit, QVCGI_BODY_LIMIT of cmake/deployment.cmake) to standard output:
 *
 *   shapes NAME [BYTES]       on standard error: how many units it repeats
 *                             (elements, keys, escapes or {})
 *   shapes -l                 the names, one a line
 *
 * Batches of tiny elements get an envelope each that is many times their
 * size; the single requests make the parser build a large tree.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HEAD "{\"method\":\"getStatus\",\"apiVersion\":\"1.0\""

static long budget; /* bytes still allowed */
static long units;  /* what the shape repeats */

static int fits(long n) {
  return n <= budget;
}
static void put(const char *text) {
  budget -= (long)strlen(text);
  fputs(text, stdout);
}
static void put_n(char c, long n) {
  budget -= n;
  for (long i = 0; i < n; i++) putchar(c);
}

/* [TEXT,TEXT,...] with as many copies as fit. */
static void batch_of(const char *text) {
  long n = (long)strlen(text);
  put("[");
  for (int first = 1; fits(n + 2 - first); first = 0) {
    if (!first) put(",");
    put(text);
    units++;
  }
  put("]");
}

/* params nesting DEPTH levels: arrays, or arrays and objects in turn
 * ([{"a":[{"a":...{}]}]); with `write` 0 it only counts the bytes. */
static long nested(long depth, int objects, int write) {
  long n = 0;
  for (long i = 0; i < depth; i++) {
    const char *open = !objects || i % 2 == 0 ? "[" : i + 1 < depth ? "{\"a\":" : "{";
    n += (long)strlen(open) + 1;
    if (write) put(open);
  }
  for (long i = depth - 1; write && i >= 0; i--) put(objects && i % 2 ? "}" : "]");
  return n;
}

/* The batch and the request are two levels: with DEPTH 2046 the deepest
 * values reach the parser's limit of 2048. */
static void batch_of_nested(long depth, int objects) {
  long one = (long)strlen(HEAD ",\"params\":}") + nested(depth, objects, 0);
  put("[");
  for (int first = 1; fits(one + 2 - first); first = 0) {
    if (!first) put(",");
    put(HEAD ",\"params\":");
    nested(depth, objects, 1);
    put("}");
    units++;
  }
  put("]");
}

/* One request whose params is as many {} as fit. */
static void wide(void) {
  put(HEAD ",\"params\":[");
  for (int first = 1; fits(2 + 2 + 1 - first); first = 0, units++) put(first ? "{}" : ",{}");
  put("]}");
}

/* getStatus requests, each with its own context, as a client's batch. */
static void contexts(void) {
  char one[128];
  put("[");
  for (long i = 0;; i++) {
    snprintf(one, sizeof one, "%s" HEAD ",\"context\":\"req-%07ld\"}", i ? "," : "", i);
    if (!fits((long)strlen(one) + 1)) break;
    put(one);
    units++;
  }
  put("]");
}

/* One request whose params has as many distinct keys as fit. */
static void distinct_keys(void) {
  char key[32];
  put(HEAD ",\"params\":{");
  for (long i = 0; snprintf(key, sizeof key, "\"k%07ld\":0", i), fits((long)strlen(key) + 3); i++) {
    if (i) put(",");
    put(key);
    units++;
  }
  put("}}");
}

/* A batch of objects with one distinct key of LENGTH bytes each. */
static void long_keys(long length) {
  char tail[32];
  put("[");
  for (long i = 0; fits(length + 8); i++) {
    if (i) put(",");
    snprintf(tail, sizeof tail, "%08ld\":1}", i);
    put("{\"");
    put_n('k', length - 8);
    put(tail);
    units++;
  }
  put("]");
}

/* One request whose context is one long string, echoed whole. */
static void long_string(void) {
  put(HEAD ",\"context\":\"");
  for (; fits(1 + 2); units++) put_n((char)('a' + units % 26), 1);
  put("\"}");
}

/* One request whose context is escapes that the answer escapes again. */
static void escapes(void) {
  put(HEAD ",\"context\":\"");
  for (; fits(6 + 2); units++) put("\\u0001");
  put("\"}");
}

static const char *const kNames[] = {
    "ones",     "empty-objects",  "empty-arrays",  "nulls",         "huge-numbers",
    "contexts", "unknown-method", "distinct-keys", "long-keys",     "escapes",
    "string",   "wide",           "deep-arrays",   "mixed-nesting",
};

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "-l") == 0) {
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; i++) puts(kNames[i]);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: shapes NAME [BYTES] | shapes -l\n");
    return 2;
  }
  const char *name = argv[1];
  budget = argc == 3 ? atol(argv[2]) : QVCGI_BODY_LIMIT;
  if (strcmp(name, "ones") == 0)
    batch_of("1");
  else if (strcmp(name, "empty-objects") == 0)
    batch_of("{}");
  else if (strcmp(name, "empty-arrays") == 0)
    batch_of("[]");
  else if (strcmp(name, "nulls") == 0)
    batch_of("null");
  else if (strcmp(name, "huge-numbers") == 0)
    batch_of("-1.7976931348623157e308");
  else if (strcmp(name, "unknown-method") == 0)
    batch_of("{\"method\":\"x\",\"apiVersion\":\"1\"}");
  else if (strcmp(name, "distinct-keys") == 0)
    distinct_keys();
  else if (strcmp(name, "long-keys") == 0)
    long_keys(4096);
  else if (strcmp(name, "escapes") == 0)
    escapes();
  else if (strcmp(name, "contexts") == 0)
    contexts();
  else if (strcmp(name, "string") == 0)
    long_string();
  else if (strcmp(name, "wide") == 0)
    wide();
  else if (strcmp(name, "deep-arrays") == 0)
    batch_of_nested(2046, 0);
  else if (strcmp(name, "mixed-nesting") == 0)
    batch_of_nested(2046, 1);
  else {
    fprintf(stderr, "shapes: no shape %s\n", name);
    return 2;
  }
  fprintf(stderr, "%ld\n", units);
  return fflush(stdout) != 0;
}
