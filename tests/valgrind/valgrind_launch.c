/* Starts valgrind for a program that runs under uid_wrapper. valgrind's own
 * launcher is a dynamic program, so LD_PRELOAD loads uid_wrapper into it,
 * and uid_wrapper takes its UID_WRAPPER_INITIAL_* settings out of the
 * environment there: the program under test would run as root. Built
 * static, this does what the launcher does (name itself in
 * VALGRIND_LAUNCHER and start the tool) without loading anything.
 *
 *   valgrind-launch LAUNCHER TOOL [VALGRIND OPTIONS] PROGRAM [ARGS]
 *
 * LAUNCHER is valgrind's launcher (valgrind.bin on Debian), TOOL the tool
 * binary, e.g. /usr/libexec/valgrind/memcheck-amd64-linux. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s LAUNCHER TOOL [OPTIONS] PROGRAM [ARGS]\n", argv[0]);
    return 2;
  }
  if (setenv("VALGRIND_LAUNCHER", argv[1], 1) != 0) return 2;
  execv(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
