/* SPDX-License-Identifier: MIT */
#define _GNU_SOURCE
#include "devlog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#define SKIP 77
#define CHILD_SECONDS 30

static char devdir[64];
static int have_devdir;

static void skip(const char *what) {
  int in_ci = g_strcmp0(getenv("CI"), "true") == 0;
  fprintf(stderr, "%s: cannot set up a private /dev/log (%s: %s); needs root\n",
          in_ci ? "FAIL" : "SKIP", what, strerror(errno));
  if (have_devdir) {
    umount2(devdir, MNT_DETACH);
    rmdir(devdir);
  }
  exit(in_ci ? 1 : SKIP);
}

int devlog_open(void) {
  if (unshare(CLONE_NEWNS) < 0) skip("unshare(CLONE_NEWNS)");
  /* Nothing from here on may reach the host's mounts. Inside a chroot, / is
     no mount point and cannot be made private, but /dev usually is one: then
     the tmpfs is built below /dev, in /dev/shm. */
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0)
    snprintf(devdir, sizeof devdir, "/tmp/private-dev.XXXXXX");
  else if (mount(NULL, "/dev", NULL, MS_REC | MS_PRIVATE, NULL) == 0)
    snprintf(devdir, sizeof devdir, "/dev/shm/private-dev.XXXXXX");
  else
    skip("making / or /dev private");
  if (!mkdtemp(devdir)) skip("mkdtemp");
  have_devdir = 1;
  if (mount("private-dev", devdir, "tmpfs", 0, "mode=755,size=64k") < 0) skip("mount tmpfs");
  static const char *const nodes[] = {"null", "zero", "urandom"};
  for (size_t i = 0; i < G_N_ELEMENTS(nodes); i++) {
    char src[64], dst[sizeof devdir + 16];
    snprintf(src, sizeof src, "/dev/%s", nodes[i]);
    snprintf(dst, sizeof dst, "%s/%s", devdir, nodes[i]);
    int fd = open(dst, O_CREAT | O_WRONLY, 0666);
    if (fd < 0) skip(dst);
    close(fd);
    if (mount(src, dst, NULL, MS_BIND, NULL) < 0) skip(src);
  }
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) skip("socket");
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s/log", devdir);
  if (bind(sock, (struct sockaddr *)&addr, sizeof addr) < 0) skip("bind");
  /* Once moved, devdir's path leads into the new /dev: remove the empty
     directory through its parent, opened beforehand. */
  char *slash = strrchr(devdir, '/');
  *slash = '\0';
  int parent = open(devdir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  *slash = '/';
  if (parent < 0) skip("opening the tmpfs's parent");
  if (mount(devdir, "/dev", NULL, MS_MOVE, NULL) < 0) skip("moving the tmpfs to /dev");
  unlinkat(parent, slash + 1, AT_REMOVEDIR);
  close(parent);
  have_devdir = 0;
  return sock;
}

static int take_line(int sock, DevlogRun *run, int flags) {
  char buf[16384];
  ssize_t n = recv(sock, buf, sizeof buf, flags);
  if (n < 0) return 0;
  while (n > 0 && buf[n - 1] == '\n') n--;
  g_ptr_array_add(run->lines, g_strndup(buf, (gsize)n));
  return 1;
}

/* Appends what is there; 0 at the end of the output. */
static int take_out(int fd, DevlogRun *run) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) g_string_append_len(run->out, buf, n);
  return n > 0 || (n < 0 && errno == EINTR);
}

int devlog_collect(int sock, pid_t pid, int out_fd, DevlogRun *run) {
  run->out = g_string_new(NULL);
  run->lines = g_ptr_array_new_with_free_func(g_free);
  gint64 deadline = g_get_monotonic_time() + CHILD_SECONDS * G_USEC_PER_SEC;
  /* Read while the child runs: a full datagram queue would block its
     syslog(), a full pipe its output. */
  for (;;) {
    struct pollfd fds[2] = {{sock, POLLIN, 0}, {out_fd, POLLIN, 0}};
    poll(fds, 2, 20); /* negative descriptors are left out */
    if (fds[0].revents & POLLIN) take_line(sock, run, 0);
    if (fds[1].revents && !take_out(out_fd, run)) {
      close(out_fd);
      out_fd = -1;
    }
    if (waitpid(pid, &run->status, WNOHANG) == pid) break;
    if (g_get_monotonic_time() > deadline) {
      fprintf(stderr, "FAIL: child %d hangs\n", (int)pid);
      kill(pid, SIGKILL);
      waitpid(pid, &run->status, 0);
      if (out_fd >= 0) close(out_fd);
      return -1;
    }
  }
  while (out_fd >= 0 && take_out(out_fd, run)) {
  }
  if (out_fd >= 0) close(out_fd);
  while (sock >= 0 && take_line(sock, run, MSG_DONTWAIT)) {
  }
  return 0;
}

void devlog_run_clear(DevlogRun *run) {
  if (run->out) g_string_free(run->out, TRUE);
  if (run->lines) g_ptr_array_free(run->lines, TRUE);
  run->out = NULL;
  run->lines = NULL;
}

#ifdef __GLIBC__
#define DEVLOG_LIBC_SENDS_WHOLE 1
#else
#define DEVLOG_LIBC_SENDS_WHOLE 0
#endif

gboolean devlog_line_is(const char *line, int pri, const char *ident, pid_t pid, const char *text) {
  char *head = g_strdup_printf("<%d>", pri);
  char *tag = g_strdup_printf(" %s[%d]: ", ident, (int)pid);
  const char *at = strstr(line, tag);
  const char *got = at ? at + strlen(tag) : NULL;
  /* musl's syslog() formats a line into 1024 bytes: a longer one arrives
     cut, the rest of it as sent. */
  gboolean cut = !DEVLOG_LIBC_SENDS_WHOLE && got && strlen(line) >= 1000 &&
                 strncmp(got, text, strlen(got)) == 0;
  gboolean same = g_str_has_prefix(line, head) && got && (strcmp(got, text) == 0 || cut);
  g_free(head);
  g_free(tag);
  return same;
}
