// The first decoder of this project, kept as the oracle of the differential tests: a plainly
// written iterative parser whose values and errors the production decoder must reproduce
// exactly. It repairs invalid UTF-8 before decoding, as the client did before the production
// decoder took that over.
#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "json/arena.h"
#include "json/decode.h"
#include "json/keys.h"
#include "json/members.h"
#include "json/scan.h"
#include "text/utf8.h"

namespace tovra::json::reference {

namespace detail {

// Containers open at once; one more is refused.
inline constexpr size_t kMaxDepth = 127;

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// A failure before it is turned into line and column: the offending byte, or the end.
struct Failure {
  const char* description = nullptr;
  const char* at = nullptr;  // nullptr: at the end of the text
};

// A growable array of trivially copyable pieces whose append stays inline: the decoder appends
// every value, and an out-of-line append takes its argument through memory, which costs the
// store-to-load forwarding of every copy.
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(data_); }

  T& append() {
    if (size_ == capacity_) grow();
    return data_[size_++];
  }
  T* data() { return data_; }
  size_t size() const { return size_; }
  void shrink(size_t size) { size_ = size; }

 private:
  [[gnu::noinline]] void grow() {
    size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Frame {
  bool object;
  size_t start;          // first index of this container's pieces on the scratch stack
  std::string_view key;  // the key whose value is being read (objects)
};

class Decoder {
 public:
  Decoder(std::string_view text, Arena& arena)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

  bool run(Value& root);
  DecodeError error() const;

 private:
  bool fail(const char* description, const char* at) {
    failure_ = {description, at};
    return false;
  }
  bool fail_at_end(const char* description) { return fail(description, nullptr); }

  void skip_space() {
    // Most tokens are followed by another at once: one comparison settles that case.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && is_space(*p_)) ++p_;
  }

  bool parse_string(std::string_view& out);
  bool parse_escaped_string(const char* start, std::string_view& out);
  bool parse_hex_escape(uint32_t& unit);
  bool parse_number();

  // Hands a complete value to the innermost open container, or makes it the root.
  [[gnu::always_inline]] void emit(Value value) {
    if (depth_ == 0) {
      root_ = value;
    } else if (frames_[depth_ - 1].object) {
      Member& member = members_.append();
      member.key = frames_[depth_ - 1].key;
      member.value = value;
    } else {
      items_.append() = value;
    }
  }
  bool parse_literal(std::string_view word);
  bool parse_key();

  Value finish_array();
  Value finish_object();

  const char* begin_;
  const char* p_;
  const char* end_;
  Arena& arena_;
  Failure failure_;

  Value root_;
  Frame frames_[kMaxDepth];
  size_t depth_ = 0;
  // Elements and members of the open containers, moved to the arena when a container closes:
  // each container's pieces end up in one exact-sized, contiguous allocation.
  Scratch<Value> items_;
  Scratch<Member> members_;
  std::string unescaped_;
};

inline bool Decoder::run(Value& root) {
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing a value");
  for (;;) {
    // Here p_ is at the first byte of a value. Each complete value is handed on where it is
    // made (emit), which keeps it in registers until it is stored in its place.
    switch (*p_) {
      case '[':
        if (depth_ == kMaxDepth) return fail("recursion limit exceeded", p_);
        frames_[depth_++] = {false, items_.size(), {}};
        ++p_;
        skip_space();
        if (p_ == end_) return fail_at_end("EOF while parsing a list");
        if (*p_ != ']') continue;
        ++p_;
        emit(finish_array());
        break;
      case '{':
        if (depth_ == kMaxDepth) return fail("recursion limit exceeded", p_);
        frames_[depth_++] = {true, members_.size(), {}};
        ++p_;
        skip_space();
        if (p_ == end_) return fail_at_end("EOF while parsing an object");
        if (*p_ != '}') {
          if (*p_ != '"') return fail("key must be a string", p_);
          if (!parse_key()) return false;
          continue;
        }
        ++p_;
        emit(finish_object());
        break;
      case '"': {
        std::string_view text;
        if (!parse_string(text)) return false;
        emit(Value::string_view(text));
        break;
      }
      case 't':
        if (!parse_literal("true")) return false;
        emit(Value::boolean(true));
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        emit(Value::boolean(false));
        break;
      case 'n':
        if (!parse_literal("null")) return false;
        emit(Value::null());
        break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          if (!parse_number()) return false;
          break;
        }
        return fail("expected value", p_);
    }

    // After a complete value: the separator, or the closing brackets of as many containers as
    // end here.
    for (;;) {
      if (depth_ == 0) {
        skip_space();
        if (p_ != end_) return fail("trailing characters", p_);
        root = root_;
        return true;
      }
      skip_space();
      if (!frames_[depth_ - 1].object) {
        if (p_ == end_) return fail_at_end("EOF while parsing a list");
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          if (*p_ == ']') return fail("trailing comma", p_);
          break;  // the next element
        }
        if (*p_ != ']') return fail("expected `,` or `]`", p_);
        ++p_;
        emit(finish_array());
      } else {
        if (p_ == end_) return fail_at_end("EOF while parsing an object");
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (p_ == end_) return fail_at_end("EOF while parsing a value");
          if (*p_ == '}') return fail("trailing comma", p_);
          if (*p_ != '"') return fail("key must be a string", p_);
          if (!parse_key()) return false;
          break;  // the next member's value
        }
        if (*p_ != '}') return fail("expected `,` or `}`", p_);
        ++p_;
        emit(finish_object());
      }
    }
  }
}

// Reads `"key"`, the colon and the space up to the value, leaving p_ at the value.
inline bool Decoder::parse_key() {
  std::string_view key;
  if (!parse_string(key)) return false;
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing an object");
  if (*p_ != ':') return fail("expected `:`", p_);
  ++p_;
  skip_space();
  if (p_ == end_) return fail_at_end("EOF while parsing a value");
  frames_[depth_ - 1].key = key;
  return true;
}

inline Value Decoder::finish_array() {
  Frame& frame = frames_[--depth_];
  size_t count = items_.size() - frame.start;
  if (count == 0) return Value::array_view({});
  Value* items = arena_.allocate_array<Value>(count);
  std::memcpy(static_cast<void*>(items), items_.data() + frame.start, count * sizeof(Value));
  items_.shrink(frame.start);
  return Value::array_view({items, count});
}

inline Value Decoder::finish_object() {
  Frame& frame = frames_[--depth_];
  Member* pending = members_.data() + frame.start;
  size_t count = sort_members(pending, members_.size() - frame.start);
  members_.shrink(frame.start);
  if (count == 0) return Value::empty_object();
  std::string_view* keys = arena_.allocate_array<std::string_view>(count);
  Value* storage = arena_.allocate_array<Value>(count + 1);
  for (size_t i = 0; i < count; ++i) {
    keys[i] = pending[i].key;
    storage[i + 1] = pending[i].value;
  }
  return Value::object_view(keys, storage, count);
}

// p_ is at the opening quotation mark. Strings without escapes become views into the text.
inline bool Decoder::parse_string(std::string_view& out) {
  const char* start = ++p_;
  const char* q = find_string_stop(start, end_);
  if (q == end_) return fail_at_end("EOF while parsing a string");
  if (*q == '"') {
    out = std::string_view(start, static_cast<size_t>(q - start));
    p_ = q + 1;
    return true;
  }
  if (*q == '\\') {
    p_ = q;
    return parse_escaped_string(start, out);
  }
  return fail("control character (\\u0000-\\u001F) found while parsing a string", q);
}

// p_ is at the first backslash of the string that began at `start`; the unescaped text goes to
// the arena.
inline bool Decoder::parse_escaped_string(const char* start, std::string_view& out) {
  unescaped_.assign(start, p_);
  for (;;) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = arena_.copy(unescaped_);
      return true;
    }
    if (c < 0x20)
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
    if (c != '\\') {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
        ++p_;
      unescaped_.append(run, p_);
      continue;
    }
    ++p_;
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    switch (*p_) {
      case '"':
        unescaped_.push_back('"');
        break;
      case '\\':
        unescaped_.push_back('\\');
        break;
      case '/':
        unescaped_.push_back('/');
        break;
      case 'b':
        unescaped_.push_back('\b');
        break;
      case 'f':
        unescaped_.push_back('\f');
        break;
      case 'n':
        unescaped_.push_back('\n');
        break;
      case 'r':
        unescaped_.push_back('\r');
        break;
      case 't':
        unescaped_.push_back('\t');
        break;
      case 'u': {
        uint32_t unit;
        if (!parse_hex_escape(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("invalid unicode code point", p_ - 1);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A leading surrogate must be followed at once by the escape of a trailing one.
          if (p_ == end_) return fail_at_end("EOF while parsing a string");
          if (*p_ != '\\') return fail("unexpected end of hex escape", p_);
          ++p_;
          if (p_ == end_) return fail_at_end("EOF while parsing a string");
          if (*p_ != 'u') return fail("unexpected end of hex escape", p_);
          uint32_t trailing;
          if (!parse_hex_escape(trailing)) return false;
          if (trailing < 0xDC00 || trailing > 0xDFFF) {
            return fail("lone leading surrogate in hex escape", p_ - 1);
          }
          unit = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
        }
        append_utf8(unescaped_, unit);
        continue;  // p_ is already past the escape
      }
      default:
        return fail("invalid escape", p_);
    }
    ++p_;
  }
}

// p_ is at the "u" of an escape; reads its four hexadecimal digits and leaves p_ after them.
inline bool Decoder::parse_hex_escape(uint32_t& unit) {
  ++p_;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    int digit = hex_value(*p_);
    if (digit < 0) return fail("invalid escape", p_);
    unit = unit * 16 + static_cast<uint32_t>(digit);
    ++p_;
  }
  return true;
}

inline bool Decoder::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (p_ == end_) return fail_at_end("EOF while parsing a value");
    if (*p_ != expected) return fail("expected ident", p_);
    ++p_;
  }
  return true;
}

// Whether a decimal literal that std::from_chars found out of range is too large (rather than
// too small) for a double: the sign of the decimal exponent of its first significant digit.
inline bool overflows(const char* start, const char* end) {
  const char* p = start;
  if (*p == '-') ++p;
  int64_t lead = -1;  // decimal exponent of the first non-zero digit, before the exponent part
  int64_t integer_digits = 0;
  bool seen_point = false;
  bool found = false;
  int64_t position = 0;  // digits passed so far
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++integer_digits;
    if (!found && *p != '0') {
      found = true;
      lead = position;
    }
    ++position;
  }
  if (!found) return false;
  int64_t exponent = 0;
  if (p < end) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; p < end; ++p) {
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - lead + exponent > 0;
}

// Clinger's fast path for a literal already checked against the grammar: when its digits form
// an integer below 2^53 and its decimal exponent is within 22, both are exact doubles and one
// IEEE multiplication or division rounds correctly. Returns false when that does not apply.
inline bool parse_double_exactly(const char* p, const char* end, double& out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  bool negative = *p == '-';
  if (negative) ++p;
  uint64_t digits = 0;
  int scale = 0;
  bool in_fraction = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (digits > (kExactLimit - 1 - digit) / 10) return false;
    digits = digits * 10 + digit;
    if (in_fraction) --scale;
  }
  if (p < end) {
    ++p;
    bool negative_exponent = false;
    if (*p == '+' || *p == '-') negative_exponent = *p++ == '-';
    int exponent = 0;
    for (; p < end; ++p) {
      if (exponent > 1000) return false;
      exponent = exponent * 10 + (*p - '0');
    }
    scale += negative_exponent ? -exponent : exponent;
  }
  if (scale < -22 || scale > 22) return false;
  double value = static_cast<double>(digits);
  value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
  out = negative ? -value : value;
  return true;
}

inline bool Decoder::parse_number() {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
    if (p_ == end_) return fail_at_end("EOF while parsing a value");
  }
  if (!is_digit(*p_)) return fail("invalid number", p_);

  uint64_t magnitude = 0;
  bool fits = true;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail("invalid number", p_);
  } else {
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(*p_ - '0');
      ++p_;
    }
    // Up to 19 digits always fit in 64 bits; 20 may; more never do.
    size_t count = static_cast<size_t>(p_ - digits);
    if (count == 20) {
      magnitude = 0;
      for (const char* d = digits; d < p_ && fits; ++d) {
        fits = !__builtin_mul_overflow(magnitude, 10, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<uint64_t>(*d - '0'), &magnitude);
      }
    } else if (count > 20) {
      fits = false;
    }
  }

  bool floating = false;
  if (p_ < end_ && *p_ == '.') {
    floating = true;
    ++p_;
    if (p_ == end_) return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p_)) return fail("invalid number", p_);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    floating = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p_)) return fail("invalid number", p_);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }

  if (!floating && fits) {
    // "-0" is an integer like any other: zero, held unsigned, as it has neither fraction nor
    // exponent.
    if (!negative || magnitude == 0) {
      emit(Value::unsigned_integer(magnitude));
      return true;
    }
    if (magnitude <= uint64_t{1} << 63) {
      emit(Value::integer(static_cast<int64_t>(0 - magnitude)));
      return true;
    }
    // Negatives beyond the signed range are doubles.
  }

  double number = 0;
  if (parse_double_exactly(start, p_, number)) {
    emit(Value::floating(number));
    return true;
  }
  auto [end, status] = std::from_chars(start, p_, number);
  if (status == std::errc::result_out_of_range) {
    if (overflows(start, p_)) return fail("number out of range", p_ - 1);
    number = negative ? -0.0 : 0.0;
  } else if (status != std::errc() || end != p_) {
    return fail("invalid number", start);  // cannot happen after the grammar check above
  }
  emit(Value::floating(number));
  return true;
}

inline DecodeError Decoder::error() const {
  // Lines and columns are only needed on failure, so they are counted here, once.
  const char* at = failure_.at == nullptr ? end_ : failure_.at;
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < at;) {
    const void* newline = std::memchr(p, '\n', static_cast<size_t>(at - p));
    if (newline == nullptr) break;
    ++line;
    p = static_cast<const char*>(newline) + 1;
    line_start = p;
  }
  size_t column = static_cast<size_t>(at - line_start) + (failure_.at == nullptr ? 0 : 1);
  return DecodeError{failure_.description, line, column};
}

}  // namespace detail

inline Expected<Document, DecodeError> decode(std::string_view input) {
  Bytes text(input);
  text::replace_invalid_utf8(text);
  Document document;
  Value root;
  {
    detail::Decoder decoder(text.view(), document.arena());
    if (!decoder.run(root)) return unexpected(decoder.error());
  }
  document.adopt(std::move(text));
  document.set_root(root);
  return document;
}

}  // namespace tovra::json::reference
