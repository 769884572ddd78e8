/*
 * The application the tests run as a CGI program: plain C99 against the
 * public header, with static const tables, built with -Werror.
 *
 *   qvcgi-testapp VERSIONS METHODS
 *
 * VERSIONS is a list such as "1.0,3.2,2.5"; METHODS names one of the method
 * tables below. Every handler call is recorded as "call NAME" in the event log
 * (see events.h).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "events.h"
#include "qvcgi/qvcgi.h"
#include "trace.h"

/* ---- handlers ---- */

static int echo(const char *name, json_t *params, json_t **out) {
  test_event("call %s", name);
  if (params) *out = json_incref(params);
  return 1;
}

static int doit(json_t *params, json_t **out) {
  return echo("doit", params, out);
}
static int restricted(json_t *params, json_t **out) {
  return echo("restricted", params, out);
}

static int string_data(json_t *params, json_t **out) {
  (void)params;
  test_event("call str");
  *out = json_string("hello");
  return 1;
}

static int own_error(json_t *params, json_t **out) {
  (void)params;
  test_event("call err1234");
  *out = qvcgi_create_error(1234, "custom");
  return 0;
}

static int string_error(json_t *params, json_t **out) {
  (void)params;
  test_event("call errstr");
  *out = json_string("x");
  return 0;
}

static int fail_bare(json_t *params, json_t **out) {
  (void)params;
  (void)out;
  test_event("call fail");
  return 0;
}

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

static int first(json_t *params, json_t **out) {
  (void)params;
  test_event("call first");
  *out = json_string("first");
  return 1;
}

static int second(json_t *params, json_t **out) {
  (void)params;
  test_event("call second");
  *out = json_string("second");
  return 1;
}

static int listing_handler(json_t *params, json_t **out) {
  test_event("call getSupportedVersions");
  *out = json_pack("{s:b}", "params_was_null", params == NULL);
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

/* ---- method records ---- */

#define SAME_IN_EVERY_MAJOR(fn, level, handler)                     \
  static const qvcgi_method_version fn##_record = {level, handler}; \
  static const qvcgi_method_version *fn(uint32_t major) {           \
    (void)major;                                                    \
    return &fn##_record;                                            \
  }

SAME_IN_EVERY_MAJOR(doit_v, QVCGI_ACCESS_NONE, doit)
SAME_IN_EVERY_MAJOR(listing_v, QVCGI_ACCESS_NONE, NULL)
SAME_IN_EVERY_MAJOR(listing_handler_v, QVCGI_ACCESS_NONE, listing_handler)
SAME_IN_EVERY_MAJOR(listing_operator_v, QVCGI_ACCESS_OPERATOR, NULL)
SAME_IN_EVERY_MAJOR(str_v, QVCGI_ACCESS_NONE, string_data)
SAME_IN_EVERY_MAJOR(err_v, QVCGI_ACCESS_NONE, own_error)
SAME_IN_EVERY_MAJOR(fail_v, QVCGI_ACCESS_NONE, fail_bare)
SAME_IN_EVERY_MAJOR(errstr_v, QVCGI_ACCESS_NONE, string_error)
SAME_IN_EVERY_MAJOR(predef_v, QVCGI_ACCESS_NONE, predefined)
SAME_IN_EVERY_MAJOR(nohandler_v, QVCGI_ACCESS_NONE, NULL)
SAME_IN_EVERY_MAJOR(first_v, QVCGI_ACCESS_NONE, first)
SAME_IN_EVERY_MAJOR(second_v, QVCGI_ACCESS_NONE, second)
SAME_IN_EVERY_MAJOR(need1_v, QVCGI_ACCESS_ANONYMOUS, restricted)
SAME_IN_EVERY_MAJOR(need2_v, QVCGI_ACCESS_VIEWER, restricted)
SAME_IN_EVERY_MAJOR(need3_v, QVCGI_ACCESS_OPERATOR, restricted)
SAME_IN_EVERY_MAJOR(need4_v, QVCGI_ACCESS_ADMIN, restricted)
SAME_IN_EVERY_MAJOR(need5_v, 5u, restricted)
SAME_IN_EVERY_MAJOR(needmax_v, 4294967295u, restricted)

static const qvcgi_method_version *v2only_v(uint32_t major) {
  return major == 2 ? &doit_v_record : NULL;
}

static const qvcgi_method_version *listing_in_3_only_v(uint32_t major) {
  return major == 3 ? &listing_v_record : NULL;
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

static const qvcgi_method m_doit = {"doit", doit_v};
static const qvcgi_method m_listing = {"getSupportedVersions", listing_v};
static const qvcgi_method m_listing_handler = {"getSupportedVersions", listing_handler_v};
static const qvcgi_method m_listing_operator = {"getSupportedVersions", listing_operator_v};
static const qvcgi_method m_str = {"str", str_v};
static const qvcgi_method m_err = {"err1234", err_v};
static const qvcgi_method m_fail = {"fail", fail_v};
static const qvcgi_method m_errstr = {"errstr", errstr_v};
static const qvcgi_method m_listing_in_3 = {"getSupportedVersions", listing_in_3_only_v};
static const qvcgi_method m_predef = {"predef", predef_v};
static const qvcgi_method m_nohandler = {"nohandler", nohandler_v};
static const qvcgi_method m_nogetver = {"nogetver", NULL};
static const qvcgi_method m_v2only = {"v2only", v2only_v};
static const qvcgi_method m_whichmajor = {"whichmajor", whichmajor_v};
static const qvcgi_method m_dup_first = {"dup", first_v};
static const qvcgi_method m_dup_second = {"dup", second_v};
static const qvcgi_method m_unnamed = {NULL, second_v};
static const qvcgi_method m_need1 = {"need1", need1_v};
static const qvcgi_method m_need2 = {"need2", need2_v};
static const qvcgi_method m_need3 = {"need3", need3_v};
static const qvcgi_method m_need4 = {"need4", need4_v};
static const qvcgi_method m_need5 = {"need5", need5_v};
static const qvcgi_method m_needmax = {"needmax", needmax_v};

/* ---- method tables ---- */

static const qvcgi_method *const std_methods[] = {
    &m_unnamed,   &m_doit,     &m_listing, &m_str,        &m_err,       &m_fail,       &m_predef,
    &m_nohandler, &m_nogetver, &m_v2only,  &m_whichmajor, &m_dup_first, &m_dup_second, &m_need1,
    &m_need2,     &m_need3,    &m_need4,   &m_need5,      &m_needmax,   &m_errstr,     NULL};
static const qvcgi_method *const no_methods[] = {NULL};
static const qvcgi_method *const listing_handler_methods[] = {&m_listing_handler, NULL};
static const qvcgi_method *const listing_operator_methods[] = {&m_listing_operator, NULL};
static const qvcgi_method *const doit_only_methods[] = {&m_doit, NULL};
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
