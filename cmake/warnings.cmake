# SPDX-License-Identifier: MIT
# The warnings for the project's own code (never for third-party code), in
# one list: the library's build and the benchmarks' build include this file.
# QVCGI_WERROR makes them errors.
set(QVCGI_WARNINGS -Wall -Wextra -Wshadow -Wformat=2)
if(QVCGI_WERROR)
  list(APPEND QVCGI_WARNINGS -Werror)
endif()
