// A staging buffer in front of a Writer, for the many small pieces of JSON texts and tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/writer.h"
#include "json/internal/copy.h"
#include "json/value.h"

namespace tovra::json::internal {

// A JSON text or a table is millions of pieces of a few bytes; each Writer::write is a call.
// This lays them down with inline copies straight into the Writer's own buffer, whose free end
// it borrows (Writer::room), and commits them to the Writer block by block: the bytes are
// copied once, from the tree to the buffer that is sent, whatever the stream (a pipe's larger
// buffer included). Everything is committed by flush() or the destructor. While it lives,
// nothing else may write to its Writer.
class StagedWriter {
 public:
  explicit StagedWriter(Writer& out) : out_(out) {}
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;
  ~StagedWriter() { flush(); }

  void put(char c) {
    if (next_ == end_) hand_over(1);
    *next_++ = c;
  }

  void write(std::string_view piece) {
    size_t size = piece.size();
    if (size <= static_cast<size_t>(end_ - next_)) {
      copy_exact(next_, piece.data(), size);
      next_ += size;
      return;
    }
    write_long(piece);
  }

  // Commits what is staged to the Writer, which sends it when it sees fit (Writer::flush).
  void flush() {
    out_.commit(static_cast<size_t>(next_ - begin_));
    begin_ = next_;
  }

  // The most room() may be asked for.
  static constexpr size_t kSize = size_t{1} << 16;

  // Direct room for up to `count` bytes (at most kSize) at the end of the staged text; commit()
  // then counts what was really written there.
  char* room(size_t count) {
    if (static_cast<size_t>(end_ - next_) < count) hand_over(count);
    return next_;
  }
  void commit(char* end) { next_ = end; }

 private:
  // Commits what is staged, and borrows at least `count` bytes of the Writer's buffer again.
  void hand_over(size_t count) {
    flush();
    std::span<char> room = out_.room(count);
    begin_ = next_ = room.data();
    end_ = room.data() + room.size();
  }

  // Fills the room to its end and hands it over until the piece is written; a piece larger than
  // a block goes to the Writer whole, which sends it without copying.
  void write_long(std::string_view piece) {
    if (piece.size() >= kSize) {
      flush();
      out_.write(piece);
      begin_ = next_ = end_ = nullptr;  // the Writer's buffer may have moved
      return;
    }
    while (!piece.empty()) {
      if (next_ == end_) hand_over(1);
      size_t space = static_cast<size_t>(end_ - next_);
      size_t part = piece.size() < space ? piece.size() : space;
      std::memcpy(next_, piece.data(), part);
      next_ += part;
      piece.remove_prefix(part);
    }
  }

  Writer& out_;
  // The borrowed room: staged bytes from begin_ to next_, free ones from next_ to end_.
  char* begin_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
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

// The compact text of `value` written at `to`, which has room for compact_bytes(value) + kSlack
// bytes (the kSlack after the text may be overwritten); returns its end. For a container inside
// a table's row, whose room the row has already taken. `ascii` says that the text is known to
// be ASCII only (every string and key flagged so by the decoder): its characters are then its
// bytes, and need no count.
struct RawText {
  char* end;
  bool ascii;
};
RawText compact_to_raw(Value value, char* to);

}  // namespace tovra::json::internal
