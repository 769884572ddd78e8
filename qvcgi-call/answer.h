/* SPDX-License-Identifier: MIT */
/* Reading a CGI program's output as a qvcgijson answer: status, body, and
 * what the answer says. */
#ifndef QVCGI_CALL_ANSWER_H
#define QVCGI_CALL_ANSWER_H

#include <stddef.h>
#include <stdio.h>

/* qvcgi-call's exit codes; the verdicts below are the first four. */
enum call_exit {
  CALL_DATA = 0,         /* 200, "data" in the answer (in every batch element) */
  CALL_ERROR_ANSWER = 1, /* 200, an "error" in the answer (in any batch element) */
  CALL_BARE_500 = 2,     /* "500 Internal Server Error" with an empty body */
  CALL_NO_ANSWER = 3,    /* no answer, a malformed one, or the program failed */
  CALL_USAGE = 64,       /* bad command line */
  CALL_NO_INPUT = 66     /* the request could not be read */
};

/* Prints the status line and the body of the program's output to `to`, the
 * body indented when `pretty` is set, and returns the verdict. What makes an
 * answer malformed is told on standard error. */
enum call_exit print_answer(const char *out, size_t length, int pretty, FILE *to);

#endif
