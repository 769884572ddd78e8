// SPDX-License-Identifier: MIT
// Version text, the latest version, parsing and negotiation.
#include <stdio.h>
#include <string.h>

#include "internal.h"

namespace qvcgi {

GBuffer cgi_format_version(const qvcgi_api_version &version) {
  // Sized up front so that running out of memory is an answer, not an abort.
  char text[sizeof "4294967295.4294967295"];
  int n = snprintf(text, sizeof text, "%u.%u", version.major, version.minor);
  GBuffer copy(g_try_malloc(static_cast<size_t>(n) + 1));
  if (copy) memcpy(copy.str(), text, static_cast<size_t>(n) + 1);
  return copy;
}

const qvcgi_api_version &cgi_latest_version(const qvcgi_api_version *const *versions) {
  const qvcgi_api_version *latest = versions[0];
  for (const qvcgi_api_version *const *v = versions + 1; *v; ++v)
    if ((*v)->major > latest->major) latest = *v;
  return *latest;
}

bool cgi_parse_version(const char *text, qvcgi_api_version *out) {
  unsigned major = 0, minor = 0;
  if (sscanf(text, "%5u.%5u", &major, &minor) < 1) return false;
  *out = {major, minor};
  return true;
}

Negotiation cgi_negotiate_version(uint32_t major, const qvcgi_api_version *const *versions,
                                  const qvcgi_api_version &latest) {
  // Major 0 means "whatever is newest".
  if (major == 0) return {latest, true};
  for (const qvcgi_api_version *const *v = versions; *v; ++v)
    if ((*v)->major == major) return {{major, (*v)->minor}, true};
  return {latest, false};
}

}  // namespace qvcgi
