/* SPDX-License-Identifier: MIT */
/* Prints the header's version macros: "MAJOR.MINOR.PATCH HEX". */
#include <qvcgi/qvcgi.h>
#include <stdio.h>

int main(void) {
  printf("%d.%d.%d 0x%06x\n", QVCGI_VERSION_MAJOR, QVCGI_VERSION_MINOR, QVCGI_VERSION_PATCH,
         (unsigned)QVCGI_VERSION_HEX);
  return 0;
}
