// The request driver: HTTP method, body, parse, single request or batch.
#include <stdlib.h>

#include "internal.h"
#include "qvlog/qvlog.h"

namespace qvcgi {
namespace {

int write_reply(Reply reply) {
  if (reply.failed()) return cgi_write_internal_error();
  return cgi_write_response(reply.take());
}

// An answer for a failure before any request object was read.
Reply transport_error(int code, const qvcgi_api_version &latest) {
  JsonRef envelope = cgi_new_response(nullptr, latest, nullptr);
  if (!envelope) return Reply::internal_failure();
  JsonRef error = cgi_error_object(code);
  if (!error && code != kInternal) error = cgi_error_object(kInternal);
  if (!cgi_set(envelope.get(), "error", error.release())) return Reply::internal_failure();
  return Reply::answer(std::move(envelope));
}

Reply answer_elements(JsonRef parsed, JsonRef results, const qvcgi_api_version *const *versions,
                      const qvcgi_method *const *methods, const qvcgi_api_version &latest) {
  size_t n = json_array_size(parsed.get());
  for (size_t i = 0; i < n; ++i) {
    // A failure stops the batch: later handlers are never called, and all
    // that was built goes before the bare 500 is written.
    Reply reply = cgi_process_request(json_array_get(parsed.get(), i), versions, methods, latest);
    if (reply.failed() || json_array_append_new(results.get(), reply.take().release()) != 0) {
      results.reset();
      parsed.reset();
      return Reply::internal_failure();
    }
  }
  parsed.reset();
  return Reply::answer(std::move(results));
}

int answer_batch(JsonRef parsed, const qvcgi_api_version *const *versions,
                 const qvcgi_method *const *methods, const qvcgi_api_version &latest) {
  // A failed creation shows only when the first envelope cannot be appended.
  JsonRef results(json_array());
  if (json_array_size(parsed.get()) == 0) {
    parsed.reset();
    if (!results) return 1;
    return cgi_write_response(std::move(results));
  }
  Reply reply = answer_elements(std::move(parsed), std::move(results), versions, methods, latest);
  return write_reply(std::move(reply));
}

}  // namespace

int cgi_handle_request(const qvcgi_api_version *const *versions,
                       const qvcgi_method *const *methods) {
  const qvcgi_api_version &latest = cgi_latest_version(versions);
  qv_log_syslog();

  if (g_strcmp0(getenv("REQUEST_METHOD"), "POST") != 0)
    return write_reply(transport_error(kHttpMethod, latest));

  JsonRef parsed;
  json_error_t error;
  {
    GBuffer body = cgi_get_content();
    if (!body) return write_reply(transport_error(kInternal, latest));
    parsed.reset(json_loads(body.str(), 0, &error));
  }
  if (!parsed) {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%sFailed to parse json string: %s", "", error.text);
    return write_reply(transport_error(kInvalidJson, latest));
  }

  if (json_is_array(parsed.get()))
    return answer_batch(std::move(parsed), versions, methods, latest);
  Reply reply = cgi_process_request(parsed.get(), versions, methods, latest);
  parsed.reset();
  return write_reply(std::move(reply));
}

}  // namespace qvcgi
