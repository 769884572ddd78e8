// SPDX-License-Identifier: MIT
// Method dispatch: the one place that calls the application's code.
#include <limits.h>
#include <string.h>

#include "internal.h"
#include "refusals.h"

namespace qvcgi {

// Logs each distinct level once and only counts the rest: refusals at levels 4, 4, 4 give one
// warning and leave left_out_ at 2.
void RefusalLog::refused(uint32_t level) {
  bool seen = false;
  for (size_t i = 0; i < logged_count_ && !seen; ++i) seen = logged_[i] == level;
  if (seen || logged_count_ == kLevels) {
    // Stops at UINT_MAX, since wrapping to 0 would silence the destructor's summary.
    if (left_out_ < UINT_MAX) ++left_out_;
    return;
  }
  logged_[logged_count_++] = level;
  g_log(nullptr, G_LOG_LEVEL_WARNING, "%smethod denied; req. access level: %d", kLogPrefix,
        static_cast<int>(level));
}

// Runs when cgi_handle_request() returns, so the total covers a whole batch.
RefusalLog::~RefusalLog() {
  if (left_out_ > 0)
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%smethod denied; %u more refusals not logged", kLogPrefix,
          left_out_);
}

namespace {

// The list ends at a null pointer; of duplicate names the first wins.
const qvcgi_method *find_method(const qvcgi_method *const *methods, const char *name) {
  for (const qvcgi_method *const *m = methods; *m; ++m)
    if ((*m)->name && strcmp((*m)->name, name) == 0) return *m;
  return nullptr;
}

Reply call_handler(JsonRef envelope, qvcgi_method_handler handler, json_t *params) {
  json_t *slot = nullptr;
  int succeeded = handler(params, &slot);
  JsonRef value(slot);  // ours from here on
  // A failure without an error object leaves nothing sensible to answer.
  if (!succeeded) return cgi_answer_with(std::move(envelope), std::move(value));
  // Success without a value is answered with an empty "data" object.
  if (!value) value.reset(json_object());
  if (!value) return Reply::internal_failure();
  // cgi_set() consumes the value even when it fails, hence release().
  if (!cgi_set(envelope.get(), "data", value.release())) return Reply::internal_failure();
  return Reply::answer(std::move(envelope));
}

}  // namespace

Reply cgi_dispatch_method(JsonRef envelope, const char *name, uint32_t major, json_t *params,
                          const CallContext &call) {
  // Asked anew for each element, because an earlier handler may have switched the effective user.
  uint32_t caller = call.caller->get();
  const qvcgi_method *method = find_method(call.methods, name);
  if (!method) return cgi_answer_error(std::move(envelope), kMethodUnsupported);
  if (!method->get_version) return cgi_answer_error(std::move(envelope), kInternal);
  const qvcgi_method_version *record = method->get_version(major);
  if (!record) return cgi_answer_error(std::move(envelope), kInternal);
  // An equal level passes; only a greater one is refused.
  if (record->access_level > caller) {
    call.refusals->refused(record->access_level);
    return cgi_answer_error(std::move(envelope), kAccessForbidden);
  }
  if (record->handler) return call_handler(std::move(envelope), record->handler, params);
  if (strcmp(name, kSupportedVersions) == 0)
    return cgi_get_supported_versions(std::move(envelope), call.versions);
  // Unlike the kInternal answers above, which concern this element alone, this stops a whole batch
  // with the bare 500.
  return Reply::internal_failure();
}

}  // namespace qvcgi
