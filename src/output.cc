// Writing the answer: the JSON answer under the 200 header, or the bare 500.
#include <stdio.h>
#include <string.h>

#include "internal.h"

namespace qvcgi {
namespace {

constexpr char kHeader[] = "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr char kTrailer[] = "\r\n";
constexpr char kBare500[] = "Status: 500 Internal Server Error\r\n\r\n";

// Small answers fit the first block; larger ones double it, so a text of n
// bytes costs O(n) copying at most.
constexpr size_t kFirstBlock = 16 * 1024;

int append_to_text(const char *bytes, size_t length, void *text) {
  return static_cast<AnswerText *>(text)->append(bytes, length) ? 0 : -1;
}

bool put(const char *bytes, size_t length) {
  return fwrite(bytes, 1, length, stdout) == length;
}

// Hands the pieces to standard output, each checked, then flushes; 1 when
// any of it was refused.
int put_answer(const Output &out, const char *text, size_t length) {
  if (!out.usable) return 1;
  bool written =
      put(kHeader, sizeof kHeader - 1) && put(text, length) && put(kTrailer, sizeof kTrailer - 1);
  bool flushed = fflush(stdout) == 0;
  return written && flushed ? 0 : 1;
}

int write_text(const Output &out, const AnswerText &text) {
  if (text.failed() || !text.data()) return 1;
  return put_answer(out, text.data(), text.size());
}

}  // namespace

bool AnswerText::append(const char *bytes, size_t length) {
  if (failed_) return false;
  if (length > capacity_ - size_) {
    size_t wanted = capacity_ ? capacity_ : kFirstBlock;
    while (wanted - size_ < length) {
      if (wanted > G_MAXSIZE / 2) {
        failed_ = true;
        return false;
      }
      wanted *= 2;
    }
    char *grown = static_cast<char *>(g_try_realloc(data_, wanted));
    if (!grown) {
      failed_ = true;
      return false;
    }
    data_ = grown;
    capacity_ = wanted;
  }
  memcpy(data_ + size_, bytes, length);
  size_ += length;
  return true;
}

bool AnswerText::append_json(const json_t *value) {
  // Jansson does not check every write of its own (an object key's), so a
  // failed append must stay failed for whatever it writes after it.
  if (json_dump_callback(value, append_to_text, this, JSON_PRESERVE_ORDER) != 0) failed_ = true;
  return !failed_;
}

int cgi_write_response(const Output &out, JsonRef root) {
  AnswerText text;
  text.append_json(root.get());
  // Only the text goes out: the envelope is not kept alive beside it.
  root.reset();
  return write_text(out, text);
}

bool BatchWriter::begin() {
  return text_.append("[", 1);
}

bool BatchWriter::element(JsonRef envelope) {
  if (!first_ && !text_.append(", ", 2)) return false;
  first_ = false;
  return text_.append_json(envelope.get());
}

int BatchWriter::end(const Output &out) {
  if (!text_.append("]", 1)) return 1;
  return write_text(out, text_);
}

int cgi_write_internal_error(const Output &out) {
  if (!out.usable) return 1;
  bool written = put(kBare500, sizeof kBare500 - 1);
  bool flushed = fflush(stdout) == 0;
  return written && flushed ? 0 : 1;
}

}  // namespace qvcgi
