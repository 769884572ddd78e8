/* SPDX-License-Identifier: MIT */
// The application the fuzzer drives: tables and a caller chosen by the first
// bytes of each input.
#ifndef QVCGI_FUZZ_FUZZ_APP_H
#define QVCGI_FUZZ_FUZZ_APP_H

#include <stddef.h>
#include <stdint.h>

#include "qvcgi/qvcgi.h"

namespace qvcgi_fuzz {

// Selector bytes at the start of every input; the body follows.
constexpr size_t kSelectors = 5;

struct Setup {
  const char *request_method;  // null: unset
  const char *content_length;  // null: unset
  // What the library must make of it: the transport error it answers before
  // parsing (2002 or 8000), or 0 and how many body bytes it parses.
  int transport_error;
  size_t parsed_length;
  const qvcgi_api_version *const *versions;
  const qvcgi_method *const *methods;
};

// Interprets the selector bytes (missing ones count as 0) for a body of
// body_size bytes. Sets the caller the user and group lookups see. The result
// stays valid until the next call.
Setup choose_setup(const uint8_t *selectors, size_t n, size_t body_size);

}  // namespace qvcgi_fuzz

#endif
