// The decoder's machinery: an iterative parser with an explicit stack of open containers, whose
// general path reads any text and whose records loop reads the objects of a list that repeat
// one layout. Split over decoder.cc (the general parser), records.cc (the records loop),
// unescape.cc (strings with escapes) and number_reading.cc (numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/internal/arena.h"
#include "json/internal/scan.h"
#include "json/internal/scratch.h"
#include "json/internal/shapes.h"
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

// A failure before it is turned into line and column: the offending byte, or the end.
struct Failure {
  const char* description = nullptr;
  const char* at = nullptr;  // nullptr: at the end of the text
};

struct Frame {
  bool object;
  size_t start;  // first index of this container's pieces on the scratch stack
  // An object read against the shape of its depth (nullptr: read freely). Its members then
  // take shape.keys.size() places from `start` on, in key order; `read` of them are filled.
  const Shape* shape;
  uint32_t read;
  size_t target;         // the scratch index of the member whose value is being read
  std::string_view key;  // the key whose value is being read (objects read freely)
};

class Decoder {
 public:
  Decoder(std::string_view text, Arena& arena)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

  bool run(Value& root);
  DecodeError error() const;
  // Whether the failure was an ill-formed UTF-8 sequence inside a string.
  bool failed_on_encoding() const { return failed_on_encoding_; }

 private:
  bool fail(const char* description, const char* at) {
    failure_ = {description, at};
    return false;
  }
  bool fail_at_end(const char* description) { return fail(description, nullptr); }
  bool fail_on_encoding(const char* at) {
    failed_on_encoding_ = true;
    return fail("invalid UTF-8", at);
  }

  void skip_space() {
    // Most tokens are followed by another at once: one comparison settles that case.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && is_space(*p_)) ++p_;
  }

  // What reading a string found out about it, for the writers.
  struct StringFacts {
    bool plain = true;  // read as a view without escapes: nothing in it needs escaping
    bool ascii = true;
  };
  [[gnu::always_inline]] inline bool parse_string(std::string_view& out, StringFacts& facts);
  bool parse_escaped_string(const char* start, std::string_view& out);
  bool parse_hex_escape(uint32_t& unit);
  bool read_number(Value& out);

  // How far read_records() took the objects read against their shape.
  enum class RecordEnd {
    Closed,      // the last to its closing brace, past which p_ stands; all handed on (emit)
    AtKey,       // p_ is at the quotation mark of a key, for parse_key()
    AfterValue,  // p_ is just past a member's value, for the separator
  };
  [[gnu::noinline]] RecordEnd read_records();
  [[gnu::noinline]] RecordEnd leave_record(RecordEnd how, const char* at, uint32_t done,
                                           Value* storage, const Value* placed, uint32_t count,
                                           const uint32_t* slots, const std::string_view* keys);

  // Hands a complete value to the innermost open container, or makes it the root.
  [[gnu::always_inline]] void emit(Value value) {
    if (depth_ == 0) {
      root_ = value;
      return;
    }
    Frame& top = frames_[depth_ - 1];
    if (!top.object) {
      items_.append() = value;
    } else if (top.shape != nullptr) {
      members_.data()[top.target].value = value;
    } else {
      Member& member = members_.append();
      member.key = top.key;
      member.value = value;
    }
  }
  bool parse_literal(std::string_view word);
  [[gnu::always_inline]] inline bool parse_key();
  bool parse_key_freely(Frame& top);
  bool after_colon_key();
  void read_freely(Frame& top);

  Value finish_array();
  Value finish_object();

  const char* begin_;
  const char* p_;
  const char* end_;
  Arena& arena_;
  Failure failure_;
  bool failed_on_encoding_ = false;

  Value root_;
  Frame frames_[kMaxDepth];
  Shape shapes_[kMaxDepth];
  size_t depth_ = 0;
  // Elements and members of the open containers, moved to the arena when a container closes:
  // each container's pieces end up in one exact-sized, contiguous allocation.
  Scratch<Value> items_;
  Scratch<Member> members_;
  std::string unescaped_;
};

}  // namespace tovra::json::internal
