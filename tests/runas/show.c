/* SPDX-License-Identifier: MIT */
/* The program qvcgi-runas runs in its tests: it leaves a mark that it ran
 * (in ../marks/ from its own directory) and says who it runs as, what it
 * was given, its umask, whether descriptor 3 was open and its alarm. Named
 * slow*, it first sleeps for a minute. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  int fd3_closed = fcntl(3, F_GETFD) == -1 && errno == EBADF;
  char mark[PATH_MAX + 32];
  snprintf(mark, sizeof mark, "%s", argc > 0 ? argv[0] : "");
  char *slash = strrchr(mark, '/');
  if (slash)
    snprintf(slash, sizeof mark - (size_t)(slash - mark), "/../marks/ran.%u", (unsigned)getuid());
  int fd = slash ? open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
  if (fd >= 0) close(fd);

  const char *length = getenv("CONTENT_LENGTH");
  size_t want = length ? strtoul(length, NULL, 10) : 0, body = 0;
  char buf[4096];
  while (body < want) {
    ssize_t n = read(0, buf, want - body < sizeof buf ? want - body : sizeof buf);
    if (n <= 0) break;
    body += (size_t)n;
  }

  if (strstr(argc > 0 ? argv[0] : "", "/slow")) sleep(60);

  struct sigaction alarm_action;
  sigset_t blocked;
  sigaction(SIGALRM, NULL, &alarm_action);
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  const char *alarm_state = alarm_action.sa_handler == SIG_IGN ? "ignored"
                            : sigismember(&blocked, SIGALRM)   ? "blocked"
                                                               : "default";
  unsigned alarm_left = alarm(0);

  uid_t ru, eu, su;
  gid_t rg, eg, sg, groups[1024];
  getresuid(&ru, &eu, &su);
  getresgid(&rg, &eg, &sg);
  int count = getgroups(1024, groups);
  mode_t mask = umask(0);
  printf("Content-Type: text/plain\r\n\r\n");
  printf("argc %d\nargv0 %s\nuid %u %u %u\ngid %u %u %u\nfd3 %s\nbody %zu\numask %04o\ngroups",
         argc, argc > 0 ? argv[0] : "", (unsigned)ru, (unsigned)eu, (unsigned)su, (unsigned)rg,
         (unsigned)eg, (unsigned)sg, fd3_closed ? "closed" : "open", body, (unsigned)mask);
  for (int i = 0; i < count; i++) printf(" %u", (unsigned)groups[i]);
  printf("\nalarm %u %s\n", alarm_left, alarm_state);
  for (char **e = environ; *e; e++) printf("env %s\n", *e);
  return 0;
}
