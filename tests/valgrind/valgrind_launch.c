/* SPDX-License-Identifier: MIT */
/* Runs a program under valgrind memcheck with the project's options, for
 * ctest -T memcheck and for the programs the tests start.
 *
 *   valgrind-launch [VALGRIND OPTION...] PROGRAM [ARG...]
 *
 * valgrind's own launcher is a dynamic program, so LD_PRELOAD loads
 * uid_wrapper into it, and uid_wrapper takes its UID_WRAPPER_INITIAL_*
 * settings out of the environment there: the program under test would run
 * as root. Built static, this does what that launcher does (name it in
 * VALGRIND_LAUNCHER and start the tool) without loading anything. It names
 * itself in QVCGI_TEST_LAUNCHER, unless that is set already, so that the
 * harness starts the programs of a test that runs under it the same way.
 *
 * A test that is a shell script starts as it is, as without memcheck: what
 * a shell leaks is the shell's (valgrind finds plenty), and the programs the
 * scripts test run under servers, not the harness. ctest still gets the log
 * it reads, empty. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "memcheck.h"

/* sh, bash or dash by name, or a file that starts with #!. */
static int is_script(const char *program) {
  const char *name = strrchr(program, '/');
  name = name ? name + 1 : program;
  if (!strcmp(name, "sh") || !strcmp(name, "bash") || !strcmp(name, "dash")) return 1;
  char head[2] = {0, 0};
  FILE *f = fopen(program, "rb");
  if (!f) return 0;
  size_t got = fread(head, 1, sizeof head, f);
  fclose(f);
  return got == 2 && head[0] == '#' && head[1] == '!';
}

int main(int argc, char **argv) {
  static const char *const options[] = {QVCGI_MEMCHECK_OPTIONS};
  int first = 1; /* PROGRAM: the first argument that is no option */
  while (first < argc && argv[first][0] == '-') first++;
  if (first == argc) {
    fprintf(stderr, "usage: %s [VALGRIND OPTION...] PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  if (setenv("VALGRIND_LAUNCHER", QVCGI_VALGRIND_LAUNCHER, 1) != 0 ||
      setenv("QVCGI_TEST_LAUNCHER", QVCGI_SELF, 0) != 0)
    return 2;
  if (is_script(argv[first])) {
    for (int i = 1; i < first; i++)
      if (!strncmp(argv[i], "--log-file=", 11)) {
        FILE *log = fopen(argv[i] + 11, "w");
        if (!log || fclose(log) != 0) return perror(argv[i] + 11), 2;
      }
    execvp(argv[first], argv + first);
    perror(argv[first]);
    return 127;
  }
  const size_t count = sizeof options / sizeof options[0];
  char **args = calloc(count + (size_t)argc + 1, sizeof *args);
  if (!args) return 2;
  char **out = args;
  *out++ = (char *)QVCGI_MEMCHECK_TOOL;
  for (size_t i = 0; i < count; i++) *out++ = (char *)options[i];
  for (int i = 1; i < argc; i++) *out++ = argv[i];
  execv(QVCGI_MEMCHECK_TOOL, args);
  perror(QVCGI_MEMCHECK_TOOL);
  return 127;
}
