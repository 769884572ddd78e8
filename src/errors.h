/* SPDX-License-Identifier: MIT */
// Every error code the library answers with or predefines for handlers, with
// its message, and the one method name the library knows: each written here
// once. constexpr, so that the exported table of predefined errors is built
// from these rows at compile time.
#ifndef QVCGI_SRC_ERRORS_H
#define QVCGI_SRC_ERRORS_H

namespace qvcgi {

enum ErrorCode : int {
  kInvalidParamValue = 1000,
  kOutOfMemory = 2000,
  kAccessForbidden = 2001,
  kHttpMethod = 2002,
  kVersionUnsupported = 2003,
  kMethodUnsupported = 2004,
  kInvalidJson = 4000,
  kParamNotFound = 4001,
  kParamWrongType = 4002,
  kInternal = 8000,
  kGeneric = 8002,
};

struct ErrorText {
  int code;
  const char *message;
};

constexpr ErrorText kErrorTexts[] = {
    {kInvalidParamValue, "Invalid parameter value."},
    {kOutOfMemory, "Failed to allocate memory."},
    {kAccessForbidden, "Access forbidden."},
    {kHttpMethod, "HTTP request type not supported. Only POST supported."},
    {kVersionUnsupported, "The requested API version is not supported."},
    {kMethodUnsupported, "Method not supported."},
    {kInvalidJson, "The provided JSON input was invalid."},
    {kParamNotFound, "Mandatory input parameter was not found in the input."},
    {kParamWrongType, "The type of a provided JSON parameter was incorrect."},
    {kInternal, "Internal error, could not complete request."},
    {kGeneric, "Generic error."},
};

// The message of one of the codes above, or null.
constexpr const char *cgi_error_message(int code) {
  for (const ErrorText &row : kErrorTexts)
    if (row.code == code) return row.message;
  return nullptr;
}

// The method the library answers itself when the application registers it
// without a handler.
constexpr char kSupportedVersions[] = "getSupportedVersions";

}  // namespace qvcgi

#endif  // QVCGI_SRC_ERRORS_H
