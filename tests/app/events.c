/* SPDX-License-Identifier: MIT */
/* Event log of the test application, and its stand-in for qv_log_syslog():
 * the executable's definition takes the place of libqvlog's for the library,
 * so every GLib message the library sends is recorded with its level, and
 * with whether the library had set up logging first. */
#define _POSIX_C_SOURCE 200809L

#include "events.h"

#include <fcntl.h>
#include <glib.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "qvlog/qvlog.h"

static int events_fd = -1;

void test_event(const char *format, ...) {
  char line[4096];
  va_list args;
  int n;
  if (events_fd < 0) return;
  va_start(args, format);
  n = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  if (write(events_fd, line, (size_t)n) != n) abort();
}

static void record(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer tag) {
  test_event("%s %s%u %s", (const char *)tag, domain ? domain : "", (unsigned)level, message);
}

void test_events_begin(void) {
  const char *path = getenv("QVCGI_TEST_EVENTS");
  if (path) events_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  g_log_set_default_handler(record, (gpointer) "early-log");
}

void qv_log_syslog(void) {
  test_event("syslog");
  g_log_set_default_handler(record, (gpointer) "log");
}
