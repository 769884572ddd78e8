// SPDX-License-Identifier: MIT
// Request checks and version negotiation: the first half of answering one
// request object.
#include "internal.h"

namespace qvcgi {
namespace {

// The members of one request as the checks leave them. Only the first error
// raised counts; later rules still run for the version and the context.
struct Checked {
  explicit Checked(const qvcgi_api_version &latest) : version(latest) {}

  const char *method_name = nullptr;
  qvcgi_api_version version;  // what the answer names; its major serves it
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

// Negotiates the requested version; false when there is none to negotiate
// (missing, of the wrong type, or not a version).
bool check_version(const json_t *item, const CallContext &call, Checked *req, bool *supported) {
  json_t *api_version = json_object_get(item, "apiVersion");
  qvcgi_api_version asked;
  if (!api_version) {
    req->raise(kParamNotFound);
  } else if (!json_is_string(api_version)) {
    req->raise(kParamWrongType);
  } else if (!cgi_parse_version(json_string_value(api_version), &asked)) {
    req->raise(kVersionUnsupported);
  } else {
    Negotiation negotiated = cgi_negotiate_version(asked.major, call.versions, call.latest);
    req->version = negotiated.version;
    *supported = negotiated.supported;
    return true;
  }
  return false;
}

void check_context(const json_t *item, Checked *req) {
  json_t *context = json_object_get(item, "context");
  if (!context) return;
  if (json_is_string(context))
    req->context = json_string_value(context);
  else
    req->raise(kParamWrongType);
}

void check_params(const json_t *item, Checked *req) {
  json_t *params = json_object_get(item, "params");
  if (params && !json_is_object(params) && !json_is_array(params))
    req->raise(kParamWrongType);
  else
    req->params = params;
}

}  // namespace

Reply cgi_process_request(const json_t *item, const CallContext &call) {
  // json_object_get() finds nothing in a non-object, which is what a
  // non-object element should look like here.
  Checked req(call.latest);
  check_method(item, &req);
  // The listing is served in the latest version, whatever the request asks
  // for, and takes no params.
  bool listing = g_strcmp0(req.method_name, kSupportedVersions) == 0;
  bool supported = true;
  bool versioned = !listing && check_version(item, call, &req, &supported);
  check_context(item, &req);
  if (versioned) {
    // A params of the wrong type is reported before an unsupported version.
    check_params(item, &req);
    if (!supported) req.raise(kVersionUnsupported);
  }

  if (req.error && !req.method_name && !req.context)
    return Reply::refusal({req.version, req.error});
  JsonRef error;
  if (req.error) {
    error = cgi_error_object(req.error);
    if (!error) return Reply::internal_failure();
  }
  JsonRef envelope = cgi_new_response(req.method_name, req.version, req.context);
  if (!envelope) return Reply::internal_failure();
  if (req.error) return cgi_answer_with(std::move(envelope), std::move(error));
  return cgi_dispatch_method(std::move(envelope), req.method_name, req.version.major, req.params,
                             call);
}

}  // namespace qvcgi
