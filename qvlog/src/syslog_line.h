/* SPDX-License-Identifier: MIT */
/* One message to the system log, with nothing but the C library (so that it
 * can be tried against any of them): under the program's short name, and as
 * one line of printable text. */
#ifndef QVLOG_SYSLOG_LINE_H
#define QVLOG_SYSLOG_LINE_H

/* The longest text sent, escapes included, with its NUL. rsyslog keeps
 * 8 KiB of a message by default; GLib has already formatted the message, so
 * what is sent costs no more than this, however long the message. */
#define QVLOG_TEXT_MAX 8192

/* openlog() under the program's short name, or what `fallback` (if not
 * null) returns when it has none: asked only then. */
void qvlog_open(const char *(*fallback)(void));

/* Sends "domain: message", or the message alone for a null or empty domain,
 * escaped (README.md) and cut at QVLOG_TEXT_MAX. */
void qvlog_send(int priority, const char *domain, const char *message);

#endif /* QVLOG_SYSLOG_LINE_H */
