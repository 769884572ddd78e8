/* SPDX-License-Identifier: MIT */
/* The test application's methods that the request fuzzer serves as well.
 * Every handler call is recorded as "call NAME" through test_event()
 * (events.h); the fuzzer links one that records nothing. */
#ifndef QVCGI_TESTS_HANDLERS_H
#define QVCGI_TESTS_HANDLERS_H

#include "qvcgi/qvcgi.h"

/* The record fn_record and its lookup fn, the same in every major version. */
#define SAME_IN_EVERY_MAJOR(fn, level, handler)                     \
  static const qvcgi_method_version fn##_record = {level, handler}; \
  static const qvcgi_method_version *fn(uint32_t major) {           \
    (void)major;                                                    \
    return &fn##_record;                                            \
  }

#ifdef __cplusplus
extern "C" {
#endif

/* "doit" echoes its params; "str" answers "hello". */
extern const qvcgi_method app_doit, app_str;
/* "err1234" answers its own error 1234 "custom", "errstr" a string as its
 * error, "fail" fails bare (the 500). */
extern const qvcgi_method app_err1234, app_errstr, app_fail;
/* No handler (the built-in answer), no lookup at all, doit in major 2 only,
 * and a method without a name. */
extern const qvcgi_method app_nohandler, app_nogetver, app_v2only, app_unnamed;
/* Two methods named "dup", answering "first" and "second". */
extern const qvcgi_method app_dup_first, app_dup_second;
/* "needN" echo their params ("call restricted") at access level N: anonymous,
 * viewer, operator, admin, one above admin and the largest level. */
extern const qvcgi_method app_need1, app_need2, app_need3, app_need4, app_need5, app_needmax;
/* getSupportedVersions: the built-in listing, the application's own handler
 * (which reports whether params was null), and the listing at operator
 * level. */
extern const qvcgi_method app_listing, app_listing_handler, app_listing_operator;

#ifdef __cplusplus
}
#endif

#endif
