/* SPDX-License-Identifier: MIT */
/*
 * The application the tests run as a CGI program: plain C99 against the
 * public header, with static const tables, built with -Werror.
 *
 *   qvcgi-testapp VERSIONS METHODS
 *
 * VERSIONS is a list such as "1.0,3.2,2.5"; METHODS names one of the method
 * tables below; most methods are in handlers.c. Every handler call is
 * recorded as "call NAME" in the event log (see events.h).
 */
#define _POSIX_C_SOURCE 200112L /* seteuid */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "events.h"
#include "handlers.h"
#include "qvcgi/qvcgi.h"
#include "trace.h"

/* ---- methods only the tests call (the rest: handlers.c) ---- */

/* Every predefined error, as a handler would build them. */
static int predefined(json_t *params, json_t **out) {
  int i;
  (void)params;
  test_event("call predef");
  *out = json_array();
  for (i = 0; i < QVCGI_PREDEF_ERR_COUNT; i++)
    json_array_append_new(
        *out, qvcgi_create_error(QVCGI_PREDEF_ERR_MSG[i].code, QVCGI_PREDEF_ERR_MSG[i].message));
  return 1;
}

static int served_in_1(json_t *p, json_t **out) {
  (void)p;
  *out = json_integer(1);
  return 1;
}
static int served_in_2(json_t *p, json_t **out) {
  (void)p;
  *out = json_integer(2);
  return 1;
}
static int served_in_3(json_t *p, json_t **out) {
  (void)p;
  *out = json_integer(3);
  return 1;
}

/* Switches the effective user back to the real one, as a handler that
 * drops or regains rights would. */
static int become_real(json_t *params, json_t **out) {
  (void)params;
  (void)out;
  test_event("call become_real");
  return seteuid(getuid()) == 0;
}

SAME_IN_EVERY_MAJOR(predef_v, QVCGI_ACCESS_NONE, predefined)
SAME_IN_EVERY_MAJOR(become_real_v, QVCGI_ACCESS_NONE, become_real)

static const qvcgi_method_version *listing_in_3_only_v(uint32_t major) {
  return major == 3 ? app_listing.get_version(major) : NULL;
}

static const qvcgi_method_version *whichmajor_v(uint32_t major) {
  static const qvcgi_method_version in1 = {0, served_in_1};
  static const qvcgi_method_version in2 = {0, served_in_2};
  static const qvcgi_method_version in3 = {0, served_in_3};
  switch (major) {
    case 1:
      return &in1;
    case 2:
      return &in2;
    case 3:
      return &in3;
    default:
      return NULL;
  }
}

/* A level of its own in each major (100 + the major), for more distinct
 * levels in one batch than there are named ones. */
static const qvcgi_method_version *own_level_v(uint32_t major) {
  static qvcgi_method_version rows[16];
  if (major >= sizeof rows / sizeof rows[0]) return NULL;
  rows[major].access_level = 100 + major;
  rows[major].handler = served_in_1;
  return &rows[major];
}

static const qvcgi_method m_listing_in_3 = {"getSupportedVersions", listing_in_3_only_v};
static const qvcgi_method m_predef = {"predef", predef_v};
static const qvcgi_method m_whichmajor = {"whichmajor", whichmajor_v};
static const qvcgi_method m_become_real = {"become_real", become_real_v};
static const qvcgi_method m_own_level = {"own_level", own_level_v};

/* ---- method tables ---- */

static const qvcgi_method *const std_methods[] = {
    &app_unnamed,    &app_doit,      &app_listing,   &app_str,     &app_err1234,  &app_fail,
    &m_predef,       &app_nohandler, &app_nogetver,  &app_v2only,  &m_whichmajor, &app_dup_first,
    &app_dup_second, &app_need1,     &app_need2,     &app_need3,   &app_need4,    &app_need5,
    &app_needmax,    &app_errstr,    &m_become_real, &m_own_level, NULL};
static const qvcgi_method *const no_methods[] = {NULL};
static const qvcgi_method *const listing_handler_methods[] = {&app_listing_handler, NULL};
static const qvcgi_method *const listing_operator_methods[] = {&app_listing_operator, NULL};
static const qvcgi_method *const doit_only_methods[] = {&app_doit, NULL};
static const qvcgi_method *const listing_in_3_methods[] = {&m_listing_in_3, NULL};

static const struct {
  const char *name;
  const qvcgi_method *const *methods;
} tables[] = {
    {"std", std_methods},
    {"none", no_methods},
    {"listing-handler", listing_handler_methods},
    {"listing-operator", listing_operator_methods},
    {"doit-only", doit_only_methods},
    {"listing-in-3", listing_in_3_methods},
};

/* ---- versions from the command line ---- */

#define MAX_VERSIONS 16

static int parse_versions(const char *text, qvcgi_api_version *store,
                          const qvcgi_api_version **list) {
  int n = 0, used = 0;
  while (n < MAX_VERSIONS &&
         sscanf(text, "%u.%u%n", &store[n].major, &store[n].minor, &used) == 2) {
    list[n] = &store[n];
    n++;
    text += used;
    if (*text != ',') break;
    text++;
  }
  list[n] = NULL;
  return n;
}

int main(int argc, char **argv) {
  static qvcgi_api_version store[MAX_VERSIONS];
  static const qvcgi_api_version *versions[MAX_VERSIONS + 1];
  size_t i;

  test_events_begin();
  test_trace_begin();
  if (argc != 3 || parse_versions(argv[1], store, versions) == 0) {
    fprintf(stderr, "usage: %s VERSIONS METHODS\n", argv[0]);
    return 2;
  }
  for (i = 0; i < sizeof tables / sizeof tables[0]; i++)
    if (strcmp(tables[i].name, argv[2]) == 0)
      return qvcgi_handle_request(versions, tables[i].methods);
  fprintf(stderr, "%s: no method table %s\n", argv[0], argv[2]);
  return 2;
}
