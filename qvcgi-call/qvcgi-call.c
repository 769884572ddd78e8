/* SPDX-License-Identifier: MIT */
/*
 * qvcgi-call: runs a CGI program built on qvcgijson once, as a web server
 * would, and prints what it answered. For trying requests without a server.
 */
#define _GNU_SOURCE /* getopt_long */

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "answer.h"
#include "run_program.h"

#ifndef QVCGI_CALL_VERSION
/* The build can define its own value. It has to be a string literal, because -V joins it to
   "qvcgi-call " at compile time. */
#define QVCGI_CALL_VERSION "unknown"
#endif

static const char usage_line[] = "usage: qvcgi-call [OPTION]... PROGRAM [REQUEST]\n";

/* The exit status part restates enum call_exit in answer.h, so the two have to change together. */
static const char help_text[] =
    "Runs the CGI program PROGRAM once, as a web server runs it, with REQUEST as\n"
    "the body of a POST, and prints the answer's status line and body.\n"
    "\n"
    "REQUEST is the JSON text itself, or @FILE for the contents of FILE; without\n"
    "it the request is read from standard input. PROGRAM is a path; it gets\n"
    "this environment plus REQUEST_METHOD=POST, CONTENT_LENGTH=<request bytes>,\n"
    "CONTENT_TYPE=application/json, GATEWAY_INTERFACE=CGI/1.1 and\n"
    "SERVER_PROTOCOL=HTTP/1.1.\n"
    "\n"
    "Options may come before PROGRAM or after it; \"--\" ends them. After PROGRAM,\n"
    "a '-' and a digit (the request -1) is REQUEST, not an option.\n"
    "\n"
    "  -m, --method METHOD   REQUEST_METHOD=METHOD instead of POST\n"
    "  -l, --length N        CONTENT_LENGTH=N instead of the request's length\n"
    "  -e, --env NAME=VALUE  set NAME for the program (after the above; repeatable)\n"
    "  -u, --unset NAME      remove NAME from the program's environment (repeatable)\n"
    "  -p, --pretty          print the JSON answer indented\n"
    "  -h, --help            print this help\n"
    "  -V, --version         print the version\n"
    "\n"
    "Exit status:\n"
    "  0   200, and \"data\" in the answer (in every element of a batch)\n"
    "  1   200, and an \"error\" in the answer (in any element of a batch)\n"
    "  2   the bare 500: \"Status: 500 Internal Server Error\" with an empty body\n"
    "  3   no answer, a malformed answer (a 500 with a body or another reason\n"
    "      phrase, any other status but 200, a body that is not a JSON\n"
    "      envelope), or the program failed\n"
    "      (could not be started, exited non-zero or was killed)\n"
    "  64  usage error\n"
    "  66  the request could not be read\n";

/* -e and -u in the order given: later ones win. */
struct env_change {
  const char *name_value; /* "NAME=VALUE" to set, or "NAME" to unset */
  int unset;
};

/* Only the changes array is allocated, and main frees it. The strings all point into argv or at
   literals, so they outlive this struct. */
struct options {
  const char *method;
  /* Kept as text and passed on unchanged; NULL means the real body length is used. */
  const char *length;
  struct env_change *changes;
  size_t change_count;
  int pretty;
  const char *program;
  /* NULL means standard input. An empty argument is not NULL, so it counts as a request with no
     bytes. */
  const char *request;
};

/* Pass NULL when getopt_long has already printed its own complaint; then only the usage lines
   follow. */
static int usage_error(const char *message) {
  if (message) fprintf(stderr, "qvcgi-call: %s\n", message);
  fprintf(stderr, "%sTry 'qvcgi-call --help'.\n", usage_line);
  return CALL_USAGE;
}

static int all_digits(const char *text) {
  /* Without this test an empty string would pass, since both lengths below would be 0. */
  if (!*text) return 0;
  return strspn(text, "0123456789") == strlen(text);
}

/* With a NULL flag field getopt_long returns the letter in the last field, so long and short forms
   share one switch in take_option. */
static const struct option long_options[] = {
    {"method", required_argument, NULL, 'm'}, {"length", required_argument, NULL, 'l'},
    {"env", required_argument, NULL, 'e'},    {"unset", required_argument, NULL, 'u'},
    {"pretty", no_argument, NULL, 'p'},       {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, 'V'},      {NULL, 0, NULL, 0}};
/* "+": getopt stops at the first operand; the caller goes on after it. */
static const char short_options[] = "+m:l:e:u:phV";

/* After PROGRAM, an argument that starts with '-' is an option, unless a
   digit follows: a JSON text that starts with '-' is a number, such as -1. */
static int looks_like_option(const char *arg) {
  /* "-p" and "--pretty" give 1; "-1" gives 0, and so does a lone "-", which is then taken as an
     operand. */
  return arg[0] == '-' && arg[1] && !(arg[1] >= '0' && arg[1] <= '9');
}

/* One option getopt_long returned: -1 to go on, or the exit code to stop with. */
static int take_option(int c, struct options *o) {
  /* The "go on" value is -1 because 0 is itself an exit code, CALL_DATA. */
  switch (c) {
    case 'm':
      o->method = optarg;
      return -1;
    case 'l':
      if (!all_digits(optarg)) return usage_error("--length takes a number of bytes");
      o->length = optarg;
      return -1;
    case 'e':
    case 'u':
      /* -e needs an '=' and -u must not have one: "-e A=1" compares 1 with 1 and passes, "-u A=1"
         compares 0 with 1 and is refused. The other two tests refuse an empty name, as in "-e =x"
         or "-u ''". */
      if ((c == 'e') != (strchr(optarg, '=') != NULL) || optarg[0] == '=' || !optarg[0])
        return usage_error(c == 'e' ? "-e takes NAME=VALUE" : "-u takes a NAME");
      o->changes[o->change_count].name_value = optarg;
      o->changes[o->change_count++].unset = c == 'u';
      return -1;
    case 'p':
      o->pretty = 1;
      return -1;
    case 'h':
      fputs(usage_line, stdout);
      fputs(help_text, stdout);
      /* Flushing here lets a failed write show in the exit code. */
      return fflush(stdout) == 0 ? CALL_DATA : CALL_NO_ANSWER;
    case 'V':
      puts("qvcgi-call " QVCGI_CALL_VERSION);
      return fflush(stdout) == 0 ? CALL_DATA : CALL_NO_ANSWER;
    default:
      return usage_error(NULL);
  }
}

/* 0 to go on, or the exit code to stop with. Options come before PROGRAM,
   after it, or both; "--" ends them. */
static int parse_options(int argc, char **argv, struct options *o) {
  int c, code;
  memset(o, 0, sizeof *o);
  o->method = "POST";
  /* argc entries are enough: -e and -u each take a value, so one argv element can start at most
     one change, even in a cluster such as -pe A=1. */
  o->changes = calloc((size_t)argc, sizeof *o->changes);
  if (!o->changes) return CALL_NO_ANSWER;
  while ((c = getopt_long(argc, argv, short_options, long_options, NULL)) != -1)
    if ((code = take_option(c, o)) != -1) return code;
  if (optind == argc) return usage_error("no PROGRAM given");
  o->program = argv[optind++];

  int operands_only = 0;
  /* optind is shared with getopt_long, which moves it past options, while this loop moves it past
     operands. Inside a cluster it stays on the same argument until the last letter is taken, so
     that argument is tested again on each pass. */
  while (optind < argc) {
    const char *arg = argv[optind];
    if (!operands_only && !strcmp(arg, "--")) {
      operands_only = 1;
      optind++;
    } else if (!operands_only && looks_like_option(arg)) {
      /* One option, or one letter of a cluster such as -pm GET. */
      c = getopt_long(argc, argv, short_options, long_options, NULL);
      if ((code = take_option(c, o)) != -1) return code;
    } else {
      if (o->request) return usage_error("too many arguments");
      o->request = argv[optind++];
    }
  }
  return 0;
}

static int read_stream(FILE *in, struct bytes *body) {
  char chunk[65536];
  size_t n;
  /* fread returns 0 both at the end and on an error; ferror below tells them apart. */
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
    if (bytes_append(body, chunk, n) != 0) {
      /* bytes_append can fail without setting errno, for instance when doubling the capacity would
         overflow, and read_request prints errno. */
      errno = ENOMEM;
      return -1;
    }
  return ferror(in) ? -1 : 0;
}

/* The request: the argument's text, a file's contents, or standard input. */
static int read_request(const char *request, struct bytes *body) {
  const char *what = "standard input";
  int result;
  /* A leading '@' cannot be mistaken for request text, because no JSON text starts with it. An
     empty argument appends nothing and leaves an empty body; standard input is not read. */
  if (request && request[0] != '@') return bytes_append(body, request, strlen(request)) ? -1 : 0;
  if (request) {
    FILE *file = fopen(request + 1, "rb");
    what = request + 1;
    if (!file) {
      fprintf(stderr, "qvcgi-call: %s: %s\n", what, strerror(errno));
      return -1;
    }
    result = read_stream(file, body);
    fclose(file);
  } else {
    result = read_stream(stdin, body);
  }
  if (result != 0) fprintf(stderr, "qvcgi-call: %s: %s\n", what, strerror(errno));
  return result;
}

/* Changes this process's own environment, which the program inherits through fork and execv, so it
   has to run before run_program. */
static int set_environment(const struct options *o, size_t body_length) {
  /* Room to spare: a 64-bit size_t has at most 20 digits. */
  char length[32];
  size_t i;
  snprintf(length, sizeof length, "%zu", body_length);
  if (setenv("GATEWAY_INTERFACE", "CGI/1.1", 1) || setenv("SERVER_PROTOCOL", "HTTP/1.1", 1) ||
      setenv("CONTENT_TYPE", "application/json", 1) || setenv("REQUEST_METHOD", o->method, 1) ||
      setenv("CONTENT_LENGTH", o->length ? o->length : length, 1))
    return -1;
  /* Applied after the defaults above, so -e CONTENT_LENGTH=5 beats even --length, and -u
     CONTENT_TYPE removes a variable that was just set. */
  for (i = 0; i < o->change_count; i++) {
    if (o->changes[i].unset) {
      /* For an unset entry name_value is a bare name, as unsetenv requires; take_option has
         refused any '='. */
      if (unsetenv(o->changes[i].name_value)) return -1;
    } else if (putenv((char *)o->changes[i].name_value)) {
      return -1;
    }
  }
  return 0;
}

/* Returns nonzero when the program failed. The signal is tested first because a killed program
   also has exit_code -1, which would otherwise be reported as an exit status. */
static int explain_failure(const char *program, const struct program_result *r) {
  if (r->signal)
    fprintf(stderr, "qvcgi-call: %s was killed by signal %d (%s)\n", program, r->signal,
            strsignal(r->signal));
  else if (r->exit_code != 0)
    fprintf(stderr, "qvcgi-call: %s exited with status %d\n", program, r->exit_code);
  return r->signal || r->exit_code != 0;
}

int main(int argc, char **argv) {
  struct options o;
  struct bytes body = {NULL, 0, 0};
  struct program_result result;
  int code = parse_options(argc, argv, &o);

  if (code != 0 || !o.program) {
    /* parse_options clears the struct before it can return, so changes is either NULL or the
       allocated array here. */
    free(o.changes);
    return code;
  }
  if (read_request(o.request, &body) != 0) {
    code = CALL_NO_INPUT;
  } else if (set_environment(&o, body.length) != 0) {
    perror("qvcgi-call: environment");
    code = CALL_NO_ANSWER;
  } else if (run_program(o.program, &body, &result) != 0) {
    code = CALL_NO_ANSWER;
    /* run_program zeroes result before anything can fail, so this is valid on every error path and
       also frees output collected before the failure. */
    bytes_free(&result.out);
  } else {
    code = print_answer(result.out.data, result.out.length, o.pretty, stdout);
    /* The answer is printed even when the program failed, but the failure decides the exit code: a
       200 with "data" from a program that exits with 1 gives 3, not 0. */
    if (explain_failure(o.program, &result)) code = CALL_NO_ANSWER;
    bytes_free(&result.out);
    /* stdout may be buffered, so a write error, such as a full disk, may only show up at this
       flush. */
    if (fflush(stdout) != 0) {
      perror("qvcgi-call: standard output");
      code = CALL_NO_ANSWER;
    }
  }
  bytes_free(&body);
  /* Frees the array only. Strings given to putenv stay part of the environment, and they belong to
     argv. */
  free(o.changes);
  return code;
}
