/* SPDX-License-Identifier: MIT */
/*
 * Writes a request body to standard output:
 *
 *   make_body single           one getStatus request
 *   make_body COUNT            a batch of COUNT getStatus requests
 *   make_body -b BYTES         a batch of as many getStatus requests as fit in BYTES
 *   make_body -e TEXT COUNT    a batch of COUNT copies of TEXT (`1`, a request, ...)
 *   make_body -s BYTES         one getStatus request whose context is BYTES letters
 *   make_body -w COUNT         one getStatus request whose params is COUNT `{}`
 *   make_body -d DEPTH [COUNT] a getStatus request whose params nests DEPTH arrays,
 *                              or a batch of COUNT of them
 *   make_body -c COUNT         a batch of COUNT objects that hold only a context,
 *                              each a different one
 *   make_body -j ...           any of these as JSON-RPC 2.0 requests: the
 *                              context is the id, no apiVersion
 *
 * The getStatus requests of a batch each have their own context, as a
 * client's batch would; the other shapes are what a hostile client sends.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The start of a getStatus request, and the name of the member echoed back. */
static const char *request_head = "{\"method\":\"getStatus\",\"apiVersion\":\"1.0\"";
static const char *echoed = "context";
static const char *lone_echo = "{";

static int element(char *out, size_t size, long i) {
  return snprintf(out, size, "%s,\"%s\":\"req-%07ld\",\"params\":{\"verbose\":true}}", request_head,
                  echoed, i);
}

/* COUNT copies of TEXT, joined by SEPARATOR. */
static void repeat(const char *text, long count, const char *separator) {
  for (long i = 0; i < count; i++) {
    if (i) fputs(separator, stdout);
    fputs(text, stdout);
  }
}

static void deep_request(long depth) {
  fputs(request_head, stdout);
  fputs(",\"params\":", stdout);
  repeat("[", depth, "");
  repeat("]", depth, "");
  putchar('}');
}

static int status_batch(long count, long bytes) {
  char one[256];
  long i, used = 1;
  putchar('[');
  for (i = 0; count < 0 || i < count; i++) {
    int n = element(one, sizeof one, i);
    if (bytes >= 0 && used + n + 2 > bytes) break;
    if (i) putchar(',');
    fputs(one, stdout);
    used += n + 1;
  }
  putchar(']');
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: make_body single | COUNT | -b BYTES | -e TEXT COUNT | -s BYTES | -w COUNT"
          " | -d DEPTH [COUNT] | -c COUNT | -j ...\n");
  return 2;
}

int main(int argc, char **argv) {
  char one[256];
  if (argc > 1 && strcmp(argv[1], "-j") == 0) {
    request_head = "{\"jsonrpc\":\"2.0\",\"method\":\"getStatus\"";
    echoed = "id";
    lone_echo = "{\"jsonrpc\":\"2.0\",";
    argv++;
    argc--;
  }
  const char *shape = argc > 1 ? argv[1] : "";
  long n = argc > 2 ? atol(argv[2]) : -1;

  if (argc == 2 && strcmp(shape, "single") == 0) {
    element(one, sizeof one, 1);
    fputs(one, stdout);
  } else if (argc == 2 && atol(shape) > 0) {
    status_batch(atol(shape), -1);
  } else if (argc == 3 && strcmp(shape, "-b") == 0 && n >= 0) {
    status_batch(-1, n);
  } else if (argc == 4 && strcmp(shape, "-e") == 0 && atol(argv[3]) >= 0) {
    putchar('[');
    repeat(argv[2], atol(argv[3]), ",");
    putchar(']');
  } else if (argc == 3 && strcmp(shape, "-s") == 0 && n >= 0) {
    fprintf(stdout, "%s,\"%s\":\"", request_head, echoed);
    for (long i = 0; i < n; i++) putchar('a' + (int)(i % 26));
    fputs("\"}", stdout);
  } else if (argc == 3 && strcmp(shape, "-w") == 0 && n >= 0) {
    fputs(request_head, stdout);
    fputs(",\"params\":[", stdout);
    repeat("{}", n, ",");
    fputs("]}", stdout);
  } else if (argc == 3 && strcmp(shape, "-d") == 0 && n > 0) {
    deep_request(n);
  } else if (argc == 4 && strcmp(shape, "-d") == 0 && n > 0 && atol(argv[3]) >= 0) {
    putchar('[');
    for (long i = 0; i < atol(argv[3]); i++) {
      if (i) putchar(',');
      deep_request(n);
    }
    putchar(']');
  } else if (argc == 3 && strcmp(shape, "-c") == 0 && n >= 0) {
    putchar('[');
    for (long i = 0; i < n; i++)
      printf("%s%s\"%s\":\"c%07ld\"}", i ? "," : "", lone_echo, echoed, i);
    putchar(']');
  } else {
    return usage();
  }
  return fflush(stdout) != 0;
}
