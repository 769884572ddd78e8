/* GLib log handler that writes to syslog(3). */
#define _GNU_SOURCE
#include "qvlog/qvlog.h"

#include <errno.h>
#include <syslog.h>

#include <glib.h>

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
  if (!message) message = "(NULL) message";
  if (domain && *domain)
    syslog(qv_priority(level), "%s: %s", domain, message);
  else
    syslog(qv_priority(level), "%s", message);
}

void qv_log_syslog(void) {
  static gsize done = 0;
  static char *ident = NULL;
  if (!g_once_init_enter(&done)) return;

  const char *name = NULL;
#ifdef __GLIBC__
  name = program_invocation_short_name;
#endif
  if (!name || !*name) name = g_get_prgname();
  /* openlog() keeps the pointer, so keep our own copy for good; with NULL,
     libc picks the name itself. */
  ident = (name && *name) ? g_strdup(name) : NULL;
  openlog(ident, LOG_PID, LOG_USER);

  /* GLib's writer prints debug, info and user levels to stdout. */
  g_log_writer_default_set_use_stderr(TRUE);
  g_log_set_default_handler(qv_handler, NULL);
  g_once_init_leave(&done, 1);
}
