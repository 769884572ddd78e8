// SPDX-License-Identifier: MIT
// The library's C boundary: the three exported names, each handing over to
// the core.
#include "internal.h"

namespace {

constexpr qvcgi_error_entry predefined(int code) {
  return {code, qvcgi::cgi_error_message(code)};
}

}  // namespace

extern "C" {

// In the order of the QVCGI_ERR_* positions.
const qvcgi_error_entry QVCGI_PREDEF_ERR_MSG[QVCGI_PREDEF_ERR_COUNT] = {
    predefined(qvcgi::kInvalidParamValue), predefined(qvcgi::kOutOfMemory),
    predefined(qvcgi::kParamNotFound),     predefined(qvcgi::kParamWrongType),
    predefined(qvcgi::kInternal),          predefined(qvcgi::kGeneric),
};

int qvcgi_handle_request(const qvcgi_api_version *const *versions,
                         const qvcgi_method *const *methods) {
  return qvcgi::cgi_handle_request(versions, methods);
}

json_t *qvcgi_create_error(int code, const char *message) {
  return qvcgi::cgi_create_error(code, message).release();
}

}  // extern "C"
