// SPDX-License-Identifier: MIT
// Writing the answer: the JSON answer under the 200 header, or the bare 500.
#include <stdio.h>
#include <string.h>

#include "internal.h"

namespace qvcgi {

namespace {

constexpr char kHeader[] = "Status: 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr char kTrailer[] = "\r\n";
constexpr char kBare500[] = "Status: 500 Internal Server Error\r\n\r\n";

// A block of 16 KiB: far below malloc's mmap threshold, so that blocks come
// from the heap that a batch's released elements return to, and large
// enough that writing a large answer takes few calls.
constexpr size_t kBlockBytes = 16 * 1024 - 2 * sizeof(size_t);

// Most answers, and most elements' answers, are far smaller: dumped into a
// buffer on the stack, they reach the text (or standard output) in one copy
// instead of one call per token, and a single answer needs no block.
constexpr size_t kSmallJsonBytes = 2048;

struct Bounded {
  char *bytes;
  size_t size;
  size_t used;
  bool too_long;
};

// Stops the dump at the first write that does not fit.
int append_bounded(const char *bytes, size_t length, void *data) {
  Bounded *b = static_cast<Bounded *>(data);
  if (b->too_long || length > b->size - b->used) {
    b->too_long = true;
    return -1;
  }
  memcpy(b->bytes + b->used, bytes, length);
  b->used += length;
  return 0;
}

enum class Small { kFits, kTooLong, kFailed };

// value's text as json_dumps(value, JSON_PRESERVE_ORDER) makes it, into
// buffer if it fits; kFailed when Jansson failed (an allocation of its own).
Small dump_small(const json_t *value, char (&buffer)[kSmallJsonBytes], size_t *length) {
  Bounded b{buffer, sizeof buffer, 0, false};
  int status = json_dump_callback(value, append_bounded, &b, JSON_PRESERVE_ORDER);
  *length = b.used;
  if (b.too_long) return Small::kTooLong;
  return status == 0 ? Small::kFits : Small::kFailed;
}

int append_to_text(const char *bytes, size_t length, void *text) {
  return static_cast<AnswerText *>(text)->append(bytes, length) ? 0 : -1;
}

bool put(const char *bytes, size_t length) {
  return fwrite(bytes, 1, length, stdout) == length;
}

// Hands the header, the text and the trailer to standard output, each
// checked, then flushes; 1 when any of it was refused.
int write_text(const Output &out, const AnswerText &text) {
  if (text.unusable()) return 1;
  if (!out.usable) return 1;
  bool written = put(kHeader, sizeof kHeader - 1) && text.each_block(put) &&
                 put(kTrailer, sizeof kTrailer - 1);
  bool flushed = fflush(stdout) == 0;
  return written && flushed ? 0 : 1;
}

// The same for a text in one piece.
int write_small(const Output &out, const char *bytes, size_t length) {
  if (!out.usable) return 1;
  bool written =
      put(kHeader, sizeof kHeader - 1) && put(bytes, length) && put(kTrailer, sizeof kTrailer - 1);
  bool flushed = fflush(stdout) == 0;
  return written && flushed ? 0 : 1;
}

bool same(const Refusal &a, const Refusal &b) {
  return a.code == b.code && a.version.major == b.version.major &&
         a.version.minor == b.version.minor;
}

}  // namespace

struct AnswerText::Block {
  Block *next;
  size_t used;
  char bytes[kBlockBytes];
};

AnswerText::~AnswerText() {
  while (head_) {
    Block *next = head_->next;
    g_free(head_);
    head_ = next;
  }
}

bool AnswerText::grow() {
  Block *block = static_cast<Block *>(g_try_malloc(sizeof(Block)));
  if (!block) {
    failed_ = true;
    return false;
  }
  block->next = nullptr;
  block->used = 0;
  (tail_ ? tail_->next : head_) = block;
  tail_ = block;
  return true;
}

bool AnswerText::append(const char *bytes, size_t length) {
  if (failed_) return false;
  if (!tail_ && !grow()) return false;
  while (length > kBlockBytes - tail_->used) {
    size_t part = kBlockBytes - tail_->used;
    memcpy(tail_->bytes + tail_->used, bytes, part);
    tail_->used += part;
    bytes += part;
    length -= part;
    if (!grow()) return false;
  }
  memcpy(tail_->bytes + tail_->used, bytes, length);
  tail_->used += length;
  return true;
}

bool AnswerText::append_json(const json_t *value) {
  // Jansson does not check every write of its own (an object key's), so a
  // failed append must stay failed for whatever it writes after it.
  if (json_dump_callback(value, append_to_text, this, JSON_PRESERVE_ORDER) != 0) failed_ = true;
  return !failed_;
}

bool AnswerText::append_json_small(const json_t *value) {
  char buffer[kSmallJsonBytes];
  size_t length = 0;
  switch (dump_small(value, buffer, &length)) {
    case Small::kFits:
      return append(buffer, length);
    case Small::kTooLong:
      return append_json(value);
    case Small::kFailed:
      break;
  }
  failed_ = true;
  return false;
}

bool AnswerText::each_block(bool (*put_block)(const char *, size_t)) const {
  for (const Block *b = head_; b; b = b->next)
    if (!put_block(b->bytes, b->used)) return false;
  return true;
}

int cgi_write_response(const Output &out, JsonRef root) {
  char small[kSmallJsonBytes];
  size_t length = 0;
  Small dumped = dump_small(root.get(), small, &length);
  if (dumped != Small::kTooLong) {
    root.reset();
    // A failed dump leaves nothing to write, as a lost text does.
    return dumped == Small::kFits ? write_small(out, small, length) : 1;
  }
  AnswerText text;
  text.append_json(root.get());
  // Only the text goes out: the envelope is not kept alive beside it.
  root.reset();
  return write_text(out, text);
}

int cgi_write_internal_error(const Output &out) {
  if (!out.usable) return 1;
  bool written = put(kBare500, sizeof kBare500 - 1);
  bool flushed = fflush(stdout) == 0;
  return written && flushed ? 0 : 1;
}

bool BatchWriter::begin() {
  return text_.append("[", 1);
}

BatchWriter::Added BatchWriter::element(Reply reply) {
  if (reply.failed()) return Added::kInternalFailure;
  if (const Refusal *r = reply.refused()) return refusal(*r);
  JsonRef envelope = reply.take();
  return append_json(envelope.get());
}

// Within one batch every refusal of the same version and code has the same
// text: it is made once and copied for the others. Only a whole envelope is
// kept, so that an error object that lost a member answers its own element
// alone.
BatchWriter::Added BatchWriter::refusal(const Refusal &r) {
  for (const Known &k : known_)
    if (k.length && same(k.refusal, r)) return append(k.text, k.length);
  bool whole = false;
  JsonRef envelope = cgi_refusal_envelope(r, &whole);
  if (!envelope) return Added::kInternalFailure;
  Known &slot = known_[next_known_++ % (sizeof known_ / sizeof known_[0])];
  slot.length = 0;
  size_t length =
      whole ? json_dumpb(envelope.get(), slot.text, sizeof slot.text, JSON_PRESERVE_ORDER) : 0;
  if (length == 0 || length > sizeof slot.text) return append_json(envelope.get());
  slot.refusal = r;
  slot.length = length;
  return append(slot.text, length);
}

BatchWriter::Added BatchWriter::append(const char *bytes, size_t length) {
  bool added = (first_ || text_.append(", ", 2)) && text_.append(bytes, length);
  first_ = false;
  return added ? Added::kAdded : Added::kTextLost;
}

BatchWriter::Added BatchWriter::append_json(const json_t *envelope) {
  bool added = (first_ || text_.append(", ", 2)) && text_.append_json_small(envelope);
  first_ = false;
  return added ? Added::kAdded : Added::kTextLost;
}

int BatchWriter::end(const Output &out) {
  if (!text_.append("]", 1)) return 1;
  return write_text(out, text_);
}

}  // namespace qvcgi
