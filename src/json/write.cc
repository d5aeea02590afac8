// The compact and indented JSON writers, over any byte sink.
#include "json/write.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/scan.h"
#include "json/staged_writer.h"
#include "text/utf8.h"

namespace tovra::json {

namespace {

inline bool needs_escape(unsigned char c) { return is_string_stop(c); }

// Appends to a std::string (compact(), pretty_json()).
struct StringSink {
  std::string& text;
  void put(char c) { text.push_back(c); }
  void write(std::string_view piece) { text.append(piece); }
};

// Counts what would be written (compact_length()).
struct LengthSink {
  TextLength length;
  void put(char c) {
    ++length.bytes;
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++length.characters;
  }
  void write(std::string_view piece) {
    length.bytes += piece.size();
    length.characters += text::count_characters(piece);
  }
};

// Decimals with few digits (prices, ratios, durations: most doubles in answers) are found
// without the general shortest-digits search: the smallest k for which some integer m below
// 2^50 gives m / 10^k == |value| exactly. Below 2^50, a valid m lies within 1/8 of
// |value| * 10^k, so rounding the product finds it whenever it exists, and it is unique; m and k
// are then exactly the shortest round-trip digits. Returns 0 when no such k exists.
size_t format_short_decimal(double value, char* buffer) {
  static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  constexpr double kLimit = 1125899906842624.0;  // 2^50
  double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-5 && magnitude < kLimit)) return 0;
  for (size_t k = 0; k < std::size(kPowers); ++k) {
    double scaled = magnitude * kPowers[k];
    if (scaled >= kLimit) return 0;
    // Rounds to the nearest integer (scaled is below 2^51) without a call to the math library.
    double rounded = (scaled + 0x1p52) - 0x1p52;
    if (rounded / kPowers[k] != magnitude) continue;

    char digits[24];
    char* digits_end =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(rounded)).ptr;
    size_t count = static_cast<size_t>(digits_end - digits);
    char* out = buffer;
    if (std::signbit(value)) *out++ = '-';
    if (k == 0) {
      std::memcpy(out, digits, count);
      out += count;
      *out++ = '.';
      *out++ = '0';
    } else if (count > k) {
      std::memcpy(out, digits, count - k);
      out += count - k;
      *out++ = '.';
      std::memcpy(out, digits + count - k, k);
      out += k;
    } else {
      *out++ = '0';
      *out++ = '.';
      for (size_t i = count; i < k; ++i) *out++ = '0';
      std::memcpy(out, digits, count);
      out += count;
    }
    return static_cast<size_t>(out - buffer);
  }
  return 0;
}

// The first byte of [p, end) that must be escaped, or end.
inline const char* find_escape(const char* p, const char* end) {
  if (end - p < 8) {
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
    return p;
  }
  // Whole words first; then the last word again, overlapping bytes just found clean, rather
  // than a loop over the last few bytes.
  const char* whole = end - (end - p) % 8;
  const char* stop = find_string_stop(p, whole);
  if (stop != whole || whole == end) return stop;
  const char* last = end - 8;
  uint64_t marks = string_stops_in_word(last);
  return marks == 0 ? end : last + std::countr_zero(marks) / 8;
}

// The escape of a byte that needs one, written at `to`; returns its end.
inline char* escape_to(unsigned char c, char* to) {
  to[0] = '\\';
  switch (c) {
    case '"':
      to[1] = '"';
      return to + 2;
    case '\\':
      to[1] = '\\';
      return to + 2;
    case '\b':
      to[1] = 'b';
      return to + 2;
    case '\t':
      to[1] = 't';
      return to + 2;
    case '\n':
      to[1] = 'n';
      return to + 2;
    case '\f':
      to[1] = 'f';
      return to + 2;
    case '\r':
      to[1] = 'r';
      return to + 2;
    default:
      static constexpr char kHex[] = "0123456789abcdef";
      to[1] = 'u';
      to[2] = '0';
      to[3] = '0';
      to[4] = kHex[c >> 4];
      to[5] = kHex[c & 0xF];
      return to + 6;
  }
}

// The most a string of `size` bytes takes once escaped and quoted, slack included.
constexpr size_t escaped_bound(size_t size) { return 6 * size + 2 + kSlack; }

#if defined(__SSE2__)
// Writes `text` escaped, without its quotation marks, at `to` (room for escaped_bound); returns
// the end. Each 16-byte block is stored whole before its stops are looked at: one load, one
// store and one test per block instead of a scan followed by a copy.
inline char* escape_to_raw(std::string_view text, char* to) {
  const char* p = text.data();
  const char* end = p + text.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (p < end) {
    size_t left = static_cast<size_t>(end - p);
    __m128i bytes;
    unsigned valid = 0xFFFF;
    if (left >= 16) {
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      // The tail through a local block, so that nothing past the text is read; the bytes past
      // `left` are masked off.
      alignas(16) char block[16] = {};
      copy_blocks(block, p, left);
      bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
      valid = (1u << left) - 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, below_space), bytes));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops)) & valid;
    if (mask == 0) {
      size_t step = left < 16 ? left : 16;
      p += step;
      to += step;
      continue;
    }
    unsigned first = static_cast<unsigned>(std::countr_zero(mask));
    to = escape_to(static_cast<unsigned char>(p[first]), to + first);
    p += first + 1;
  }
  return to;
}
#else
inline char* escape_to_raw(std::string_view text, char* to) {
  for (char c : text) {
    if (needs_escape(static_cast<unsigned char>(c))) {
      to = escape_to(static_cast<unsigned char>(c), to);
    } else {
      *to++ = c;
    }
  }
  return to;
}
#endif

// A string Value, quoted, at `to` (room for escaped_bound, or size + 2 + kSlack when plain).
inline char* string_value_to_raw(Value value, char* to) {
  std::string_view text = value.as_string();
  *to++ = '"';
  to =
      value.is_plain_string() ? copy_blocks(to, text.data(), text.size()) : escape_to_raw(text, to);
  *to++ = '"';
  return to;
}

// Strings that fit the staging buffer even if every byte became a six-byte escape go through
// the raw writer above.
inline bool string_to_staged(std::string_view text, StagedWriter& out, std::string_view after) {
  size_t size = text.size();
  if (size > (StagedWriter::kSize - kSlack - 8 - after.size()) / 6) return false;
  char* to = out.room(escaped_bound(size) + after.size());
  *to++ = '"';
  to = escape_to_raw(text, to);
  for (char c : after) *to++ = c;  // one to three bytes: a loop beats a call
  out.commit(to);
  return true;
}

// A string known to need no escaping: a plain copy between the quotation marks.
inline bool plain_string_to_staged(std::string_view text, StagedWriter& out) {
  size_t size = text.size();
  if (size > StagedWriter::kSize - kSlack - 2) return false;
  char* to = out.room(size + kSlack + 2);
  *to++ = '"';
  to = copy_blocks(to, text.data(), size);
  *to++ = '"';
  out.commit(to);
  return true;
}

template <typename Sink>
void string_to(std::string_view text, Sink& out, std::string_view after = "\"") {
  if constexpr (std::is_same_v<Sink, StagedWriter>) {
    if (string_to_staged(text, out, after)) return;
  }
  out.put('"');
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* stop = find_escape(p, end);
    if (stop > p) out.write(std::string_view(p, static_cast<size_t>(stop - p)));
    if (stop == end) break;
    char escape[6];
    char* escape_end = escape_to(static_cast<unsigned char>(*stop), escape);
    for (const char* c = escape; c < escape_end; ++c) out.put(*c);
    p = stop + 1;
  }
  out.write(after);
}

template <typename Sink>
void scalar_to(Value value, Sink& out) {
  if constexpr (std::is_same_v<Sink, StagedWriter>) {
    // Numbers are formatted straight into the staging buffer, without a copy.
    Kind kind = value.kind();
    if (kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Double) {
      char* to = out.room(kMaxNumberLength);
      if (kind == Kind::Unsigned) {
        to = std::to_chars(to, to + kMaxNumberLength, value.as_unsigned()).ptr;
      } else if (kind == Kind::Signed) {
        to = std::to_chars(to, to + kMaxNumberLength, value.as_signed()).ptr;
      } else {
        to += format_number(value, to);
      }
      out.commit(to);
      return;
    }
    if (kind == Kind::String && value.is_plain_string() &&
        plain_string_to_staged(value.as_string(), out))
      return;
  }
  char buffer[kMaxNumberLength];
  switch (value.kind()) {
    case Kind::Null:
      out.write("null");
      return;
    case Kind::Boolean:
      out.write(value.as_boolean() ? std::string_view("true") : std::string_view("false"));
      return;
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Double:
      // A staging buffer took numbers above, straight into its room.
      if constexpr (!std::is_same_v<Sink, StagedWriter>)
        out.write(std::string_view(buffer, format_number(value, buffer)));
      return;
    case Kind::String:
      string_to(value.as_string(), out);
      return;
    case Kind::Array:
    case Kind::Object:
      return;  // the callers write containers themselves
  }
}

// Decoded values nest at most 127 levels, so plain recursion is bounded here.
template <typename Sink>
void compact_to(Value value, Sink& out) {
  if (value.is_array()) {
    out.put('[');
    bool first = true;
    for (const Value& item : value.as_array()) {
      if (!first) out.put(',');
      first = false;
      compact_to(item, out);
    }
    out.put(']');
  } else if (value.is_object()) {
    out.put('{');
    bool first = true;
    for (const Member& member : value.as_object()) {
      if (!first) out.put(',');
      first = false;
      string_to(member.key, out, "\":");
      compact_to(member.value, out);
    }
    out.put('}');
  } else {
    scalar_to(value, out);
  }
}

// A line feed and the indentation of `level`, in one write where it fits.
template <typename Sink>
void new_line(size_t level, Sink& out) {
  static constexpr char kIndent[] =
      "\n                                                                                ";
  constexpr size_t kMostSpaces = sizeof kIndent - 2;
  size_t spaces = level * 2;
  size_t first = spaces < kMostSpaces ? spaces : kMostSpaces;
  out.write(std::string_view(kIndent, 1 + first));
  for (spaces -= first; spaces > 0;) {
    size_t piece = spaces < kMostSpaces ? spaces : kMostSpaces;
    out.write(std::string_view(kIndent + 1, piece));
    spaces -= piece;
  }
}

// The records of a long array share one key layout (the decoder gives them one key list), so
// what comes before each member's value, "{" or "," then the line feed, the indentation and
// the escaped key with ": ", is the same text from one record to the next. It is built once per
// layout and nesting level, and recognised by the identity of the key list.
constexpr size_t kPieceBlock = 32;

struct KeyLayout {
  const std::string_view* list = nullptr;  // the key list last seen at this level
  std::vector<std::string_view> keys;      // its keys
  std::string text;                        // the pieces, one after another
  std::vector<std::string_view> pieces;
  bool built = false;
};

template <typename Sink>
class PrettyPrinter {
 public:
  explicit PrettyPrinter(Sink& out) : out_(out) {}

  void value(Value value, size_t level) {
    if (value.is_array()) {
      std::span<const Value> items = value.as_array();
      if (items.empty()) {
        out_.write("[]");
        return;
      }
      out_.put('[');
      bool first = true;
      for (const Value& item : items) {
        if (!first) out_.put(',');
        first = false;
        new_line(level + 1, out_);
        this->value(item, level + 1);
      }
      new_line(level, out_);
      out_.put(']');
    } else if (value.is_object()) {
      Object members = value.as_object();
      if (members.empty()) {
        out_.write("{}");
        return;
      }
      if (level >= layouts_.size()) layouts_.resize(level + 1);
      KeyLayout& layout = layouts_[level];
      if (same_keys(layout, members)) {
        if (!layout.built) build(layout, level);
        if constexpr (std::is_same_v<Sink, StagedWriter>) {
          if (flat_to_staged(layout, members)) return;
        }
        // Looked up again after each value: a value nested deeper than any before adds a level,
        // which may move the layouts.
        for (size_t i = 0; i < members.size(); ++i) {
          out_.write(layouts_[level].pieces[i]);
          this->value(members.value(i), level + 1);
        }
        out_.write(layouts_[level].pieces.back());
        return;
      }
      // A layout seen once is only remembered: building its pieces pays from the second use.
      layout.list = members.keys();
      layout.keys.assign(members.keys(), members.keys() + members.size());
      layout.built = false;
      out_.put('{');
      bool first = true;
      for (const Member& member : members) {
        if (!first) out_.put(',');
        first = false;
        new_line(level + 1, out_);
        string_to(member.key, out_, "\": ");
        this->value(member.value, level + 1);
      }
      new_line(level, out_);
      out_.put('}');
    } else {
      scalar_to(value, out_);
    }
  }

 private:
  // A record of scalars in a known layout, written in one piece: laid down through one cursor
  // into room asked of the staging buffer once, and counted once, rather than a dozen separate
  // appends per record. Each value is checked to fit before it is written; nothing counts until
  // the commit, so a record that turns out to hold a container or not to fit is simply left for
  // the general path (false), which writes over what was laid down.
  bool flat_to_staged(const KeyLayout& layout, Object members) {
    // Enough for most records, and small enough that the staging buffer is handed over nearly
    // full (room is made by handing it over).
    constexpr size_t kRecordRoom = 4096;
    size_t pieces = layout.text.size() + kPieceBlock + kSlack;
    if (pieces >= kRecordRoom / 2) return false;
    char* to = out_.room(kRecordRoom);
    char* const limit = to + (kRecordRoom - pieces);  // what the values may take, pieces kept
    for (size_t i = 0; i < members.size(); ++i) {
      to = copy_piece(to, layout.pieces[i]);
      Value value = members.value(i);
      size_t left = static_cast<size_t>(limit - to);
      if (left < kMaxNumberLength) return false;  // room for any scalar but a string
      switch (value.kind()) {
        case Kind::String: {
          size_t size = value.as_string().size();
          if (size >= left ||
              (value.is_plain_string() ? size + 2 + kSlack : escaped_bound(size)) > left)
            return false;
          to = string_value_to_raw(value, to);
          break;
        }
        case Kind::Null:
          std::memcpy(to, "null", 4);
          to += 4;
          break;
        case Kind::Boolean:
          if (value.as_boolean()) {
            std::memcpy(to, "true", 4);
            to += 4;
          } else {
            std::memcpy(to, "false", 5);
            to += 5;
          }
          break;
        case Kind::Array:
        case Kind::Object:
          return false;
        default:
          to += format_number(value, to);
          break;
      }
    }
    to = copy_piece(to, layout.pieces.back());
    out_.commit(to);
    return true;
  }

  // A piece of a built layout: one fixed-size block when short, which the padding after the
  // pieces keeps inside the layout's text (and the room's slack inside the staging buffer).
  static char* copy_piece(char* to, std::string_view piece) {
    if (piece.size() <= kPieceBlock) {
      std::memcpy(to, piece.data(), kPieceBlock);
      return to + piece.size();
    }
    return copy_blocks(to, piece.data(), piece.size());
  }

  static bool same_keys(const KeyLayout& layout, Object members) {
    return layout.list == members.keys() && layout.keys.size() == members.size();
  }

  static void build(KeyLayout& layout, size_t level) {
    layout.text.clear();
    StringSink sink{layout.text};
    std::vector<size_t> ends;
    for (size_t i = 0; i < layout.keys.size(); ++i) {
      sink.put(i == 0 ? '{' : ',');
      new_line(level + 1, sink);
      string_to(layout.keys[i], sink, "\": ");
      ends.push_back(layout.text.size());
    }
    new_line(level, sink);
    sink.put('}');
    ends.push_back(layout.text.size());
    // Padding, so that any piece of up to kPieceBlock bytes can be copied as one whole block.
    layout.text.append(kPieceBlock, ' ');
    layout.pieces.clear();
    size_t begin = 0;
    for (size_t end : ends) {
      layout.pieces.emplace_back(layout.text.data() + begin, end - begin);
      begin = end;
    }
    layout.built = true;
  }

  Sink& out_;
  std::vector<KeyLayout> layouts_;
};

template <typename Sink>
void pretty_to(Value value, size_t level, Sink& out) {
  PrettyPrinter<Sink> printer(out);
  printer.value(value, level);
}

}  // namespace

void write_compact(Value value, Writer& out) {
  StagedWriter staged(out);
  compact_to(value, staged);
}

void write_compact(Value value, StagedWriter& out) { compact_to(value, out); }

std::string compact(Value value) {
  std::string text;
  StringSink sink{text};
  compact_to(value, sink);
  return text;
}

TextLength compact_length(Value value) {
  LengthSink sink;
  compact_to(value, sink);
  return sink.length;
}

void write_pretty(Value value, Writer& out) {
  StagedWriter staged(out);
  pretty_to(value, 0, staged);
}

void write_pretty(Value value, StagedWriter& out) { pretty_to(value, 0, out); }

std::string pretty(Value value) {
  std::string text;
  StringSink sink{text};
  pretty_to(value, 0, sink);
  return text;
}

void write_string(std::string_view text, Writer& out) {
  StagedWriter staged(out);
  string_to(text, staged);
}

namespace {

// Lays out `count` significant digits whose first has the decimal exponent `exponent`: fixed
// notation from 1e-5 up to below 1e16 (with ".0" for integers), exponent notation beyond.
size_t lay_out_digits(bool negative, const char* digits, size_t count, int exponent, char* buffer) {
  char* out = buffer;
  if (negative) *out++ = '-';
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      // 0.000ddd
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exponent; --i) *out++ = '0';
      copy_exact(out, digits, count);
      out += count;
    } else {
      size_t integer_digits = static_cast<size_t>(exponent) + 1;
      if (count >= integer_digits) {
        copy_exact(out, digits, integer_digits);
        out += integer_digits;
      } else {
        copy_exact(out, digits, count);
        out += count;
        for (size_t i = count; i < integer_digits; ++i) *out++ = '0';
      }
      *out++ = '.';
      if (count > integer_digits) {
        copy_exact(out, digits + integer_digits, count - integer_digits);
        out += count - integer_digits;
      } else {
        *out++ = '0';
      }
    }
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      copy_exact(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'e';
    out = std::to_chars(out, buffer + kMaxNumberLength, exponent).ptr;
  }
  return static_cast<size_t>(out - buffer);
}

}  // namespace

size_t format_double(double value, char* buffer) {
  if (!std::isfinite(value)) {
    std::memcpy(buffer, "null", 4);
    return 4;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      std::memcpy(buffer, "-0.0", 4);
      return 4;
    }
    std::memcpy(buffer, "0.0", 3);
    return 3;
  }
  if (size_t length = format_short_decimal(value, buffer); length != 0) return length;
  // Scientific notation gives the shortest round-trip digits and the decimal exponent:
  // "-d.ddde+XX"; they are then laid out again.
  char scientific[kMaxNumberLength];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific)
                  .ptr;
  const char* p = scientific;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  size_t count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  return lay_out_digits(negative, digits, count, exponent, buffer);
}

namespace {

// The number of decimal digits of `n`: log10 estimated from the bit width, then corrected.
size_t decimal_digits(uint64_t n) {
  static constexpr uint64_t kPowers[20] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};
  n |= 1;
  size_t estimate =
      (static_cast<size_t>(std::bit_width(n)) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return estimate + 1 - (n < kPowers[estimate] ? 1 : 0);
}

}  // namespace

size_t number_length_digits(Value value) {
  switch (value.kind()) {
    case Kind::Unsigned:
      return decimal_digits(value.as_unsigned());
    case Kind::Signed:
      return 1 + decimal_digits(0 - static_cast<uint64_t>(value.as_signed()));
    case Kind::Double:
      if (value.has_decimal_digits() && value.decimal_digits() != 0) {
        // The layout of lay_out_digits(), counted.
        size_t count = decimal_digits(value.decimal_digits());
        int exponent = static_cast<int>(count) - 1 + value.decimal_scale();
        size_t sign = std::signbit(value.as_double()) ? 1 : 0;
        if (exponent >= 0 && exponent < 16) {
          size_t integer_digits = static_cast<size_t>(exponent) + 1;
          return sign + integer_digits + 1 + (count > integer_digits ? count - integer_digits : 1);
        }
        if (exponent < 0 && exponent >= -5)
          return sign + 2 + static_cast<size_t>(-exponent - 1) + count;
      }
      break;
    default:
      return 0;
  }
  char buffer[kMaxNumberLength];
  return format_number(value, buffer);
}

namespace {

// The eight decimal digits of n < 10^8 with leading zeros, as the values 0 to 9 of the bytes
// of a word, the most significant in the lowest byte: both halves of four digits at once,
// then their pairs, then their digits, each split by a multiplication within its lane.
inline uint64_t eight_digits(uint32_t n) {
  uint64_t halves = (n / 10000) | (uint64_t{n % 10000} << 32);
  uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  return tens | ((pairs - tens * 10) << 8);
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030ULL;
constexpr uint64_t kBelowSixteenDigits = 10000000000000000ULL;

// The digits of n < 10^8 as ASCII in the low bytes of a word, the first in the lowest byte,
// and their count.
inline uint64_t short_digits(uint32_t n, size_t& count) {
  uint64_t digits = eight_digits(n);
  // The leading zero digits are zero bytes: as many as the trailing zero bits count in eights.
  size_t zeros = digits == 0 ? 7 : static_cast<size_t>(std::countr_zero(digits)) / 8;
  count = 8 - zeros;
  return (digits >> (8 * zeros)) + (kAsciiZeros >> (8 * zeros));
}

// Stores the eight bytes of `word` at `out`, its lowest byte first.
inline void store_word(char* out, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(out, &word, 8);
}

// Writes the digits of n < 10^16 at `out`, in whole words of eight bytes (up to 16 stored),
// and returns their count.
inline size_t write_digits(uint64_t n, char* out) {
  uint32_t high = static_cast<uint32_t>(n / 100000000);
  uint32_t low = static_cast<uint32_t>(n % 100000000);
  size_t count;
  if (high == 0) {
    store_word(out, short_digits(low, count));
    return count;
  }
  store_word(out, short_digits(high, count));
  store_word(out + count, eight_digits(low) + kAsciiZeros);
  return count + 8;
}

// A decimal kept from the text (digits, scale) of up to seven digits in fixed notation,
// "ddd.ddd" or "0.00ddd", the layouts of most decimals of an answer, laid out in a register:
// 0 when it has another.
inline size_t format_kept_decimal(bool negative, uint64_t digits, int scale, char* buffer) {
  if (scale >= 0 || digits >= 10000000) return 0;
  size_t count;
  uint64_t word = short_digits(static_cast<uint32_t>(digits), count);
  size_t fraction = static_cast<size_t>(-scale);
  char* out = buffer;
  *out = '-';
  out += negative ? 1 : 0;
  if (fraction >= count) {
    // "0.ddd", with up to four zeros after the point (1e-5 and up).
    size_t zeros = fraction - count;
    if (zeros > 4) return 0;
    std::memcpy(out, "0.000000", 8);
    store_word(out + 2 + zeros, word);
    return static_cast<size_t>(out - buffer) + 2 + zeros + count;
  }
  // The point goes in after the integer digits: eight bytes at most.
  size_t integer = count - fraction;
  uint64_t below = (uint64_t{1} << (8 * integer)) - 1;
  store_word(out, (word & below) | (uint64_t{'.'} << (8 * integer)) | ((word & ~below) << 8));
  return static_cast<size_t>(out - buffer) + count + 1;
}

}  // namespace

size_t format_number_digits(Value value, char* buffer) {
  static_assert(kMaxNumberLength >= 17, "the digit writers store whole 8-byte words");
  switch (value.kind()) {
    case Kind::Unsigned:
      if (value.as_unsigned() < kBelowSixteenDigits)
        return write_digits(value.as_unsigned(), buffer);
      return static_cast<size_t>(
          std::to_chars(buffer, buffer + kMaxNumberLength, value.as_unsigned()).ptr - buffer);
    case Kind::Signed:
      if (uint64_t magnitude = 0 - static_cast<uint64_t>(value.as_signed());
          magnitude < kBelowSixteenDigits) {
        buffer[0] = '-';
        return 1 + write_digits(magnitude, buffer + 1);
      }
      return static_cast<size_t>(
          std::to_chars(buffer, buffer + kMaxNumberLength, value.as_signed()).ptr - buffer);
    case Kind::Double:
      if (value.has_decimal_digits() && value.decimal_digits() != 0) {
        bool negative = std::signbit(value.as_double());
        if (size_t length = format_kept_decimal(negative, value.decimal_digits(),
                                                value.decimal_scale(), buffer);
            length != 0) {
          return length;
        }
        char digits[24];
        char* digits_end =
            std::to_chars(digits, digits + sizeof digits, value.decimal_digits()).ptr;
        size_t count = static_cast<size_t>(digits_end - digits);
        int exponent = static_cast<int>(count) - 1 + value.decimal_scale();
        return lay_out_digits(negative, digits, count, exponent, buffer);
      }
      return format_double(value.as_double(), buffer);
    default:
      return 0;
  }
}

std::string format_double(double value) {
  char buffer[kMaxNumberLength];
  return std::string(buffer, format_double(value, buffer));
}

}  // namespace tovra::json
