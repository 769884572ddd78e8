// The library's C boundary: the three exported names and nothing else.
#include "internal.h"

extern "C" {

const qvcgi_error_entry QVCGI_PREDEF_ERR_MSG[QVCGI_PREDEF_ERR_COUNT] = {
    {1000, "Invalid parameter value."},
    {2000, "Failed to allocate memory."},
    {4001, "Mandatory input parameter was not found in the input."},
    {4002, "The type of a provided JSON parameter was incorrect."},
    {8000, "Internal error, could not complete request."},
    {8002, "Generic error."},
};

int qvcgi_handle_request(const qvcgi_api_version *const *versions,
                         const qvcgi_method *const *methods) {
  return qvcgi::cgi_handle_request(versions, methods);
}

json_t *qvcgi_create_error(int code, const char *message) {
  if (!message) return nullptr;
  json_t *error = json_object();
  if (!error) return nullptr;
  // A member that cannot be made is left out; the object is still returned.
  qvcgi::cgi_set(error, "code", json_integer(code));
  qvcgi::cgi_set(error, "message", json_string(message));
  return error;
}

}  // extern "C"
