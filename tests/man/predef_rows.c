/* SPDX-License-Identifier: MIT */
/* Prints the predefined error table as the rows qvcgi_create_error(3) shows
 * it, so that the manual cannot drift from the library. Exits 1 when the
 * table has rows this program does not name. */
#include <stdio.h>

#include <qvcgi/qvcgi.h>

#define ROW(name)                                                           \
  printf(".It Dv %s Ta %d Ta %s\n", #name, QVCGI_PREDEF_ERR_MSG[name].code, \
         QVCGI_PREDEF_ERR_MSG[name].message)

int main(void) {
  int rows = 0;
  rows += ROW(QVCGI_ERR_INVALID_PARAM_VALUE) > 0;
  rows += ROW(QVCGI_ERR_OUT_OF_MEMORY) > 0;
  rows += ROW(QVCGI_ERR_PARAM_NOT_FOUND) > 0;
  rows += ROW(QVCGI_ERR_PARAM_WRONG_TYPE) > 0;
  rows += ROW(QVCGI_ERR_INTERNAL) > 0;
  rows += ROW(QVCGI_ERR_GENERIC) > 0;
  if (rows != QVCGI_PREDEF_ERR_COUNT) {
    fprintf(stderr, "%d rows named, QVCGI_PREDEF_ERR_COUNT is %d\n", rows, QVCGI_PREDEF_ERR_COUNT);
    return 1;
  }
  return 0;
}
