// The decoder's machinery: an iterative parser with an explicit stack of open containers, one
// path for every text whatever its layout. Split over decoder.cc (the parser), key_table.h
// (one copy of each key and key list), unescape.cc (strings with escapes or ill-formed UTF-8) and
// number_reading.cc (numbers).
//
// The text may come in pieces. Between any two units of the grammar (a bracket, a separator,
// a key, a scalar) the decoder's state is complete in itself, and it is only at those places
// that it changes: a unit is read whole, then acted on. When a piece ends inside a unit, the
// decoder stops before it, and the unit is read again from its start with the next piece.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/internal/arena.h"
#include "json/internal/key_table.h"
#include "json/internal/scan.h"
#include "json/internal/scratch.h"
#include "json/internal/value_bits.h"
#include "json/value.h"

namespace tovra::json::internal {

// Containers open at once; one more is refused.
constexpr size_t kMaxDepth = 127;

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The first byte in [p, end) that ends a run of plain ASCII string content: a stop byte or the
// first byte of a non-ASCII character, which the decoder validates.
inline const char* find_string_stop_or_non_ascii(const char* p, const char* end) {
  return find_string_stop<true>(p, end);
}

struct Frame {
  bool object;
  size_t start;          // first index of this container's pieces on the scratch stack
  std::string_view key;  // the key whose value is being read (objects)
  bool plain_keys;       // no key read so far needs escaping, and all are ASCII (objects)
  uint64_t keys_hash;    // KeyTable::sequence_hash() of the keys read so far (objects)
};

class Decoder {
 public:
  // Decodes into the arenas of `storage`: the tree into one, the strings into the other.
  explicit Decoder(Storage& storage) : arena_(storage.arena), strings_(storage.strings) {}

  enum class Status {
    Complete,  // one value, and the text ended
    NeedMore,  // consumed() bytes are taken; the rest must come again, followed by more text
    Failed,    // error() says why and where
  };
  // Decodes `text`, which follows the bytes consumed by the calls before; `final` when the
  // text ends with it. The views `text` offers are not kept: strings are copied.
  Status run(std::string_view text, bool final);
  size_t consumed() const { return consumed_; }
  Value root() const { return root_; }
  const DecodeError& error() const { return error_; }

 private:
  // Where the next call goes on: each is a place between two units of the grammar.
  enum class Resume {
    Value,        // before a value: at the start of the text, or after a colon
    ArrayStart,   // after "[": a value or "]"
    Element,      // after "," in a list: a value ("]" is a trailing comma)
    ObjectStart,  // after "{": a key or "}"
    Key,          // after "," in an object: a key ("}" is a trailing comma)
    Colon,        // after a key
    After,        // after a value inside a container: a separator or a closing bracket
    Done,         // after the value of the text: nothing but space may follow
  };

  // The offset in the whole text of `at`, a byte of the current piece (or its end).
  size_t position(const char* at) const { return offset_ + static_cast<size_t>(at - begin_); }
  // Errors count lines from 1 and columns in bytes of the repaired text (each ill-formed
  // UTF-8 subpart read as the three bytes of U+FFFD), up to and including the offending byte.
  bool fail(const char* description, const char* at) {
    error_ = DecodeError{description, line_,
                         position(at) - line_start_ + (shift_ + pending_shift_ - line_shift_) + 1};
    return false;
  }
  Status refuse(const char* description, const char* at) {
    fail(description, at);
    return Status::Failed;
  }
  // The text ends where a unit needs more: an error at the end of the whole text, otherwise
  // the place to wait for the next piece.
  bool fail_at_end(const char* description) {
    if (!final_) {
      incomplete_ = true;
      return false;
    }
    error_ = DecodeError{description, line_,
                         position(end_) - line_start_ + (shift_ + pending_shift_ - line_shift_)};
    return false;
  }
  // After a unit was refused: wait at `unit` for more text, or fail.
  Status stop(const char* unit, Resume where) {
    if (!incomplete_) return Status::Failed;
    incomplete_ = false;
    pending_shift_ = 0;
    p_ = unit;
    resume_ = where;
    return Status::NeedMore;
  }
  // The piece ended between units, at `where`: the end of the text, or a wait for more.
  Status at_end(Resume where, const char* description) {
    if (final_) {
      fail_at_end(description);
      return Status::Failed;
    }
    resume_ = where;
    return Status::NeedMore;
  }

  void skip_space() {
    // Most tokens are followed by another at once: one comparison settles that case. Lines are
    // counted here: outside strings, line feeds stand only in space.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && is_space(*p_)) {
      if (*p_ == '\n') {
        ++line_;
        line_start_ = position(p_ + 1);
        line_shift_ = shift_;
#if defined(__SSE2__)
        // The indentation after it, 16 spaces at a time.
        ++p_;
        while (end_ - p_ >= 16) {
          unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_)), _mm_set1_epi8(' '))));
          if (spaces != 0xFFFF) {
            p_ += std::countr_zero(~spaces);
            break;
          }
          p_ += 16;
        }
        continue;
#endif
      }
      ++p_;
    }
  }

  // What reading a string found out about it, for the writers.
  struct StringFacts {
    bool plain = true;  // nothing in it needs escaping
    bool ascii = true;
  };
  [[gnu::always_inline]] inline bool parse_string(std::string_view& out, StringFacts& facts);
  bool parse_escaped_string(const char* start, std::string_view& out, StringFacts& facts);
  bool parse_hex_escape(uint32_t& unit);
  bool read_number(Value& out);
  void keep_long_literal(Value& number, const char* begin, const char* end, uint64_t digits,
                         int scale);

  // Hands a complete value to the innermost open container, or makes it the root.
  [[gnu::always_inline]] void emit(Value value) {
    if (depth_ == 0) {
      root_ = value;
      return;
    }
    Frame& top = frames_[depth_ - 1];
    if (!top.object) {
      items_.append() = value;
    } else {
      Member& member = members_.append();
      member.key = top.key;
      member.value = value;
    }
  }
  Status resume();
  bool parse_literal(std::string_view word);
  [[gnu::always_inline]] inline bool parse_key();

  Value finish_array();
  Value finish_object();

  Arena& arena_;
  Arena& strings_;

  // The current piece, and the decoder's place in it.
  const char* begin_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool final_ = false;
  Resume resume_ = Resume::Value;
  size_t consumed_ = 0;
  // A unit ran into the end of a piece that is not the last.
  bool incomplete_ = false;

  // Positions, for errors: the offset of the piece, the line, the offset where it starts, and
  // how many bytes the repair of ill-formed UTF-8 added to the text before the decoder's place
  // and before that line (the string being read adds its own, pending until it is whole).
  size_t offset_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  size_t shift_ = 0;
  size_t line_shift_ = 0;
  size_t pending_shift_ = 0;
  DecodeError error_;

  Value root_;
  Frame frames_[kMaxDepth];
  KeyTable keys_;
  size_t depth_ = 0;
  // Elements and members of the open containers, moved to the arena when a container closes:
  // each container's pieces end up in one exact-sized, contiguous allocation.
  Scratch<Value> items_;
  Scratch<Member> members_;
  Scratch<char> unescaped_;
};

}  // namespace tovra::json::internal
