/*
 * qvlog_test stdout: a child calls qv_log_syslog() twice and logs at every
 *   level; its stdout must stay empty (no root needed).
 * qvlog_test syslog: the same inside a private /dev whose /dev/log is our
 *   socket; each message must arrive once, in order, with the right <PRI>,
 *   name[PID] and text. Needs root for the mount namespace, else exits 77.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "qvlog/qvlog.h"

#define SKIP 77
#define USER_LEVEL ((GLogLevelFlags)(1 << G_LOG_LEVEL_USER_SHIFT))
#define MAX_DGRAMS 32

struct msg {
  const char *domain;
  GLogLevelFlags level;
  int pri; /* LOG_USER (8) | severity */
  const char *text;
};

static const struct msg msgs[] = {
    {NULL, G_LOG_LEVEL_WARNING, 12, "a warning"},
    {NULL, USER_LEVEL, 13, "user level 256"},
    {NULL, G_LOG_LEVEL_MESSAGE, 13, "a message"},
    {NULL, G_LOG_LEVEL_INFO, 14, "some info"},
    {NULL, G_LOG_LEVEL_DEBUG, 15, "debugging"},
    {NULL, G_LOG_LEVEL_CRITICAL, 10, "critical"},
    {"qvtest", G_LOG_LEVEL_WARNING, 12, "from a domain"},
    {NULL, G_LOG_LEVEL_ERROR, 11, "fatal error"}, /* last: g_log aborts after it */
};

struct result {
  pid_t pid;
  int status;
  char out[256];
  size_t out_len;
  char *dgrams[MAX_DGRAMS];
  int ndgrams;
};

static void child(int out_fd) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  /* Without qvlog, GLib would print debug and info to stdout now. */
  setenv("G_MESSAGES_DEBUG", "all", 1);
  if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(2);
  /* The child dies by abort, so nothing may wait in a stdio buffer. */
  setvbuf(stdout, NULL, _IONBF, 0);

  qv_log_syslog();
  /* Structured messages skip the default handler and go to GLib's writer. */
  g_log_structured(NULL, G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", "structured debug");
  g_log_structured(NULL, USER_LEVEL, "MESSAGE", "%s", "structured user level");
  for (size_t i = 0; i < G_N_ELEMENTS(msgs); i++) {
    g_log(msgs[i].domain, msgs[i].level, "%s", msgs[i].text);
    if (i == 0) qv_log_syslog(); /* again, while the first one is in use */
  }
  _exit(3);
}

static int take_dgram(int sock, struct result *r, int flags) {
  char buf[2048];
  ssize_t n = recv(sock, buf, sizeof buf - 1, flags);
  if (n < 0) return 0;
  while (n > 0 && buf[n - 1] == '\n') n--;
  buf[n] = '\0';
  if (r->ndgrams < MAX_DGRAMS) r->dgrams[r->ndgrams] = g_strdup(buf);
  r->ndgrams++;
  return 1;
}

/* Runs the child, collecting its stdout and (with sock >= 0) its datagrams. */
static int run_child(int sock, struct result *r) {
  int p[2];
  if (pipe(p) < 0) return perror("pipe"), -1;
  fflush(NULL);
  r->pid = fork();
  if (r->pid < 0) return perror("fork"), -1;
  if (r->pid == 0) {
    close(p[0]);
    if (sock >= 0) close(sock);
    child(p[1]);
  }
  close(p[1]);
  /* Read while the child runs: a full datagram queue would block its syslog(). */
  struct pollfd fds[2] = {{p[0], POLLIN, 0}, {sock, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, 10000) <= 0) {
      fprintf(stderr, "FAIL: child %d hangs\n", (int)r->pid);
      kill(r->pid, SIGKILL);
      break;
    }
    if (fds[1].revents & POLLIN) take_dgram(sock, r, 0);
    if (fds[0].revents) {
      char buf[256];
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      size_t room = sizeof r->out - r->out_len;
      memcpy(r->out + r->out_len, buf, (size_t)n < room ? (size_t)n : room);
      r->out_len += (size_t)n < room ? (size_t)n : room;
      if (!room) r->out_len = sizeof r->out;
    }
  }
  close(p[0]);
  waitpid(r->pid, &r->status, 0);
  while (sock >= 0 && take_dgram(sock, r, MSG_DONTWAIT)) {
  }
  return 0;
}

static int check_child(const struct result *r) {
  int bad = 0;
  if (r->out_len) {
    fprintf(stderr, "FAIL: child wrote to stdout: \"%.*s\"\n", (int)r->out_len, r->out);
    bad = 1;
  }
  int sig = WIFSIGNALED(r->status) ? WTERMSIG(r->status) : 0;
  if (sig != SIGABRT && sig != SIGTRAP) {
    fprintf(stderr, "FAIL: child should die from the fatal ERROR, status 0x%x\n", r->status);
    bad = 1;
  }
  return bad;
}

static int check_dgrams(const struct result *r, const char *ident) {
  for (int i = 0; i < r->ndgrams && i < MAX_DGRAMS; i++) printf("got: %s\n", r->dgrams[i]);
  if (r->ndgrams != (int)G_N_ELEMENTS(msgs)) {
    fprintf(stderr, "FAIL: %d datagrams, want %d\n", r->ndgrams, (int)G_N_ELEMENTS(msgs));
    return 1;
  }
  char *tag = g_strdup_printf("%s[%d]: ", ident, (int)r->pid);
  int bad = 0;
  for (int i = 0; i < r->ndgrams; i++) {
    const struct msg *m = &msgs[i];
    char *pri = g_strdup_printf("<%d>", m->pri);
    char *text = m->domain ? g_strdup_printf("%s: %s", m->domain, m->text) : g_strdup(m->text);
    const char *t = strstr(r->dgrams[i], tag);
    if (strncmp(r->dgrams[i], pri, strlen(pri)) != 0 || !t || strcmp(t + strlen(tag), text)) {
      fprintf(stderr, "FAIL: datagram %d: want %s...%s%s\n", i, pri, tag, text);
      bad = 1;
    }
    g_free(pri);
    g_free(text);
  }
  g_free(tag);
  return bad;
}

static char devdir[64];
static int have_devdir;

static void skip(const char *what) {
  /* CI runs as root and must see the datagrams arrive: no skipping there. */
  int in_ci = g_strcmp0(getenv("CI"), "true") == 0;
  fprintf(stderr, "%s: cannot set up a private /dev/log (%s: %s); needs root\n",
          in_ci ? "FAIL" : "SKIP", what, strerror(errno));
  if (have_devdir) {
    umount2(devdir, MNT_DETACH);
    rmdir(devdir);
  }
  exit(in_ci ? 1 : SKIP);
}

/* Gives this process a private /dev holding a few devices and our /dev/log. */
static int devlog_socket(void) {
  if (unshare(CLONE_NEWNS) < 0) skip("unshare(CLONE_NEWNS)");
  /* Nothing from here on may reach the host's mounts. Inside a chroot, / is
     no mount point and cannot be made private, but /dev usually is one: then
     the tmpfs is built below /dev, in /dev/shm. */
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) == 0)
    snprintf(devdir, sizeof devdir, "/tmp/qvlog-dev.XXXXXX");
  else if (mount(NULL, "/dev", NULL, MS_REC | MS_PRIVATE, NULL) == 0)
    snprintf(devdir, sizeof devdir, "/dev/shm/qvlog-dev.XXXXXX");
  else
    skip("making / or /dev private");
  if (!mkdtemp(devdir)) skip("mkdtemp");
  have_devdir = 1;
  if (mount("qvlog-dev", devdir, "tmpfs", 0, "mode=755,size=64k") < 0) skip("mount tmpfs");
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

int main(int argc, char **argv) {
  int want_syslog = argc == 2 && strcmp(argv[1], "syslog") == 0;
  if (argc != 2 || (!want_syslog && strcmp(argv[1], "stdout") != 0)) {
    fprintf(stderr, "usage: %s stdout|syslog\n", argv[0]);
    return 2;
  }
  int sock = want_syslog ? devlog_socket() : -1;
  struct result r = {0};
  if (run_child(sock, &r) < 0) return 1;
  int bad = check_child(&r);
  if (want_syslog) {
    const char *slash = strrchr(argv[0], '/');
    bad |= check_dgrams(&r, slash ? slash + 1 : argv[0]);
  } else if (r.ndgrams) {
    bad = 1;
  }
  for (int i = 0; i < r.ndgrams && i < MAX_DGRAMS; i++) g_free(r.dgrams[i]);
  if (!bad) printf("PASS: %s\n", argv[1]);
  return bad;
}
