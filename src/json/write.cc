// The compact and indented JSON writers, over any byte sink.
#include "json/write.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "text/utf8.h"

namespace tovra::json {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr uint64_t has_zero_byte(uint64_t word) { return (word - kOnes) & ~word & kHighs; }
constexpr uint64_t has_control_byte(uint64_t word) { return (word - kOnes * 0x20) & ~word & kHighs; }

inline bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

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

template <typename Sink>
void string_to(std::string_view text, Sink& out) {
  out.put('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) |
           has_control_byte(word)) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) {
      ++p;
      continue;
    }
    if (p > run) out.write(std::string_view(run, static_cast<size_t>(p - run)));
    char escape[6] = {'\\', 0, 0, 0, 0, 0};
    size_t length = 2;
    switch (c) {
      case '"': escape[1] = '"'; break;
      case '\\': escape[1] = '\\'; break;
      case '\b': escape[1] = 'b'; break;
      case '\t': escape[1] = 't'; break;
      case '\n': escape[1] = 'n'; break;
      case '\f': escape[1] = 'f'; break;
      case '\r': escape[1] = 'r'; break;
      default:
        static constexpr char kHex[] = "0123456789abcdef";
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = kHex[c >> 4];
        escape[5] = kHex[c & 0xF];
        length = 6;
    }
    out.write(std::string_view(escape, length));
    run = ++p;
  }
  if (end > run) out.write(std::string_view(run, static_cast<size_t>(end - run)));
  out.put('"');
}

template <typename Sink>
void scalar_to(Value value, Sink& out) {
  char buffer[kMaxNumberLength];
  switch (value.kind()) {
    case Kind::Null:
      out.write("null");
      return;
    case Kind::Boolean:
      out.write(value.as_boolean() ? std::string_view("true") : std::string_view("false"));
      return;
    case Kind::Unsigned: {
      char* end = std::to_chars(buffer, buffer + sizeof buffer, value.as_unsigned()).ptr;
      out.write(std::string_view(buffer, static_cast<size_t>(end - buffer)));
      return;
    }
    case Kind::Signed: {
      char* end = std::to_chars(buffer, buffer + sizeof buffer, value.as_signed()).ptr;
      out.write(std::string_view(buffer, static_cast<size_t>(end - buffer)));
      return;
    }
    case Kind::Double:
      out.write(std::string_view(buffer, format_double(value.as_double(), buffer)));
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
      string_to(member.key, out);
      out.put(':');
      compact_to(member.value, out);
    }
    out.put('}');
  } else {
    scalar_to(value, out);
  }
}

template <typename Sink>
void new_line(size_t level, Sink& out) {
  static constexpr char kSpaces[] = "                                                                ";
  constexpr size_t kChunk = sizeof kSpaces - 1;
  out.put('\n');
  size_t spaces = level * 2;
  while (spaces > 0) {
    size_t piece = spaces < kChunk ? spaces : kChunk;
    out.write(std::string_view(kSpaces, piece));
    spaces -= piece;
  }
}

template <typename Sink>
void pretty_to(Value value, size_t level, Sink& out) {
  if (value.is_array()) {
    std::span<const Value> items = value.as_array();
    if (items.empty()) {
      out.write("[]");
      return;
    }
    out.put('[');
    bool first = true;
    for (const Value& item : items) {
      if (!first) out.put(',');
      first = false;
      new_line(level + 1, out);
      pretty_to(item, level + 1, out);
    }
    new_line(level, out);
    out.put(']');
  } else if (value.is_object()) {
    std::span<const Member> members = value.as_object();
    if (members.empty()) {
      out.write("{}");
      return;
    }
    out.put('{');
    bool first = true;
    for (const Member& member : members) {
      if (!first) out.put(',');
      first = false;
      new_line(level + 1, out);
      string_to(member.key, out);
      out.write(": ");
      pretty_to(member.value, level + 1, out);
    }
    new_line(level, out);
    out.put('}');
  } else {
    scalar_to(value, out);
  }
}

}  // namespace

void write_compact(Value value, Writer& out) { compact_to(value, out); }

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

void write_pretty(Value value, Writer& out) { pretty_to(value, 0, out); }

std::string pretty(Value value) {
  std::string text;
  StringSink sink{text};
  pretty_to(value, 0, sink);
  return text;
}

void write_string(std::string_view text, Writer& out) { string_to(text, out); }

size_t format_double(double value, char* buffer) {
  if (!std::isfinite(value)) {
    std::memcpy(buffer, "null", 4);
    return 4;
  }
  // Scientific notation gives the shortest round-trip digits and the decimal exponent:
  // "-d.ddde+XX"; they are then laid out again.
  char scientific[kMaxNumberLength];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific).ptr;
  const char* p = scientific;
  char* out = buffer;
  if (*p == '-') *out++ = *p++;
  char digits[20];
  size_t count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  if (value == 0 || (exponent >= -5 && exponent < 16)) {
    if (exponent < 0) {
      // 0.000ddd
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exponent; --i) *out++ = '0';
      std::memcpy(out, digits, count);
      out += count;
    } else {
      size_t integer_digits = static_cast<size_t>(exponent) + 1;
      for (size_t i = 0; i < integer_digits; ++i) *out++ = i < count ? digits[i] : '0';
      *out++ = '.';
      if (count > integer_digits) {
        std::memcpy(out, digits + integer_digits, count - integer_digits);
        out += count - integer_digits;
      } else {
        *out++ = '0';
      }
    }
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'e';
    out = std::to_chars(out, buffer + kMaxNumberLength, exponent).ptr;
  }
  return static_cast<size_t>(out - buffer);
}

std::string format_double(double value) {
  char buffer[kMaxNumberLength];
  return std::string(buffer, format_double(value, buffer));
}

}  // namespace tovra::json
