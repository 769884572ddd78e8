// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes through the real entry, in-process. The
// first bytes choose the CGI environment, the application's tables and the
// caller (fuzz_app.h), an optional section the variables of the cross-site
// check (environment.h); the rest is the body on standard input. Every answer
// is checked: one of the library's three answers, of the shape the request
// calls for, the cross-site decision the model makes, and no JSON value left
// alive once the entry has returned.
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "environment.h"
#include "fuzz_app.h"
#include "interpose.h"
#include "qvlog/qvlog.h"

namespace {

// Whether the library said it refused the request as cross-site.
bool refused_logged = false;
void quiet(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  if (message && strcmp(message, "cross-site request refused") == 0) refused_logged = true;
}

[[noreturn]] void finding(const char *what, const std::string &answer) {
  fprintf(stderr, "finding: %s\nanswer: %s\n", what, answer.c_str());
  abort();
}
void require(bool ok, const char *what, const std::string &answer) {
  if (!ok) finding(what, answer);
}

constexpr char kHeader[] = "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr char kBare500[] = "Status: 500 Internal Server Error\r\n\r\n";

std::string version_text(const qvcgi_api_version &v) {
  char text[32];
  snprintf(text, sizeof text, "%u.%u", v.major, v.minor);
  return text;
}

const qvcgi_api_version &latest(const qvcgi_api_version *const *versions) {
  const qvcgi_api_version *best = versions[0];
  for (const qvcgi_api_version *const *v = versions; *v; ++v)
    if ((*v)->major > best->major) best = *v;
  return *best;
}

class Checker {
 public:
  Checker(const qvcgi_fuzz::Setup &setup, const std::string &answer)
      : setup_(setup), answer_(answer) {}

  void envelope(json_t *e) const {
    require(json_is_object(e), "an envelope that is not an object", answer_);
    const char *key;
    json_t *value;
    json_object_foreach(e, key, value) {
      bool known = !strcmp(key, "apiVersion") || !strcmp(key, "context") ||
                   !strcmp(key, "method") || !strcmp(key, "data") || !strcmp(key, "error");
      require(known, "an unknown envelope member", answer_);
    }
    json_t *version = json_object_get(e, "apiVersion");
    require(json_is_string(version), "no apiVersion text", answer_);
    bool registered = false;
    for (const qvcgi_api_version *const *v = setup_.versions; *v; ++v)
      registered = registered || version_text(**v) == json_string_value(version);
    require(registered, "an apiVersion that is not registered", answer_);
    require(json_is_string(json_object_get(e, "method")), "no method text", answer_);
    json_t *context = json_object_get(e, "context");
    require(!context || json_is_string(context), "a context that is not a string", answer_);
    bool data = json_object_get(e, "data"), error = json_object_get(e, "error");
    require(data != error, "not exactly one of data and error", answer_);
  }

  void transport_error(json_t *root, int code) const {
    envelope(root);
    require(version_text(latest(setup_.versions)) ==
                json_string_value(json_object_get(root, "apiVersion")),
            "a transport error not in the latest version", answer_);
    require(!strcmp(json_string_value(json_object_get(root, "method")), "unknown"),
            "a transport error naming a method", answer_);
    require(!json_object_get(root, "context"), "a transport error with a context", answer_);
    json_t *error = json_object_get(root, "error");
    require(json_integer_value(json_object_get(error, "code")) == code, "the wrong transport error",
            answer_);
  }

 private:
  const qvcgi_fuzz::Setup &setup_;
  const std::string &answer_;
};

// The answer to the request as the body and the setup make it.
void check(const qvcgi_fuzz::Setup &setup, const std::string &body, int result,
           const std::string &answer) {
  if (result == 1) return require(answer.empty(), "result 1 after writing", answer);
  require(result == 0, "a result other than 0 and 1", answer);

  // What the library parses, if it gets that far.
  json_error_t error;
  json_t *request = nullptr;
  if (!setup.transport_error)
    request = json_loads(std::string(body, 0, setup.parsed_length).c_str(), 0, &error);
  if (answer == kBare500) {
    json_decref(request);
    require(request, "the bare 500 without a request to answer", answer);
    return;
  }

  size_t header = sizeof kHeader - 1;
  require(answer.size() >= header + 2 && answer.compare(0, header, kHeader) == 0 &&
              answer.compare(answer.size() - 2, 2, "\r\n") == 0,
          "neither the 200 answer nor the bare 500", answer);
  json_t *root = json_loadb(answer.data() + header, answer.size() - header - 2, 0, &error);
  require(root, "an answer that is not JSON", answer);

  Checker checker(setup, answer);
  if (setup.transport_error) {
    checker.transport_error(root, setup.transport_error);
  } else if (!request) {
    checker.transport_error(root, 4000);
  } else if (json_is_array(request)) {
    require(json_is_array(root) && json_array_size(root) == json_array_size(request),
            "not one envelope per batch element", answer);
    for (size_t i = 0; i < json_array_size(root); ++i) checker.envelope(json_array_get(root, i));
  } else {
    checker.envelope(root);
  }
  json_decref(root);
  json_decref(request);
}

}  // namespace

// The library logs through GLib after calling this; a fuzzer run would
// otherwise print a line for nearly every input (or fill the system log).
extern "C" void qv_log_syslog(void) {
  g_log_set_default_handler(quiet, nullptr);
}

// A body length no allocator can meet must come back as null (error 8000),
// which is what the library relies on, not end the run.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}

// The same answer without a sanitizer warning for every such input: sizes
// beyond what AddressSanitizer would ever hand out (2^40) get null here. The
// limit is 64-bit: a 32-bit gsize cannot hold it (nor reach it).
extern "C" gpointer g_try_malloc(gsize size) {
  static gpointer (*real)(gsize);
  if (!real) interpose_next(&real, sizeof real, "g_try_malloc");
  return guint64{size} > (guint64{1} << 40) ? nullptr : real(size);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_log_set_default_handler(quiet, nullptr);
  json_set_alloc_funcs(interpose_counting_malloc, interpose_counting_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t skip = size < qvcgi_fuzz::kSelectors ? size : qvcgi_fuzz::kSelectors;
  std::string body(reinterpret_cast<const char *>(data) + skip, size - skip);
  const qvcgi_fuzz::Environment env = qvcgi_fuzz::take_environment(&body);
  qvcgi_fuzz::Setup setup = qvcgi_fuzz::choose_setup(data, skip, body.size());
  // Refused after the method is checked and before the body is read.
  const bool post = setup.transport_error != 2002;
  const bool cross_site = post && qvcgi_fuzz::cross_site_refused(env);
  if (cross_site) setup.transport_error = 2001;
  qvcgi_fuzz::apply(env);

  if (setup.request_method)
    setenv("REQUEST_METHOD", setup.request_method, 1);
  else
    unsetenv("REQUEST_METHOD");
  if (setup.content_length)
    setenv("CONTENT_LENGTH", setup.content_length, 1);
  else
    unsetenv("CONTENT_LENGTH");

  // Standard input and output as the library uses them, in memory.
  FILE *in = body.empty() ? fopen("/dev/null", "r") : fmemopen(body.data(), body.size(), "r");
  char *written = nullptr;
  size_t written_size = 0;
  FILE *out = open_memstream(&written, &written_size);
  if (!in || !out) abort();
  FILE *saved_in = stdin, *saved_out = stdout;
  stdin = in;
  stdout = out;
  refused_logged = false;
  int result = qvcgi_handle_request(setup.versions, setup.methods);
  stdin = saved_in;
  stdout = saved_out;
  fclose(in);
  fclose(out);
  std::string answer(written, written_size);
  free(written);

  if (interpose_json_alive != 0) finding("JSON values alive after the entry returned", answer);
  if (post && refused_logged != cross_site)
    finding(cross_site ? "a cross-site request served (the model refuses it)"
                       : "a request refused as cross-site (the model serves it)",
            answer);
  check(setup, body, result, answer);
  return 0;
}
