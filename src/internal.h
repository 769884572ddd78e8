/* SPDX-License-Identifier: MIT */
// What the library's files share, under the file that owns each name.
// Everything here has hidden visibility; the three exported names live in
// api.cc.
#ifndef QVCGI_SRC_INTERNAL_H
#define QVCGI_SRC_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <utility>

#include <glib.h>
#include <jansson.h>

#include "errors.h"
#include "qvcgi/qvcgi.h"

namespace qvcgi {

// ---- holders that every file uses ----

// Owns one reference to a JSON value (or nothing).
class JsonRef {
 public:
  JsonRef() = default;
  explicit JsonRef(json_t *value) : value_(value) {}
  JsonRef(const JsonRef &) = delete;
  JsonRef &operator=(const JsonRef &) = delete;
  JsonRef(JsonRef &&other) : value_(other.release()) {}
  JsonRef &operator=(JsonRef &&other) {
    reset(other.release());
    return *this;
  }
  ~JsonRef() { reset(); }

  json_t *get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // Gives the reference away, e.g. to a stealing setter.
  json_t *release() {
    json_t *v = value_;
    value_ = nullptr;
    return v;
  }
  void reset(json_t *value = nullptr) {
    json_t *old = value_;
    value_ = value;
    json_decref(old);
  }

 private:
  json_t *value_ = nullptr;
};

// Owns a block from GLib's allocator.
class GBuffer {
 public:
  GBuffer() = default;
  explicit GBuffer(void *p) : p_(p) {}
  GBuffer(const GBuffer &) = delete;
  GBuffer &operator=(const GBuffer &) = delete;
  GBuffer(GBuffer &&other) : p_(other.p_) { other.p_ = nullptr; }
  GBuffer &operator=(GBuffer &&other) {
    g_free(p_);
    p_ = other.p_;
    other.p_ = nullptr;
    return *this;
  }
  ~GBuffer() { g_free(p_); }

  explicit operator bool() const { return p_ != nullptr; }
  char *str() const { return static_cast<char *>(p_); }
  template <typename T>
  T *as() const {
    return static_cast<T *>(p_);
  }

 private:
  void *p_ = nullptr;
};

// A request object refused by its checks that named neither a method nor a
// context (any element that is no object, too): its envelope holds nothing
// but the version and the error, so it need not be built for every element
// of a batch.
struct Refusal {
  qvcgi_api_version version;
  int code;
};

// The answer to a request object (its envelope, or a refusal whose envelope
// is built when it is needed), or the internal failure that turns the whole
// HTTP answer into the bare 500 status.
class [[nodiscard]] Reply {
 public:
  static Reply internal_failure() { return Reply(); }
  static Reply answer(JsonRef e) { return Reply(std::move(e)); }
  static Reply refusal(const Refusal &r) {
    Reply reply;
    reply.refused_ = true;
    reply.refusal_ = r;
    return reply;
  }

  bool failed() const { return !envelope_ && !refused_; }
  const Refusal *refused() const { return refused_ ? &refusal_ : nullptr; }
  // The envelope; a refusal's is built now. Null: an internal failure.
  JsonRef take();

 private:
  Reply() = default;
  explicit Reply(JsonRef e) : envelope_(std::move(e)) {}
  JsonRef envelope_;
  bool refused_ = false;
  Refusal refusal_{};
};

// The first argument of every log message. Each format starts with a %s for
// a prefix, so that the message texts stay the same for whoever matches them
// in the log whether a prefix is in use or not; the library uses none, since
// the system log already names the program and its process.
constexpr char kLogPrefix[] = "";

// ---- response.cc: error objects and envelopes ----

// A new error object, or null; a member that cannot be made is left out.
JsonRef cgi_create_error(int code, const char *message);

// An error object for one of the library's own codes, or null.
JsonRef cgi_error_object(int code);

// A complete envelope, or null. method_name and context may be null; they
// are strings from the parsed request, which the parser has checked.
JsonRef cgi_new_response(const char *method_name, const qvcgi_api_version &version,
                         const char *context);

// Adds `error` (null when it could not be made) as the envelope's "error"
// member: the one way an error reaches an envelope.
Reply cgi_answer_with(JsonRef envelope, JsonRef error);

// The same with the library's own error object for `code`.
Reply cgi_answer_error(JsonRef envelope, int code);

// The envelope of a refusal, or null. *whole is false when its error object
// lost a member for want of memory: then it answers this element alone.
JsonRef cgi_refusal_envelope(const Refusal &refusal, bool *whole);

// Adds a value to an object; the value is consumed whether or not it was added.
bool cgi_set(json_t *object, const char *key, json_t *value);

// ---- version.cc: version text, the latest version, negotiation ----

// "%u.%u" of a version in a new GLib string, or null when memory runs out.
GBuffer cgi_format_version(const qvcgi_api_version &version);

// The version with the greatest major; the earliest among equals.
const qvcgi_api_version &cgi_latest_version(const qvcgi_api_version *const *versions);

// Parses "apiVersion" the way sscanf("%5u.%5u") does; false if no major.
bool cgi_parse_version(const char *text, qvcgi_api_version *out);

struct Negotiation {
  qvcgi_api_version version;  // what the answer names; its major serves it
  bool supported;
};
Negotiation cgi_negotiate_version(uint32_t major, const qvcgi_api_version *const *versions,
                                  const qvcgi_api_version &latest);

// ---- access.cc: the caller's access level ----

// The caller's access level for one call of the entry: looked up at the
// first request object that needs it and again only when the effective user
// has changed since (a handler may switch it). Nothing outlives the call.
class CallerLevel {
 public:
  uint32_t get();

 private:
  bool known_ = false;
  uid_t euid_ = 0;
  uint32_t level_ = 0;
};

// ---- driver.cc: one HTTP request, alone or as a batch ----

class RefusalLog;  // refusals.h

// What every request object of one call is answered against.
struct CallContext {
  const qvcgi_api_version *const *versions;
  const qvcgi_method *const *methods;
  const qvcgi_api_version &latest;
  CallerLevel *caller;
  RefusalLog *refusals;
};

// The entry's result: what was written and whether it reached standard output.
int cgi_handle_request(const qvcgi_api_version *const *versions,
                       const qvcgi_method *const *methods);

// ---- descriptors.cc: the standard descriptors ----

// Gives each of the descriptors 0, 1 and 2 that is closed /dev/null, so
// that nothing opened later (the system log's socket) can take its place.
// Standard output gets it read-only: the answer then cannot be written at
// all. False when standard output was closed and the answer must not be
// written (it is then neither usable nor guarded).
bool cgi_claim_standard_descriptors();

// ---- origin.cc: cross-site requests ----

// False for a request a browser sent on behalf of another site: by its
// Sec-Fetch-Site, or else by an Origin that is not the Host it was sent to.
bool cgi_same_origin_request();

// ---- content.cc: the body ----

// The POST body followed by a NUL byte, or null when it cannot be had.
GBuffer cgi_get_content();

// Reads what CONTENT_LENGTH announces (up to the end of standard input) and
// drops it. A server that writes the body to the program while it runs
// (fcgiwrap) answers 502 when the program ends without taking all of it;
// an answer given before the body was read is then lost.
void cgi_discard_content();

// ---- output.cc: the answer's text and writing it ----

// The JSON text of an answer, complete before anything is written: a list
// of blocks from the try-allocator, small enough to come from the memory
// that released request elements leave behind (one growing block could not
// reuse it). Once an append fails the text is lost for good.
class AnswerText {
 public:
  AnswerText() = default;
  AnswerText(const AnswerText &) = delete;
  AnswerText &operator=(const AnswerText &) = delete;
  ~AnswerText();

  bool append(const char *bytes, size_t length);
  // Serializes value as json_dumps(value, JSON_PRESERVE_ORDER) would.
  bool append_json(const json_t *value);
  // The same, through a buffer on the stack when the text fits it (else
  // through the blocks, as append_json()): for values that are mostly small.
  bool append_json_small(const json_t *value);
  // Nothing to write: lost, or never begun.
  bool unusable() const { return failed_ || !head_; }
  // Hands the blocks to put(bytes, length) in order; false at the first
  // one it refuses.
  bool each_block(bool (*put)(const char *, size_t)) const;

 private:
  struct Block;
  bool grow();
  Block *head_ = nullptr;
  Block *tail_ = nullptr;
  bool failed_ = false;
};

// Standard output, unless it was closed when the entry was called: then the
// answer goes nowhere.
struct Output {
  bool usable;
};

// Serializes root under the 200 header and writes it: the entry's result.
int cgi_write_response(const Output &out, JsonRef root);

// Writes the bare 500 status: the entry's result.
int cgi_write_internal_error(const Output &out);

// The answer to a batch, one envelope after the other, as json_dumps() makes
// it of the whole array: begin(), element() for each, end().
class BatchWriter {
 public:
  enum class Added { kAdded, kInternalFailure, kTextLost };

  // False when the text cannot be made: nothing can then be written.
  bool begin();
  // Appends the text of one element's answer.
  Added element(Reply reply);
  // Writes the whole answer: the entry's result.
  int end(const Output &out);

 private:
  // The text of a refusal answered earlier in the batch.
  struct Known {
    Refusal refusal;
    size_t length;  // 0: nothing known
    char text[256];
  };
  Added refusal(const Refusal &r);
  Added append(const char *bytes, size_t length);
  Added append_json(const json_t *envelope);

  AnswerText text_;
  bool first_ = true;
  Known known_[4] = {};
  size_t next_known_ = 0;
};

// ---- request.cc: checks and version negotiation ----

// Answers one request object (borrowed; any JSON value).
Reply cgi_process_request(const json_t *item, const CallContext &call);

// ---- dispatch.cc: method dispatch ----

// Completes an envelope for a request that passed its checks.
Reply cgi_dispatch_method(JsonRef envelope, const char *name, uint32_t major, json_t *params,
                          const CallContext &call);

// ---- listing.cc: the built-in listing ----

// The built-in answer of "getSupportedVersions".
Reply cgi_get_supported_versions(JsonRef envelope, const qvcgi_api_version *const *versions);

}  // namespace qvcgi

#endif  // QVCGI_SRC_INTERNAL_H
