// SPDX-License-Identifier: MIT
// The built-in answer of "getSupportedVersions": the registered versions,
// ascending by major.
#include "internal.h"

namespace qvcgi {
namespace {

// Stable exchange sort by major; the caller's list is never reordered. By
// hand, because std::stable_sort may allocate its buffer with operator new,
// which would tie the library to the C++ runtime (and could throw); a list
// of versions is short.
void sort_by_major(const qvcgi_api_version **v, size_t n) {
  for (size_t unsorted = n; unsorted > 1; --unsorted) {
    bool swapped = false;
    for (size_t i = 0; i + 1 < unsorted; ++i) {
      if (v[i]->major > v[i + 1]->major) {
        const qvcgi_api_version *t = v[i];
        v[i] = v[i + 1];
        v[i + 1] = t;
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

enum class Listed { kDone, kOutOfMemory, kInternalFailure };

Listed list_versions(json_t *texts, const qvcgi_api_version *const *versions) {
  size_t n = 0;
  while (versions[n]) ++n;
  GBuffer copy(g_try_malloc(n * sizeof *versions));
  if (!copy) return Listed::kOutOfMemory;
  const qvcgi_api_version **sorted = copy.as<const qvcgi_api_version *>();
  for (size_t i = 0; i < n; ++i) sorted[i] = versions[i];
  sort_by_major(sorted, n);

  for (size_t i = 0; i < n; ++i) {
    GBuffer text = cgi_format_version(*sorted[i]);
    if (!text) return Listed::kOutOfMemory;
    if (json_array_append_new(texts, json_string(text.str())) != 0) return Listed::kInternalFailure;
  }
  return Listed::kDone;
}

}  // namespace

Reply cgi_get_supported_versions(JsonRef envelope, const qvcgi_api_version *const *versions) {
  JsonRef texts(json_array());
  if (!texts) return Reply::internal_failure();
  switch (list_versions(texts.get(), versions)) {
    case Listed::kDone:
      break;
    case Listed::kOutOfMemory:
      texts.reset();
      return cgi_answer_error(std::move(envelope), kOutOfMemory);
    case Listed::kInternalFailure:
      return Reply::internal_failure();
  }
  JsonRef data(json_object());
  if (!data) return Reply::internal_failure();
  if (!cgi_set(data.get(), "apiVersions", texts.release())) return Reply::internal_failure();
  if (!cgi_set(envelope.get(), "data", data.release())) return Reply::internal_failure();
  return Reply::answer(std::move(envelope));
}

}  // namespace qvcgi
