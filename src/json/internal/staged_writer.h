// A staging buffer in front of a Writer, for the many small pieces of JSON texts and tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include "base/writer.h"
#include "json/internal/copy.h"
#include "json/value.h"

namespace tovra::json::internal {

// A JSON text or a table is millions of pieces of a few bytes; each Writer::write is a call.
// This collects them with inline copies and hands the Writer whole 64 KiB blocks, which a Writer
// on a file descriptor sends without copying them again. Everything is handed over by flush()
// or the destructor.
class StagedWriter {
 public:
  explicit StagedWriter(Writer& out) : out_(out), unwinding_at_start_(std::uncaught_exceptions()) {}
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;
  // What is staged is dropped, not handed over, when an exception ends the writing: the text
  // is incomplete.
  ~StagedWriter() {
    if (std::uncaught_exceptions() == unwinding_at_start_) flush();
  }

  void put(char c) {
    if (used_ == kSize) hand_over();
    buffer_[used_++] = c;
  }

  void write(std::string_view piece) {
    size_t size = piece.size();
    if (size <= kSize - used_) {
      copy_exact(buffer_ + used_, piece.data(), size);
      used_ += size;
      return;
    }
    write_long(piece);
  }

  void flush() {
    if (used_ != 0) hand_over();
  }

  static constexpr size_t kSize = size_t{1} << 16;

  // Direct room for up to `count` bytes (at most kSize) at the end of the staged text; commit()
  // then counts what was really written there.
  char* room(size_t count) {
    if (kSize - used_ < count) hand_over();
    return buffer_ + used_;
  }
  void commit(char* end) { used_ = static_cast<size_t>(end - buffer_); }

 private:
  void hand_over() {
    out_.write(std::string_view(buffer_, used_));
    used_ = 0;
  }

  // Fills the buffer to the brim and hands it over, so that every block but the last is whole.
  void write_long(std::string_view piece) {
    while (!piece.empty()) {
      size_t space = kSize - used_;
      size_t part = piece.size() < space ? piece.size() : space;
      std::memcpy(buffer_ + used_, piece.data(), part);
      used_ += part;
      piece.remove_prefix(part);
      if (used_ == kSize) hand_over();
    }
  }

  Writer& out_;
  int unwinding_at_start_;
  size_t used_ = 0;
  char buffer_[kSize];
};

// Bytes that the raw writers of JSON and tables may store past what they count as written:
// they copy in whole 16-byte blocks. Room they ask of a StagedWriter includes them.
constexpr size_t kSlack = 16;

// Copies `size` bytes to `to` in whole 16-byte blocks (the last one overlapping when `size` is
// not a multiple of 16); blocks never read past `from + size`. Shorter copies use overlapping
// words. Returns `to + size`; up to kSlack bytes after it may be overwritten.
inline char* copy_blocks(char* to, const char* from, size_t size) {
  if (size >= 16) {
    size_t at = 0;
    for (; at + 16 <= size; at += 16) std::memcpy(to + at, from + at, 16);
    if (at < size) std::memcpy(to + size - 16, from + size - 16, 16);
  } else {
    copy_exact(to, from, size);
  }
  return to + size;
}

// The writers of write.h on a staging buffer, for callers that write many values in a row.
void write_compact(Value value, StagedWriter& out);
void write_pretty(Value value, StagedWriter& out);

// The bytes of the compact text of `value`, counted without writing it (compact_length() counts
// its characters too).
size_t compact_bytes(Value value);

}  // namespace tovra::json::internal
