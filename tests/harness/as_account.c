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
 * root's, as a setuid program's would, so a handler may switch back. A
 * directory above PROGRAM that other accounts cannot pass (a checkout under
 * /root) gets, in the namespace only, an overlay whose top they can pass.
 * Root only; 125 if anything of that fails, before PROGRAM runs.
 */
#define _GNU_SOURCE /* unshare */

#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

/* Each directory above `program` that others may not pass is overlaid by a
 * layer of its own whose top they may (upper directories on a scratch tmpfs,
 * detached again once mounted), so that the effective user reaches the
 * program and the libraries built beside it. */
static int reachable(const char *program) {
  char path[PATH_MAX], dir[PATH_MAX], upper[64], work[64], options[2 * PATH_MAX];
  char scratch[] = "/tmp/qvcgi-as-account.XXXXXX";
  int layers = 0;
  if (!realpath(program, path)) return fail(program);
  for (char *slash = strchr(path + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    struct stat st;
    snprintf(dir, sizeof dir, "%.*s", (int)(slash - path), path);
    if (stat(dir, &st) != 0) return fail(dir);
    if (st.st_mode & S_IXOTH) continue;
    if (layers == 0 && (!mkdtemp(scratch) || mount("none", scratch, "tmpfs", 0, "mode=700") != 0))
      return fail("a scratch tmpfs");
    snprintf(upper, sizeof upper, "%s/u%d", scratch, layers);
    snprintf(work, sizeof work, "%s/w%d", scratch, layers);
    snprintf(options, sizeof options, "lowerdir=%s,upperdir=%s,workdir=%s", dir, upper, work);
    if (mkdir(upper, 0700) != 0 || chmod(upper, (st.st_mode & 07777) | 0111) != 0 ||
        mkdir(work, 0700) != 0 || mount("overlay", dir, "overlay", 0, options) != 0)
      return fail(dir);
    layers++;
  }
  if (layers && (umount2(scratch, MNT_DETACH) != 0 || rmdir(scratch) != 0))
    return fail("the scratch tmpfs");
  return 0;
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
  if (reachable(argv[4]) != 0) return 125;
  if (seteuid((uid_t)euid) != 0) return fail("seteuid");
  execv(argv[4], argv + 4);
  return fail(argv[4]);
}
