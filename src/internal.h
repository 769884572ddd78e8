// What the library's files share. Everything here has hidden visibility; the
// three exported names live in api.cc.
#ifndef QVCGI_SRC_INTERNAL_H
#define QVCGI_SRC_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <utility>

#include <glib.h>
#include <jansson.h>

#include "qvcgi/qvcgi.h"

namespace qvcgi {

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

// The answer to a request object (its envelope) or to a batch (the array of
// envelopes), or the internal failure that turns the whole HTTP answer into
// the bare 500 status.
class [[nodiscard]] Reply {
 public:
  static Reply internal_failure() { return Reply(); }
  static Reply answer(JsonRef e) { return Reply(std::move(e)); }

  bool failed() const { return !envelope_; }
  JsonRef take() { return std::move(envelope_); }

 private:
  Reply() = default;
  explicit Reply(JsonRef e) : envelope_(std::move(e)) {}
  JsonRef envelope_;
};

// Error codes the library raises itself.
enum ErrorCode : int {
  kOutOfMemory = 2000,
  kAccessForbidden = 2001,
  kHttpMethod = 2002,
  kVersionUnsupported = 2003,
  kMethodUnsupported = 2004,
  kInvalidJson = 4000,
  kParamNotFound = 4001,
  kParamWrongType = 4002,
  kInternal = 8000,
};

// The message the library sends with one of its own codes.
const char *cgi_error_message(int code);

// An error object for one of the library's own codes, or null.
JsonRef cgi_error_object(int code);

// "%u.%u" of a version in a new GLib string, or null when memory runs out.
GBuffer cgi_format_version(const qvcgi_api_version &version);

// A complete envelope, or null. method_name and context may be null.
JsonRef cgi_new_response(const char *method_name, const qvcgi_api_version &version,
                         const char *context);

// The entry's result: what was written and whether it reached standard output.
int cgi_handle_request(const qvcgi_api_version *const *versions,
                       const qvcgi_method *const *methods);

// The version with the greatest major; the earliest among equals.
const qvcgi_api_version &cgi_latest_version(const qvcgi_api_version *const *versions);

// Serializes root under the 200 header and writes it: the entry's result.
int cgi_write_response(JsonRef root);

// Writes the bare 500 status: the entry's result.
int cgi_write_internal_error();

// The POST body followed by a NUL byte, or null when it cannot be had.
GBuffer cgi_get_content();

// Answers one request object (borrowed; any JSON value).
Reply cgi_process_request(const json_t *item, const qvcgi_api_version *const *versions,
                          const qvcgi_method *const *methods, const qvcgi_api_version &latest);

// Parses "apiVersion" the way sscanf("%5u.%5u") does; false if no major.
bool cgi_parse_version(const char *text, qvcgi_api_version *out);

struct Negotiation {
  qvcgi_api_version version;  // what the answer names
  uint32_t major;             // what the request is served in
  bool supported;
};
Negotiation cgi_negotiate_version(uint32_t major, const qvcgi_api_version *const *versions,
                                  const qvcgi_api_version &latest);

// The caller's access level, from the user and group databases.
uint32_t cgi_get_access_level();

// Completes an envelope for a request that passed its checks.
Reply cgi_dispatch_method(JsonRef envelope, const char *name, uint32_t major, json_t *params,
                          const qvcgi_method *const *methods,
                          const qvcgi_api_version *const *versions);

// The built-in answer of "getSupportedVersions".
Reply cgi_get_supported_versions(JsonRef envelope, const qvcgi_api_version *const *versions);

// Adds `code` as the envelope's "error" member.
Reply cgi_answer_error(JsonRef envelope, int code);

// Adds a value to an object; the value is consumed whether or not it was added.
bool cgi_set(json_t *object, const char *key, json_t *value);

}  // namespace qvcgi

#endif  // QVCGI_SRC_INTERNAL_H
