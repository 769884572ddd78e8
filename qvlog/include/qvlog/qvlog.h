/* SPDX-License-Identifier: MIT */
/*
 * qvlog: send GLib's log messages to the system log.
 *
 * qv_log_syslog() installs a GLib default log handler that passes every
 * g_log() message, from any domain, to syslog(3) with facility LOG_USER,
 * under the program's short name and its PID. Messages from a domain are
 * prefixed "domain: " (an empty domain counts as none). Control characters
 * are written as escapes, and a text is cut at 8,191 bytes (README.md).
 * Levels map to priorities like this:
 *
 *   G_LOG_LEVEL_ERROR     LOG_ERR
 *   G_LOG_LEVEL_CRITICAL  LOG_CRIT
 *   G_LOG_LEVEL_WARNING   LOG_WARNING
 *   G_LOG_LEVEL_MESSAGE   LOG_NOTICE
 *   G_LOG_LEVEL_INFO      LOG_INFO
 *   G_LOG_LEVEL_DEBUG     LOG_DEBUG
 *   user-defined (>= 256) LOG_NOTICE
 *
 * Nothing is ever written to standard output, which in a CGI program would
 * end up in the HTTP headers: GLib's own default writer is switched to
 * stderr as well, for g_log_structured() messages that skip the handler.
 *
 * Call it early in main(), before other threads start. Later calls do
 * nothing.
 */
#ifndef QVLOG_QVLOG_H
#define QVLOG_QVLOG_H

#if defined(__GNUC__)
#define QVLOG_API __attribute__((visibility("default")))
#else
#define QVLOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

QVLOG_API void qv_log_syslog(void);

#ifdef __cplusplus
}
#endif

#endif /* QVLOG_QVLOG_H */
