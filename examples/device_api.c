/* SPDX-License-Identifier: MIT */
/*
 * A small device API on qvcgijson: the program a web server runs for every
 * request to the endpoint. Copy it and change the tables and handlers.
 *
 *   getSupportedVersions  anyone     the library answers from the version table
 *   getStatus             anyone     name, uptime and firmware of the device
 *   getConfig             viewer     the current settings
 *   setHostname           operator   validates params (an RFC 1123 host name),
 *                                    answers with errors
 *   reboot                operator   only in API version 2
 *
 * Build: cc device_api.c $(pkg-config --cflags --libs qvcgijson)
 */
#include <string.h>

#include <qvcgi/qvcgi.h>

/* A host name of RFC 1123: at most 253 characters. */
#define HOSTNAME_MAX 253

/* What a real device would read from its hardware or configuration. */
static char hostname[HOSTNAME_MAX + 1] = "qv-device";

/* ---- handlers: params is borrowed; whatever goes into *out is the library's */

static int get_status(json_t *params, json_t **out) {
  (void)params;
  *out = json_pack("{s:s, s:i, s:s}", "hostname", hostname, "uptime", 4711, "firmware", "1.4.2");
  return *out != NULL;
}

static int get_config(json_t *params, json_t **out) {
  (void)params;
  *out = json_pack("{s:s, s:b}", "hostname", hostname, "ntp", 1);
  return *out != NULL;
}

/* Errors the caller can act on go back as error objects; returning 0 with
 * *out left NULL would turn the whole answer into a bare 500. */
static int fail_with(int index, json_t **out) {
  *out = qvcgi_create_error(QVCGI_PREDEF_ERR_MSG[index].code, QVCGI_PREDEF_ERR_MSG[index].message);
  return 0;
}

/* RFC 1123 host names: labels of 1 to 63 letters, digits and hyphens, none
 * starting or ending with a hyphen, joined by dots; 253 characters at most.
 * The length is the string's own, so an embedded NUL never passes. */
static int is_host_name(const char *name, size_t length) {
  static const char label_chars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  size_t at = 0;
  if (length == 0 || length > HOSTNAME_MAX) return 0;
  for (;;) {
    size_t label = strspn(name + at, label_chars);
    if (label == 0 || label > 63 || name[at] == '-' || name[at + label - 1] == '-') return 0;
    at += label;
    if (at == length) return 1;
    if (name[at] != '.') return 0;
    at++;
  }
}

static int set_hostname(json_t *params, json_t **out) {
  json_t *name = json_object_get(params, "hostname");
  size_t length;
  if (!name) return fail_with(QVCGI_ERR_PARAM_NOT_FOUND, out);
  if (!json_is_string(name)) return fail_with(QVCGI_ERR_PARAM_WRONG_TYPE, out);
  length = json_string_length(name);
  if (!is_host_name(json_string_value(name), length))
    return fail_with(QVCGI_ERR_INVALID_PARAM_VALUE, out);
  memcpy(hostname, json_string_value(name), length + 1); /* a real device would save it */
  *out = json_pack("{s:s}", "hostname", hostname);
  return *out != NULL;
}

static int reboot(json_t *params, json_t **out) {
  (void)params;
  *out = json_pack("{s:b}", "rebooting", 1); /* a real device would schedule it here */
  return *out != NULL;
}

/* ---- what each method is in each major version ---- */

static const qvcgi_method_version listing = {QVCGI_ACCESS_NONE, NULL};
static const qvcgi_method_version status = {QVCGI_ACCESS_NONE, get_status};
static const qvcgi_method_version config = {QVCGI_ACCESS_VIEWER, get_config};
static const qvcgi_method_version rename_device = {QVCGI_ACCESS_OPERATOR, set_hostname};
static const qvcgi_method_version restart = {QVCGI_ACCESS_OPERATOR, reboot};

static const qvcgi_method_version *in_every_version_listing(uint32_t major) {
  (void)major;
  return &listing;
}
static const qvcgi_method_version *in_every_version_status(uint32_t major) {
  (void)major;
  return &status;
}
static const qvcgi_method_version *in_every_version_config(uint32_t major) {
  (void)major;
  return &config;
}
static const qvcgi_method_version *in_every_version_rename(uint32_t major) {
  (void)major;
  return &rename_device;
}
static const qvcgi_method_version *since_version_2_reboot(uint32_t major) {
  return major >= 2 ? &restart : NULL;
}

/* ---- the two tables the library reads ---- */

static const qvcgi_api_version v1 = {1, 3};
static const qvcgi_api_version v2 = {2, 0};
static const qvcgi_api_version *const versions[] = {&v1, &v2, NULL};

static const qvcgi_method m_listing = {"getSupportedVersions", in_every_version_listing};
static const qvcgi_method m_status = {"getStatus", in_every_version_status};
static const qvcgi_method m_config = {"getConfig", in_every_version_config};
static const qvcgi_method m_rename = {"setHostname", in_every_version_rename};
static const qvcgi_method m_reboot = {"reboot", since_version_2_reboot};
static const qvcgi_method *const methods[] = {&m_listing, &m_status, &m_config,
                                              &m_rename,  &m_reboot, NULL};

int main(void) {
  return qvcgi_handle_request(versions, methods);
}
