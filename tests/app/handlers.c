/* SPDX-License-Identifier: MIT */
/* The methods of handlers.h: plain C99 against the public header. */
#include "handlers.h"

#include "events.h"

/* ---- handlers ---- */

static int echo(const char *name, json_t *params, json_t **out) {
  test_event("call %s", name);
  /* The request keeps its own reference to `params`, so the answer takes a second one. Without
     params `*out` stays as the caller left it, and the call still succeeds, with no data. */
  if (params) *out = json_incref(params);
  return 1;
}

static int doit(json_t *params, json_t **out) {
  return echo("doit", params, out);
}
/* Every needN method and needmax share this handler, so the event reads "call restricted"
   whichever of them ran. */
static int restricted(json_t *params, json_t **out) {
  return echo("restricted", params, out);
}

/* Records the call, then answers `text` as the data (1) or as the error (0). */
static int answer_text(const char *name, const char *text, int result, json_t **out) {
  test_event("call %s", name);
  *out = json_string(text);
  return result;
}

static int string_data(json_t *params, json_t **out) {
  (void)params;
  return answer_text("str", "hello", 1, out);
}
/* The error here is a bare JSON string, not an object with a code and a message. */
static int string_error(json_t *params, json_t **out) {
  (void)params;
  return answer_text("errstr", "x", 0, out);
}
/* `first` and `second` answer with their own names, so that the data shows which of the two "dup"
   entries was served. */
static int first(json_t *params, json_t **out) {
  (void)params;
  return answer_text("first", "first", 1, out);
}
static int second(json_t *params, json_t **out) {
  (void)params;
  return answer_text("second", "second", 1, out);
}

static int own_error(json_t *params, json_t **out) {
  (void)params;
  test_event("call err1234");
  *out = qvcgi_create_error(1234, "custom");
  return 0;
}

static int fail_bare(json_t *params, json_t **out) {
  (void)params;
  (void)out;
  test_event("call fail");
  /* Fails with `*out` untouched: an error result that brings no error value. */
  return 0;
}

static int listing_handler(json_t *params, json_t **out) {
  test_event("call getSupportedVersions");
  *out = json_pack("{s:b}", "params_was_null", params == NULL);
  /* The data tells how the handler was called: {"params_was_null": true} when `params` came in as
     NULL, false for any JSON value. */
  return 1;
}

/* ---- method records ---- */

SAME_IN_EVERY_MAJOR(doit_v, QVCGI_ACCESS_NONE, doit)
SAME_IN_EVERY_MAJOR(listing_v, QVCGI_ACCESS_NONE, NULL)
SAME_IN_EVERY_MAJOR(listing_handler_v, QVCGI_ACCESS_NONE, listing_handler)
SAME_IN_EVERY_MAJOR(listing_operator_v, QVCGI_ACCESS_OPERATOR, NULL)
SAME_IN_EVERY_MAJOR(str_v, QVCGI_ACCESS_NONE, string_data)
SAME_IN_EVERY_MAJOR(err_v, QVCGI_ACCESS_NONE, own_error)
SAME_IN_EVERY_MAJOR(fail_v, QVCGI_ACCESS_NONE, fail_bare)
SAME_IN_EVERY_MAJOR(errstr_v, QVCGI_ACCESS_NONE, string_error)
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
  /* Major 2 borrows the record of doit, so a served call is logged as "call doit", not "call
     v2only"; majors 1 or 3 get NULL. */
  return major == 2 ? &doit_v_record : NULL;
}

/* ---- methods ---- */

const qvcgi_method app_doit = {"doit", doit_v};
const qvcgi_method app_str = {"str", str_v};
const qvcgi_method app_err1234 = {"err1234", err_v};
const qvcgi_method app_errstr = {"errstr", errstr_v};
const qvcgi_method app_fail = {"fail", fail_v};
/* Has a record in each major, but the handler in it is NULL; app_nogetver lacks even the function
   that looks a record up. */
const qvcgi_method app_nohandler = {"nohandler", nohandler_v};
const qvcgi_method app_nogetver = {"nogetver", NULL};
const qvcgi_method app_v2only = {"v2only", v2only_v};
/* Only the name is missing: the lookup and its handler work. */
const qvcgi_method app_unnamed = {NULL, second_v};
const qvcgi_method app_dup_first = {"dup", first_v};
const qvcgi_method app_dup_second = {"dup", second_v};
const qvcgi_method app_need1 = {"need1", need1_v};
const qvcgi_method app_need2 = {"need2", need2_v};
const qvcgi_method app_need3 = {"need3", need3_v};
const qvcgi_method app_need4 = {"need4", need4_v};
/* One above the highest named access level; needmax takes the largest value a uint32_t holds. */
const qvcgi_method app_need5 = {"need5", need5_v};
const qvcgi_method app_needmax = {"needmax", needmax_v};
/* The three listing entries share one name and differ in the record: no handler, a handler of
   their own, or no handler with operator access. */
const qvcgi_method app_listing = {"getSupportedVersions", listing_v};
const qvcgi_method app_listing_handler = {"getSupportedVersions", listing_handler_v};
const qvcgi_method app_listing_operator = {"getSupportedVersions", listing_operator_v};
