// Writing the answer: the JSON answer under the 200 header, or the bare 500.
#include <stdio.h>
#include <string.h>

#include "internal.h"

namespace qvcgi {
namespace {

// Text from json_dumps, released with whatever allocator Jansson was given.
class DumpedText {
 public:
  explicit DumpedText(char *text) : text_(text) {}
  DumpedText(const DumpedText &) = delete;
  DumpedText &operator=(const DumpedText &) = delete;
  ~DumpedText() { reset(); }
  const char *get() const { return text_; }
  void reset() {
    if (!text_) return;
    json_free_t release;
    json_get_alloc_funcs(nullptr, &release);
    release(text_);
    text_ = nullptr;
  }

 private:
  char *text_;
};

constexpr char kHeader[] = "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr char kTrailer[] = "\r\n";
constexpr char kBare500[] = "Status: 500 Internal Server Error\r\n\r\n";

// Hands the whole text to standard output; false when any of it was refused.
int put(const char *text, size_t length) {
  bool written = fwrite(text, 1, length, stdout) == length;
  bool flushed = fflush(stdout) == 0;
  return written && flushed ? 0 : 1;
}

}  // namespace

int cgi_write_response(JsonRef root) {
  DumpedText json(json_dumps(root.get(), JSON_PRESERVE_ORDER));
  if (!json.get()) return 1;

  size_t json_length = strlen(json.get());
  size_t length = sizeof kHeader - 1 + json_length + sizeof kTrailer - 1;
  GBuffer answer(g_try_malloc(length + 1));
  if (answer) {
    char *p = answer.str();
    memcpy(p, kHeader, sizeof kHeader - 1);
    memcpy(p + sizeof kHeader - 1, json.get(), json_length);
    memcpy(p + sizeof kHeader - 1 + json_length, kTrailer, sizeof kTrailer);
  }
  json.reset();
  root.reset();
  if (!answer) return 1;
  return put(answer.str(), length);
}

int cgi_write_internal_error() {
  return put(kBare500, sizeof kBare500 - 1);
}

}  // namespace qvcgi
