/* SPDX-License-Identifier: MIT */
/* GLib log handler that writes to syslog(3). */
#include "qvlog/qvlog.h"

#include <pthread.h>
#include <syslog.h>

#include <glib.h>

#include "syslog_line.h"

static int qv_priority(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return LOG_ERR;
  if (level & G_LOG_LEVEL_CRITICAL) return LOG_CRIT;
  if (level & G_LOG_LEVEL_WARNING) return LOG_WARNING;
  if (level & G_LOG_LEVEL_MESSAGE) return LOG_NOTICE;
  if (level & G_LOG_LEVEL_INFO) return LOG_INFO;
  if (level & G_LOG_LEVEL_DEBUG) return LOG_DEBUG;
  /* User-defined levels: GLib files them under LOG_NOTICE too, and many
     syslog setups drop LOG_DEBUG. */
  return LOG_NOTICE;
}

static void qv_handler(const gchar *domain, GLogLevelFlags level, const gchar *message,
                       gpointer data) {
  (void)data;
  qvlog_send(qv_priority(level), domain, message ? message : "(NULL) message");
}

static void qv_install(void) {
  qvlog_open(g_get_prgname);
  /* GLib's writer prints debug, info and user levels to stdout. */
  g_log_writer_default_set_use_stderr(TRUE);
  g_log_set_default_handler(qv_handler, NULL);
}

void qv_log_syslog(void) {
  /* The C library's once rather than GLib's: where GLib has no futexes (its
     musl build), g_once_init_enter() allocates a mutex, a list node and a
     condition, at every process start. */
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, qv_install);
}
