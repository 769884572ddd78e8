// SPDX-License-Identifier: MIT
// Prints every error code the library answers with and its message, each as
// the start of a row of the table of error codes in docs/protocol.md.
#include <cstdio>

#include "errors.h"

int main() {
  for (const qvcgi::ErrorText &row : qvcgi::kErrorTexts)
    std::printf("| %d | %s |\n", row.code, row.message);
  return 0;
}
