// SPDX-License-Identifier: MIT
// The request driver: HTTP method, body, parse, single request or batch.
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

#include "internal.h"
#include "qvlog/qvlog.h"
#include "refusals.h"

namespace qvcgi {
namespace {

int write_reply(const Output &out, Reply reply) {
  JsonRef envelope = reply.take();
  if (!envelope) return cgi_write_internal_error(out);
  return cgi_write_response(out, std::move(envelope));
}

// An answer for a failure before any request object was read.
Reply transport_error(int code, const qvcgi_api_version &latest) {
  JsonRef envelope = cgi_new_response(nullptr, latest, nullptr);
  if (!envelope) return Reply::internal_failure();
  JsonRef error = cgi_error_object(code);
  if (!error && code != kInternal) error = cgi_error_object(kInternal);
  return cgi_answer_with(std::move(envelope), std::move(error));
}

// Each envelope goes to the answer as soon as it is complete, and each
// element is released once answered, so that a batch of many small elements
// never holds more than its request, its answer text and one envelope.
int answer_batch(JsonRef parsed, const CallContext &call, const Output &out) {
  BatchWriter answer;
  // A text that cannot grow can never be written: stop before any further
  // handler runs, as after an internal failure, but with nothing to write.
  if (!answer.begin()) return 1;
  size_t n = json_array_size(parsed.get());
  for (size_t i = 0; i < n; ++i) {
    // A failure stops the batch: later handlers are never called, and all
    // that was built goes before the bare 500 is written.
    switch (answer.element(cgi_process_request(json_array_get(parsed.get(), i), call))) {
      case BatchWriter::Added::kAdded:
        break;
      case BatchWriter::Added::kInternalFailure:
        parsed.reset();
        return cgi_write_internal_error(out);
      case BatchWriter::Added::kTextLost:
        return 1;
    }
    json_array_set_new(parsed.get(), i, json_null());
  }
  parsed.reset();
  return answer.end(out);
}

// Jansson seeds its hash function at its first object, from /dev/urandom
// (open, read, close); the same bytes from getrandom() are one call. Nothing
// happens if the program made an object before, or when the kernel has no
// bytes yet (Jansson then seeds as it would have).
void seed_json_hashes() {
  uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) seed = 0;
  json_object_seed(seed);
}

}  // namespace

int cgi_handle_request(const qvcgi_api_version *const *versions,
                       const qvcgi_method *const *methods) {
  // Before anything can open a descriptor.
  const Output out{cgi_claim_standard_descriptors()};
  const qvcgi_api_version &latest = cgi_latest_version(versions);
  qv_log_syslog();

  // Refused without a look at the body, which is still taken from the
  // server so that the answer reaches the client.
  if (g_strcmp0(getenv("REQUEST_METHOD"), "POST") != 0) {
    cgi_discard_content();
    return write_reply(out, transport_error(kHttpMethod, latest));
  }
  if (!cgi_same_origin_request()) {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%scross-site request refused", kLogPrefix);
    cgi_discard_content();
    return write_reply(out, transport_error(kAccessForbidden, latest));
  }

  seed_json_hashes();
  JsonRef parsed;
  json_error_t error;
  {
    GBuffer body = cgi_get_content();
    if (!body) return write_reply(out, transport_error(kInternal, latest));
    parsed.reset(json_loads(body.str(), 0, &error));
  }
  if (!parsed) {
    // Jansson names every fault of the text and every limit it meets; a
    // parse that fails without a word ran out of memory. That is the
    // endpoint's failure, not the request's: the bare 500, not 4000.
    if (error.text[0] == '\0') {
      g_log(nullptr, G_LOG_LEVEL_WARNING, "%sout of memory parsing the request", kLogPrefix);
      return cgi_write_internal_error(out);
    }
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%sFailed to parse json string: %s", kLogPrefix,
          error.text);
    return write_reply(out, transport_error(kInvalidJson, latest));
  }

  CallerLevel caller;
  RefusalLog refusals;
  const CallContext call{versions, methods, latest, &caller, &refusals};
  if (json_is_array(parsed.get())) return answer_batch(std::move(parsed), call, out);
  Reply reply = cgi_process_request(parsed.get(), call);
  // Released before the answer is written: the request and the answer text
  // are never in memory together, and writing (which may block on a slow
  // reader, or end the process on a broken pipe) holds nothing else.
  parsed.reset();
  return write_reply(out, std::move(reply));
}

}  // namespace qvcgi
