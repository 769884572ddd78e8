/* SPDX-License-Identifier: MIT */
/*
 * The same endpoint as examples/device_api.c, written by hand with Jansson
 * and GLib and without the library: what an application on the library is
 * measured against. It does the work the library does for every request
 * object (the member checks, version negotiation, the envelope), looks up
 * the caller's level (getpwuid(geteuid()) and the admin/operator/viewer
 * groups) once per call and effective user, as the library does, and builds
 * its answer text the plain way: the whole array of envelopes, one
 * json_dumps, then one buffer with the header.
 *
 * With HANDWRITTEN_NO_MAIN, only handwritten_endpoint() is compiled, for the
 * in-process benchmark. With HANDWRITTEN_PARSE_ONLY, the program reads the
 * body and parses it and does nothing else: the memory that Jansson's own
 * parse needs.
 */
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>
#include <jansson.h>

int handwritten_endpoint(void);

struct version {
  unsigned major, minor;
};
static const struct version versions[] = {{1, 3}, {2, 0}};
#define N_VERSIONS (sizeof versions / sizeof versions[0])
#define LATEST 1 /* index of the greatest major */

/* Name and lowest caller level; only getStatus is answered here. */
static const struct {
  const char *name;
  unsigned level;
} methods[] = {
    {"getSupportedVersions", 0}, {"getStatus", 0}, {"getConfig", 2},
    {"setHostname", 3},          {"reboot", 3},
};
#define N_METHODS (sizeof methods / sizeof methods[0])

static json_t *error_object(int code, const char *message) {
  return json_pack("{s:i, s:s}", "code", code, "message", message);
}

/* The texts of the errors the member checks raise, as the library words them. */
static const char *refusal(int code) {
  switch (code) {
    case 2003:
      return "The requested API version is not supported.";
    case 4001:
      return "Mandatory input parameter was not found in the input.";
    default:
      return "The type of a provided JSON parameter was incorrect.";
  }
}

/* The caller's level, kept for one call while the effective user stays. */
struct caller {
  int known;
  uid_t euid;
  unsigned level;
};

static unsigned looked_up_level(void) {
  static const char *const groups[] = {"admin", "operator", "viewer"};
  const struct passwd *user = getpwuid(geteuid());
  unsigned i;
  if (!user) return 0;
  if (strcmp(user->pw_name, "anonymous") == 0) return 1;
  for (i = 0; i < 3; i++) {
    const struct group *group = getgrnam(groups[i]);
    char *const *member;
    if (!group) continue;
    for (member = group->gr_mem; *member; member++)
      if (strcmp(*member, user->pw_name) == 0) return 4 - i;
  }
  return 0;
}

static unsigned access_level(struct caller *caller) {
  uid_t euid = geteuid();
  if (!caller->known || caller->euid != euid) {
    caller->level = looked_up_level();
    caller->euid = euid;
    caller->known = 1;
  }
  return caller->level;
}

static json_t *get_status(void) {
  return json_pack("{s:s, s:i, s:s}", "hostname", "qv-device", "uptime", 4711, "firmware", "1.4.2");
}

/* The envelope for one request object. */
static json_t *answer_one(const json_t *item, struct caller *caller) {
  json_t *method = json_object_get(item, "method");
  json_t *api_version = json_object_get(item, "apiVersion");
  json_t *context = json_object_get(item, "context");
  json_t *params = json_object_get(item, "params");
  const char *name = json_is_string(method) ? json_string_value(method) : NULL;
  struct version served = versions[LATEST];
  unsigned major = 0, minor = 0, level, i;
  int code = 0;
  char text[32];
  json_t *envelope;

  if (!name)
    code = method ? 4002 : 4001;
  else if (!api_version)
    code = 4001;
  else if (!json_is_string(api_version))
    code = 4002;
  else if (sscanf(json_string_value(api_version), "%5u.%5u", &major, &minor) < 1)
    code = 2003;
  else if (context && !json_is_string(context))
    code = 4002;
  else if (params && !json_is_object(params) && !json_is_array(params))
    code = 4002;
  else if (major != 0) {
    code = 2003;
    for (i = 0; i < N_VERSIONS; i++)
      if (versions[i].major == major) {
        served = versions[i];
        code = 0;
        break;
      }
  }

  envelope = json_object();
  snprintf(text, sizeof text, "%u.%u", served.major, served.minor);
  json_object_set_new_nocheck(envelope, "apiVersion", json_string(text));
  if (context)
    json_object_set_new_nocheck(envelope, "context", json_string(json_string_value(context)));
  json_object_set_new_nocheck(envelope, "method", json_string(name ? name : "unknown"));
  if (code) {
    json_object_set_new_nocheck(envelope, "error", error_object(code, refusal(code)));
    return envelope;
  }

  level = access_level(caller);
  for (i = 0; i < N_METHODS; i++)
    if (strcmp(methods[i].name, name) == 0) break;
  if (i == N_METHODS)
    json_object_set_new_nocheck(envelope, "error", error_object(2004, "Method not supported."));
  else if (methods[i].level > level)
    json_object_set_new_nocheck(envelope, "error", error_object(2001, "Access forbidden."));
  else if (strcmp(name, "getStatus") == 0)
    json_object_set_new_nocheck(envelope, "data", get_status());
  else
    json_object_set_new_nocheck(envelope, "error", error_object(8002, "Generic error."));
  return envelope;
}

static char *read_body(void) {
  const char *announced = getenv("CONTENT_LENGTH");
  gint64 length = announced ? g_ascii_strtoll(announced, NULL, 10) : -1;
  gint64 have = 0;
  char *body;
  if (length < 0) return NULL;
  body = g_try_malloc((gsize)length + 1);
  if (!body) return NULL;
  while (have < length) {
    size_t got = fread(body + have, 1, (size_t)(length - have), stdin);
    if (got == 0) {
      g_free(body);
      return NULL;
    }
    have += (gint64)got;
  }
  body[length] = '\0';
  return body;
}

static int write_answer(json_t *root) {
  static const char header[] = "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n";
  char *json = json_dumps(root, JSON_PRESERVE_ORDER);
  size_t json_length, length;
  char *answer;
  int ok;
  if (!json) return 1;
  json_length = strlen(json);
  length = sizeof header - 1 + json_length + 2;
  answer = g_try_malloc(length + 1);
  if (answer) {
    memcpy(answer, header, sizeof header - 1);
    memcpy(answer + sizeof header - 1, json, json_length);
    memcpy(answer + sizeof header - 1 + json_length, "\r\n", 3);
  }
  free(json);
  json_decref(root);
  if (!answer) return 1;
  ok = fwrite(answer, 1, length, stdout) == length;
  ok = fflush(stdout) == 0 && ok;
  g_free(answer);
  return ok ? 0 : 1;
}

int handwritten_endpoint(void) {
  struct caller caller = {0, 0, 0};
  char *body;
  json_t *parsed, *root;
  json_error_t error;

  if (g_strcmp0(getenv("REQUEST_METHOD"), "POST") != 0) return 1;
  body = read_body();
  if (!body) return 1;
  parsed = json_loads(body, 0, &error);
  g_free(body);
  if (!parsed) return 1;

  if (json_is_array(parsed)) {
    size_t i, n = json_array_size(parsed);
    root = json_array();
    for (i = 0; i < n; i++)
      json_array_append_new(root, answer_one(json_array_get(parsed, i), &caller));
  } else {
    root = answer_one(parsed, &caller);
  }
  json_decref(parsed);
  return write_answer(root);
}

#if defined(HANDWRITTEN_PARSE_ONLY)
int main(void) {
  json_error_t error;
  char *body = read_body();
  json_t *parsed = body ? json_loads(body, 0, &error) : NULL;
  g_free(body);
  if (!parsed) return 1;
  json_decref(parsed);
  return 0;
}
#elif !defined(HANDWRITTEN_NO_MAIN)
int main(void) {
  return handwritten_endpoint();
}
#endif
