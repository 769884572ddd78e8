// Request checks and version negotiation: the first half of answering one
// request object.
#include "internal.h"

namespace qvcgi {
namespace {

constexpr char kSupportedVersions[] = "getSupportedVersions";

// The members of one request as the checks leave them. Only the first error
// raised counts; later rules still run for the version and the context.
struct Checked {
  const char *method_name = nullptr;
  qvcgi_api_version version;
  uint32_t major;
  const char *context = nullptr;
  json_t *params = nullptr;
  int error = 0;

  void raise(int code) {
    if (!error) error = code;
  }
};

void check_method(const json_t *item, Checked *req) {
  json_t *method = json_object_get(item, "method");
  if (!method)
    req->raise(kParamNotFound);
  else if (!json_is_string(method))
    req->raise(kParamWrongType);
  else
    req->method_name = json_string_value(method);
}

void check_context(const json_t *item, Checked *req) {
  json_t *context = json_object_get(item, "context");
  if (!context) return;
  if (json_is_string(context))
    req->context = json_string_value(context);
  else
    req->raise(kParamWrongType);
}

void check_versioned(const json_t *item, const qvcgi_api_version *const *versions,
                     const qvcgi_api_version &latest, Checked *req) {
  json_t *api_version = json_object_get(item, "apiVersion");
  qvcgi_api_version asked;
  bool parsed = false;
  if (!api_version)
    req->raise(kParamNotFound);
  else if (!json_is_string(api_version))
    req->raise(kParamWrongType);
  else if (!cgi_parse_version(json_string_value(api_version), &asked))
    req->raise(kVersionUnsupported);
  else
    parsed = true;

  Negotiation negotiated{latest, latest.major, true};
  if (parsed) {
    negotiated = cgi_negotiate_version(asked.major, versions, latest);
    req->version = negotiated.version;
    req->major = negotiated.major;
  }
  check_context(item, req);
  if (!parsed) return;

  // A params of the wrong type is reported before an unsupported version.
  json_t *params = json_object_get(item, "params");
  if (params && !json_is_object(params) && !json_is_array(params))
    req->raise(kParamWrongType);
  else
    req->params = params;
  if (!negotiated.supported) req->raise(kVersionUnsupported);
}

}  // namespace

Reply cgi_process_request(const json_t *item, const CallContext &call) {
  const qvcgi_api_version &latest = call.latest;
  // json_object_get() finds nothing in a non-object, which is what a
  // non-object element should look like here.
  Checked req;
  req.version = latest;
  req.major = latest.major;
  check_method(item, &req);
  if (g_strcmp0(req.method_name, kSupportedVersions) == 0)
    check_context(item, &req);  // no version or params for the listing
  else
    check_versioned(item, call.versions, latest, &req);

  JsonRef error;
  if (req.error) {
    error = cgi_error_object(req.error);
    if (!error) return Reply::internal_failure();
  }
  JsonRef envelope = cgi_new_response(req.method_name, req.version, req.context);
  if (!envelope) return Reply::internal_failure();
  if (req.error) {
    if (!cgi_set(envelope.get(), "error", error.release())) return Reply::internal_failure();
    return Reply::answer(std::move(envelope));
  }
  return cgi_dispatch_method(std::move(envelope), req.method_name, req.major, req.params, call);
}

}  // namespace qvcgi
