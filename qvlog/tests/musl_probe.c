/* SPDX-License-Identifier: MIT */
/* The part of libqvlog that needs only the C library, linked statically
 * against musl: qvlog_test runs it as `musl-probe DOMAIN MESSAGE` and checks
 * what reaches the system log. */
#include <stddef.h>
#include <syslog.h>

#include "syslog_line.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  qvlog_open(NULL);
  qvlog_send(LOG_WARNING, argv[1], argv[2]);
  return 0;
}
