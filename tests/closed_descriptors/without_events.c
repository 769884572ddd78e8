/* The test application logging as a deployed program does: in place of
 * events.c, whose stand-in for qv_log_syslog() records GLib messages, this
 * keeps no event log, so the library calls libqvlog's qv_log_syslog() and
 * its messages go to the system log. */
#include "events.h"

void test_events_begin(void) {}

void test_event(const char *format, ...) {
  (void)format;
}
