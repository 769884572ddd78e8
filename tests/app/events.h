/* SPDX-License-Identifier: MIT */
/* The test application's event log: handler calls, GLib messages and the
 * call of qv_log_syslog(), one line each, in the order they happened, written
 * to the file named by QVCGI_TEST_EVENTS. */
#ifndef QVCGI_TESTS_EVENTS_H
#define QVCGI_TESTS_EVENTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the log and catches GLib messages sent before qv_log_syslog(). */
void test_events_begin(void);

/* Appends one line. */
void test_event(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
