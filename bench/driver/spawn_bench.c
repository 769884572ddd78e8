/* SPDX-License-Identifier: MIT */
/*
 * Runs CGI programs the way a web server does, one fresh process per request,
 * and times them in interleaved rounds (p1, p2, p3, p2, p3, p1, ...: each
 * round starts one later), so that a drift of the machine, or what one
 * program leaves the next, hits every program alike.
 *
 *   spawn_bench [-n ROUNDS] [-w WARMUP] [-r REF] [-c CPU] [-o DIR] BODY LABEL=PROGRAM[<BODY]...
 *
 * PROGRAM is a path and its arguments, split at blanks ("/usr/bin/python3
 * api.py": a script run as its user runs it). -c CPU pins the driver, and so
 * every program it starts, to that one CPU. Each child gets a CGI
 * environment (POST, CONTENT_LENGTH of BODY), BODY on standard input (a program's own BODY after
 * "<": the same request in its protocol) and /dev/null as standard output; its standard error is
 * appended to DIR/LABEL.err. Before timing, every program runs once with its
 * answer saved to DIR/LABEL.out. One JSON object per program and line on
 * standard output: label, rounds, median_us, p10_us, p90_us, min_us, ratio,
 * cpu_ratio, maxrss_kb, user_us, sys_us, cpu_mean_us, wall_x.
 *
 * ratio is the median over the rounds of this program's wall time divided
 * by REF's in the same round (REF defaults to the first label); cpu_ratio
 * the same for its CPU time (user + system, from wait4). maxrss_kb, user_us
 * and sys_us are medians over the rounds; cpu_mean_us is the mean of user +
 * system, the figure to compare for runs shorter than the kernel's tick
 * (where single readings are 0 or a tick). wall_x: for each label, the
 * median over the rounds of this program's wall time over that one's.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#define MAX_PROGRAMS 12
#define MAX_ENV 64
#define MAX_ARGS 8

struct program {
  const char *label;
  char *path;
  char *argv[MAX_ARGS + 1];
  const char *body;
  char content_length[64];
  char err[4096]; /* where its standard error goes */
  double *us;     /* per round */
  double *sorted; /* us, sorted */
  double *ratio;  /* per round, against the reference */
  double *cpu_ratio;
  long *maxrss; /* per round, KiB */
  double *user, *sys;
};

static char *child_env[MAX_ENV];

/* The environment, with child_env[0] left for each program's CONTENT_LENGTH. */
static void build_env(void) {
  static const char *const fixed[] = {
      "REQUEST_METHOD=POST",      "CONTENT_TYPE=application/json", "GATEWAY_INTERFACE=CGI/1.1",
      "SERVER_PROTOCOL=HTTP/1.1", "SERVER_SOFTWARE=spawn_bench",   "SERVER_NAME=127.0.0.1",
      "SERVER_PORT=80",           "REMOTE_ADDR=127.0.0.1",         "SCRIPT_NAME=/api.cgi",
      "PATH=/usr/bin:/bin",
  };
  size_t n = 0, i;
  child_env[n++] = NULL;
  for (i = 0; i < sizeof fixed / sizeof fixed[0]; i++) child_env[n++] = (char *)fixed[i];
  /* Loader and wrapper settings pass through, as a server configured with them would. */
  for (char **e = environ; *e && n + 1 < MAX_ENV; e++)
    if (strncmp(*e, "LD_", 3) == 0 || strncmp(*e, "NSS_WRAPPER", 11) == 0 ||
        strncmp(*e, "UID_WRAPPER", 11) == 0)
      child_env[n++] = *e;
  child_env[n] = NULL;
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* One request: returns the wall time in microseconds, or -1. */
static double run_once(struct program *p, const char *out, struct rusage *usage) {
  posix_spawn_file_actions_t actions;
  pid_t pid;
  int status, rc;
  double start, end;

  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, p->body, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, p->err, O_WRONLY | O_CREAT | O_APPEND, 0644);
  child_env[0] = p->content_length;
  start = now_us();
  rc = posix_spawn(&pid, p->path, &actions, NULL, p->argv, child_env);
  if (rc == 0 && wait4(pid, &status, 0, usage) != pid) rc = errno;
  end = now_us();
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fprintf(stderr, "spawn_bench: %s: %s\n", p->path, strerror(rc));
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "spawn_bench: %s: exit status %d (its messages: %s)\n", p->label, status,
            p->err);
    return -1;
  }
  return end - start;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double quantile(double *v, int n, double q) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return v[(int)(q * (n - 1) + 0.5)];
}

static double tv_us(struct timeval t) {
  return (double)t.tv_sec * 1e6 + (double)t.tv_usec;
}

static void usage_exit(void) {
  fprintf(stderr,
          "usage: spawn_bench [-n ROUNDS] [-w WARMUP] [-r REF] [-c CPU] [-o DIR] BODY "
          "LABEL=PROGRAM[<BODY]...\n");
  exit(2);
}

int main(int argc, char **argv) {
  struct program programs[MAX_PROGRAMS];
  int rounds = 1000, warmup = 50, n = 0, ref = 0, opt, i, r;
  const char *ref_label = NULL, *dir = ".";
  struct stat st;
  char path[4096];

  while ((opt = getopt(argc, argv, "n:w:r:c:o:")) != -1) {
    switch (opt) {
      case 'n':
        rounds = atoi(optarg);
        break;
      case 'w':
        warmup = atoi(optarg);
        break;
      case 'r':
        ref_label = optarg;
        break;
      case 'c': {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(atoi(optarg), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
          perror("spawn_bench: affinity");
          return 2;
        }
        break;
      }
      case 'o':
        dir = optarg;
        break;
      default:
        usage_exit();
    }
  }
  if (argc - optind < 2 || rounds < 1 || warmup < 0) usage_exit();
  const char *body = argv[optind++];
  build_env();

  for (; optind < argc && n < MAX_PROGRAMS; optind++, n++) {
    char *eq = strchr(argv[optind], '=');
    if (!eq) usage_exit();
    *eq = '\0';
    programs[n].label = argv[optind];
    programs[n].path = eq + 1;
    char *own = strchr(programs[n].path, '<');
    if (own) *own = '\0';
    programs[n].body = own ? own + 1 : body;
    int words = 0;
    for (char *w = strtok(programs[n].path, " "); w && words < MAX_ARGS; w = strtok(NULL, " "))
      programs[n].argv[words++] = w;
    if (words == 0) usage_exit();
    programs[n].argv[words] = NULL;
    if (stat(programs[n].body, &st) != 0) {
      perror(programs[n].body);
      return 2;
    }
    snprintf(programs[n].content_length, sizeof programs[n].content_length, "CONTENT_LENGTH=%lld",
             (long long)st.st_size);
    programs[n].us = calloc((size_t)rounds, sizeof(double));
    programs[n].ratio = calloc((size_t)rounds, sizeof(double));
    programs[n].cpu_ratio = calloc((size_t)rounds, sizeof(double));
    programs[n].maxrss = calloc((size_t)rounds, sizeof(long));
    programs[n].user = calloc((size_t)rounds, sizeof(double));
    programs[n].sys = calloc((size_t)rounds, sizeof(double));
    if (ref_label && strcmp(ref_label, programs[n].label) == 0) ref = n;
  }

  /* One checked run each, answers kept for comparison. */
  for (i = 0; i < n; i++) {
    struct rusage u;
    snprintf(programs[i].err, sizeof programs[i].err, "%s/%s.err", dir, programs[i].label);
    unlink(programs[i].err);
    snprintf(path, sizeof path, "%s/%s.out", dir, programs[i].label);
    if (run_once(&programs[i], path, &u) < 0) return 1;
  }
  for (r = -warmup; r < rounds; r++) {
    /* Each round starts one program later, so that none always follows the
     * same one: a program started after one that freed hundreds of MB pays
     * for getting that memory again (tenths of a second of system time on a
     * virtual machine that hands freed memory back to its host). */
    for (int k = 0; k < n; k++) {
      i = (k + r + warmup) % n;
      struct rusage u;
      double t = run_once(&programs[i], "/dev/null", &u);
      if (t < 0) return 1;
      if (r < 0) continue;
      programs[i].us[r] = t;
      programs[i].maxrss[r] = u.ru_maxrss;
      programs[i].user[r] = tv_us(u.ru_utime);
      programs[i].sys[r] = tv_us(u.ru_stime);
    }
    if (r >= 0)
      for (i = 0; i < n; i++) {
        const struct program *b = &programs[ref], *p = &programs[i];
        double cpu = p->user[r] + p->sys[r], ref_cpu = b->user[r] + b->sys[r];
        programs[i].ratio[r] = p->us[r] / b->us[r];
        /* A run too short for the clock's tick counts as the same. */
        programs[i].cpu_ratio[r] = ref_cpu > 0 ? cpu / ref_cpu : cpu > 0 ? 1e9 : 1;
      }
  }

  for (i = 0; i < n; i++) {
    programs[i].sorted = calloc((size_t)rounds, sizeof(double));
    memcpy(programs[i].sorted, programs[i].us, (size_t)rounds * sizeof(double));
  }
  double *per_round = calloc((size_t)rounds, sizeof(double));
  for (i = 0; i < n; i++) {
    struct program *p = &programs[i];
    double *rss = calloc((size_t)rounds, sizeof(double));
    for (r = 0; r < rounds; r++) rss[r] = (double)p->maxrss[r];
    double cpu_sum = 0;
    for (r = 0; r < rounds; r++) cpu_sum += p->user[r] + p->sys[r];
    double ratio = quantile(p->ratio, rounds, 0.5);
    double cpu_ratio = quantile(p->cpu_ratio, rounds, 0.5);
    double *us = p->sorted;
    double median = quantile(us, rounds, 0.5), least = us[0]; /* sorted now */
    printf(
        "{\"label\": \"%s\", \"rounds\": %d, \"median_us\": %.1f, \"p10_us\": %.1f, "
        "\"p90_us\": %.1f, \"min_us\": %.1f, \"ratio\": %.4f, \"cpu_ratio\": %.4f, "
        "\"maxrss_kb\": %.0f, \"user_us\": %.1f, \"sys_us\": %.1f, \"cpu_mean_us\": %.1f, "
        "\"wall_x\": {",
        p->label, rounds, median, quantile(us, rounds, 0.1), quantile(us, rounds, 0.9), least,
        ratio, cpu_ratio, quantile(rss, rounds, 0.5), quantile(p->user, rounds, 0.5),
        quantile(p->sys, rounds, 0.5), cpu_sum / rounds);
    /* p->us and the others' still in round order. */
    for (int j = 0; j < n; j++) {
      for (r = 0; r < rounds; r++) per_round[r] = p->us[r] / programs[j].us[r];
      printf("%s\"%s\": %.4f", j ? ", " : "", programs[j].label, quantile(per_round, rounds, 0.5));
    }
    printf("}}\n");
    free(rss);
  }
  free(per_round);
  return 0;
}
