/* SPDX-License-Identifier: MIT */
/*
 * Starts a program with a test's own user and group files as the system's,
 * and a test's user as the effective one: what the harness uses for programs
 * nothing can be preloaded into (a musl build, a static program).
 *
 *   qvcgi-as-account PASSWD GROUP EUID PROGRAM [ARG...]
 *
 * In a private mount namespace, PASSWD and GROUP are bind-mounted over
 * /etc/passwd and /etc/group; then the effective user becomes EUID and
 * PROGRAM is executed in this process (its exit status, resources and
 * descriptors are the caller's child's). The real and saved users stay
 * root's, as a setuid program's would, so a handler may switch back. Root
 * only; 125 if anything of that fails, before PROGRAM runs.
 */
#define _GNU_SOURCE /* unshare */

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

static int fail(const char *what) {
  perror(what);
  return 125;
}

/* Whether any mount of this namespace propagates to or from another. */
static int shared_mounts(void) {
  char line[4096];
  int shared = 0;
  FILE *info = fopen("/proc/self/mountinfo", "r");
  if (!info) return 1;
  while (!shared && fgets(line, sizeof line, info)) shared = strstr(line, " shared:") != NULL;
  fclose(info);
  return shared;
}

int main(int argc, char **argv) {
  char *end;
  unsigned long euid;
  if (argc < 5) {
    fprintf(stderr, "usage: %s PASSWD GROUP EUID PROGRAM [ARG...]\n", argv[0]);
    return 125;
  }
  euid = strtoul(argv[3], &end, 10);
  if (*argv[3] == '\0' || *end != '\0') return fail("EUID");
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
  /* Nothing mounted here may reach the machine's mounts. Where / is no
   * mount point (a chroot) it cannot be made private; there it is enough
   * that no mount is shared. */
  if (mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 && shared_mounts())
    return fail("making / private");
  if (mount(argv[1], "/etc/passwd", NULL, MS_BIND, NULL) != 0) return fail("/etc/passwd");
  if (mount(argv[2], "/etc/group", NULL, MS_BIND, NULL) != 0) return fail("/etc/group");
  if (seteuid((uid_t)euid) != 0) return fail("seteuid");
  execv(argv[4], argv + 4);
  return fail(argv[4]);
}
