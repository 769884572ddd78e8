/*
 * Writes a request body to standard output:
 *
 *   make_body single        one request object
 *   make_body COUNT         a batch of COUNT request objects
 *   make_body -b BYTES      a batch of as many as fit in BYTES
 *
 * Every object is a getStatus call with its own context, as a client's batch
 * would be.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int element(char *out, size_t size, long i) {
  return snprintf(out, size,
                  "{\"method\":\"getStatus\",\"apiVersion\":\"1.0\",\"context\":\"req-%07ld\","
                  "\"params\":{\"verbose\":true}}",
                  i);
}

int main(int argc, char **argv) {
  char one[256];
  long count = -1, bytes = -1, i, used = 1;
  if (argc == 2 && strcmp(argv[1], "single") == 0) {
    element(one, sizeof one, 1);
    return fputs(one, stdout) < 0;
  }
  if (argc == 3 && strcmp(argv[1], "-b") == 0)
    bytes = atol(argv[2]);
  else if (argc == 2)
    count = atol(argv[1]);
  if (count < 0 && bytes < 0) {
    fprintf(stderr, "usage: make_body single | COUNT | -b BYTES\n");
    return 2;
  }
  putchar('[');
  for (i = 0; count < 0 || i < count; i++) {
    int n = element(one, sizeof one, i);
    if (bytes >= 0 && used + n + 2 > bytes) break;
    if (i) putchar(',');
    fputs(one, stdout);
    used += n + 1;
  }
  putchar(']');
  return fflush(stdout) != 0;
}
