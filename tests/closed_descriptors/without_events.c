/* SPDX-License-Identifier: MIT */
/* The test application logging as a deployed program does: in place of
 * events.c, whose stand-in for qv_log_syslog() records GLib messages, this
 * keeps no event log, so the library calls libqvlog's qv_log_syslog() and
 * its messages go to the system log.
 *
 * With QVCGI_TEST_MARKER set, the program writes its text and a newline to
 * descriptors 1 and 2 after the entry has returned, as a program that goes
 * on printing would: whatever the library left on them gets it. */
#define _POSIX_C_SOURCE 200809L

#include "events.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *marker;

static void write_marker(void) {
  char line[256];
  size_t length = strlen(marker);
  if (length > sizeof line - 1) length = sizeof line - 1;
  memcpy(line, marker, length);
  line[length++] = '\n';
  {
    /* A descriptor that cannot take it refuses it, which is the point. */
    ssize_t out = write(1, line, length);
    ssize_t err = write(2, line, length);
    (void)out;
    (void)err;
  }
}

void test_events_begin(void) {
  marker = getenv("QVCGI_TEST_MARKER");
  if (marker) atexit(write_marker);
}

void test_event(const char *format, ...) {
  (void)format;
}
