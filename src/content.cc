// SPDX-License-Identifier: MIT
// CGI intake: the body named by CONTENT_LENGTH, read from standard input.
#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

namespace qvcgi {
namespace {

// CONTENT_LENGTH in base 10; -1 when it is absent.
gint64 announced_length() {
  const char *announced = getenv("CONTENT_LENGTH");
  return announced ? g_ascii_strtoll(announced, nullptr, 10) : -1;
}

}  // namespace

GBuffer cgi_get_content() {
  gint64 length = announced_length();
  if (length < 0) return GBuffer();

  // length + 1 is at most 2^63: no overflow, and a size no allocator can meet
  // comes back as null rather than ending the process.
  guint64 size = static_cast<guint64>(length) + 1;
  GBuffer body(g_try_malloc(size));
  if (!body) return GBuffer();

  guint64 have = 0;
  while (have < static_cast<guint64>(length)) {
    size_t got = fread(body.str() + have, 1, static_cast<size_t>(length - have), stdin);
    if (got == 0) {
      // Not a warning: a body shorter than announced is the client's doing
      // (or the server's), not the program's. GLib's first user-defined
      // level, which the logging library files as a notice.
      g_log(nullptr, static_cast<GLogLevelFlags>(1 << G_LOG_LEVEL_USER_SHIFT),
            "%scgi_get_content: Failed to read message body", kLogPrefix);
      return GBuffer();
    }
    have += got;
  }
  body.str()[length] = '\0';
  return body;
}

void cgi_discard_content() {
  // A few KiB at a time: the body is not kept, so its size costs nothing.
  char sink[4096];
  for (gint64 left = announced_length(); left > 0;) {
    size_t want = left < static_cast<gint64>(sizeof sink) ? static_cast<size_t>(left) : sizeof sink;
    size_t got = fread(sink, 1, want, stdin);
    if (got == 0) return;
    left -= static_cast<gint64>(got);
  }
}

}  // namespace qvcgi
