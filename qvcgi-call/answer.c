/* SPDX-License-Identifier: MIT */
/* The output is a CGI response: header lines, an empty line, the body. The
 * library sends "Status: 200 OK" with a JSON answer, or a bare
 * "Status: 500 Internal Server Error" with an empty body; anything else is
 * reported as malformed rather than guessed at. */
#include "answer.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <jansson.h>

struct response {
  int status;
  const char *status_line; /* into the output; not NUL-terminated */
  size_t status_length;
  const char *body;
  size_t body_length;
};

static const char bare_500[] = "500 Internal Server Error";

static void malformed(const char *why) {
  fprintf(stderr, "qvcgi-call: malformed answer: %s\n", why);
}

/* Reads "NNN reason" of a Status header. */
static int parse_status(const char *value, size_t length, struct response *r) {
  if (length < 3 || !isdigit((unsigned char)value[0]) || !isdigit((unsigned char)value[1]) ||
      !isdigit((unsigned char)value[2]) || (length > 3 && value[3] != ' '))
    return -1;
  r->status = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
  r->status_line = value;
  r->status_length = length;
  return 0;
}

/* Splits the output at the empty line. Lines may end in CR LF or LF alone;
 * without a Status header CGI means 200. */
static int split(const char *out, size_t length, struct response *r) {
  size_t pos = 0;
  r->status = 200;
  r->status_line = "200 OK";
  r->status_length = 6;
  for (;;) {
    const char *line = out + pos, *nl = memchr(line, '\n', length - pos), *colon, *value;
    size_t n;
    if (!nl) {
      malformed("the headers do not end with an empty line");
      return -1;
    }
    n = (size_t)(nl - line);
    pos += n + 1;
    if (n > 0 && line[n - 1] == '\r') n--;
    if (n == 0) break;
    colon = memchr(line, ':', n);
    if (!colon) {
      malformed("a header line without a colon");
      return -1;
    }
    if ((size_t)(colon - line) != 6 || strncasecmp(line, "Status", 6) != 0) continue;
    for (value = colon + 1; value < line + n && *value == ' '; value++) {
    }
    if (parse_status(value, (size_t)(line + n - value), r) != 0) {
      malformed("a Status header that is not \"NNN reason\"");
      return -1;
    }
  }
  r->body = out + pos;
  r->body_length = length - pos;
  return 0;
}

/* One envelope: "data" or "error", never both, never neither. */
static enum call_exit judge_envelope(const json_t *envelope) {
  int has_data = json_object_get(envelope, "data") != NULL;
  int has_error = json_object_get(envelope, "error") != NULL;
  if (!json_is_object(envelope) || has_data == has_error) return CALL_NO_ANSWER;
  return has_error ? CALL_ERROR_ANSWER : CALL_DATA;
}

static enum call_exit judge(const json_t *answer) {
  enum call_exit verdict = CALL_DATA;
  size_t i;
  json_t *element;
  if (!json_is_array(answer)) return judge_envelope(answer);
  json_array_foreach(answer, i, element) {
    enum call_exit one = judge_envelope(element);
    if (one == CALL_NO_ANSWER) return one;
    if (one == CALL_ERROR_ANSWER) verdict = one;
  }
  return verdict;
}

static void print_raw(const char *body, size_t length, FILE *to) {
  fwrite(body, 1, length, to);
  if (length > 0 && body[length - 1] != '\n') fputc('\n', to);
}

enum call_exit print_answer(const char *out, size_t length, int pretty, FILE *to) {
  struct response r;
  json_error_t error;
  json_t *answer;
  enum call_exit verdict;

  if (length == 0) {
    fprintf(stderr, "qvcgi-call: no answer\n");
    return CALL_NO_ANSWER;
  }
  if (split(out, length, &r) != 0) {
    print_raw(out, length, to);
    return CALL_NO_ANSWER;
  }
  fprintf(to, "%.*s\n", (int)r.status_length, r.status_line);
  if (r.status == 500) {
    /* Only the library's own bare 500 is exit 2; a 500 that says more came
     * from something else (the program, or a server in between). */
    print_raw(r.body, r.body_length, to);
    if (r.body_length == 0 && r.status_length == sizeof bare_500 - 1 &&
        memcmp(r.status_line, bare_500, r.status_length) == 0)
      return CALL_BARE_500;
    malformed(r.body_length ? "a 500 with a body, not the bare 500"
                            : "a 500 with another reason, not the bare 500");
    return CALL_NO_ANSWER;
  }
  if (r.status != 200) {
    print_raw(r.body, r.body_length, to);
    fprintf(stderr, "qvcgi-call: malformed answer: status %d, not 200 or 500\n", r.status);
    return CALL_NO_ANSWER;
  }

  answer = json_loadb(r.body, r.body_length, JSON_ALLOW_NUL, &error);
  if (!answer) {
    print_raw(r.body, r.body_length, to);
    fprintf(stderr, "qvcgi-call: malformed answer: not JSON: %s (line %d, column %d)\n", error.text,
            error.line, error.column);
    return CALL_NO_ANSWER;
  }
  if (pretty) {
    json_dumpf(answer, to, JSON_INDENT(2) | JSON_PRESERVE_ORDER);
    fputc('\n', to);
  } else {
    print_raw(r.body, r.body_length, to);
  }
  verdict = judge(answer);
  json_decref(answer);
  if (verdict == CALL_NO_ANSWER)
    malformed("an answer that is not an envelope with either \"data\" or \"error\"");
  return verdict;
}
