/* SPDX-License-Identifier: MIT */
/* Runs a CGI program once: the body on its standard input, its standard
 * output collected, its standard error left on ours. */
#ifndef QVCGI_CALL_RUN_PROGRAM_H
#define QVCGI_CALL_RUN_PROGRAM_H

#include <stddef.h>

/* A growable byte buffer. */
struct bytes {
  char *data;
  size_t length;
  size_t capacity;
};

/* Appends; 0 on success, -1 when memory runs out. */
int bytes_append(struct bytes *b, const char *data, size_t length);
void bytes_free(struct bytes *b);

struct program_result {
  int exit_code; /* its exit status, or -1 when a signal ended it */
  int signal;    /* the signal that ended it, or 0 */
  struct bytes out;
};

/* Runs `path` with the process's environment and `body` on its standard
 * input. 0 when the program ran (whatever it answered); -1 with a message on
 * standard error when it could not be started or its output not collected. */
int run_program(const char *path, const struct bytes *body, struct program_result *result);

#endif
