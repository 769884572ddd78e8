// SPDX-License-Identifier: MIT
// Error objects and response envelopes.
#include "internal.h"

namespace qvcgi {
namespace {

// `text` is known to be UTF-8 (the library's own, or a string the parser
// has checked): a string from it without checking it again.
json_t *known_string(const char *text) {
  return json_string_nocheck(text);
}

JsonRef error_object(int code, const char *message, json_t *(*make_string)(const char *)) {
  if (!message) return JsonRef();
  JsonRef error(json_object());
  if (!error) return JsonRef();
  // A member that cannot be made is left out; the object is still returned.
  cgi_set(error.get(), "code", json_integer(code));
  cgi_set(error.get(), "message", make_string(message));
  return error;
}

}  // namespace

JsonRef cgi_create_error(int code, const char *message) {
  return error_object(code, message, json_string);
}

JsonRef cgi_error_object(int code) {
  return error_object(code, cgi_error_message(code), known_string);
}

bool cgi_set(json_t *object, const char *key, json_t *value) {
  // Stealing: on failure the call has already released the value.
  return json_object_set_new_nocheck(object, key, value) == 0;
}

JsonRef cgi_new_response(const char *method_name, const qvcgi_api_version &version,
                         const char *context) {
  JsonRef envelope(json_object());
  if (!envelope) return JsonRef();
  GBuffer text = cgi_format_version(version);
  if (!text) return JsonRef();
  bool added = cgi_set(envelope.get(), "apiVersion", known_string(text.str()));
  text = GBuffer();
  if (!added) return JsonRef();
  if (context && !cgi_set(envelope.get(), "context", known_string(context))) return JsonRef();
  if (!cgi_set(envelope.get(), "method", known_string(method_name ? method_name : "unknown")))
    return JsonRef();
  return envelope;
}

Reply cgi_answer_with(JsonRef envelope, JsonRef error) {
  if (!error || !cgi_set(envelope.get(), "error", error.release()))
    return Reply::internal_failure();
  return Reply::answer(std::move(envelope));
}

Reply cgi_answer_error(JsonRef envelope, int code) {
  return cgi_answer_with(std::move(envelope), cgi_error_object(code));
}

JsonRef cgi_refusal_envelope(const Refusal &refusal, bool *whole) {
  // The error object first, then the envelope, as for any refused request.
  JsonRef error = cgi_error_object(refusal.code);
  if (!error) return JsonRef();
  *whole = json_object_size(error.get()) == 2;
  JsonRef envelope = cgi_new_response(nullptr, refusal.version, nullptr);
  if (!envelope) return JsonRef();
  Reply reply = cgi_answer_with(std::move(envelope), std::move(error));
  return reply.take();
}

JsonRef Reply::take() {
  if (!refused_) return std::move(envelope_);
  bool whole;
  return cgi_refusal_envelope(refusal_, &whole);
}

}  // namespace qvcgi
