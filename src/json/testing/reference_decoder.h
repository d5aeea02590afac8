// A plain JSON decoder and writer written from the rules alone, the oracle of the differential
// tests and of the fuzzer. It shares nothing with what it checks: its own value type (standard
// containers), its own UTF-8 repair, a recursive descent over the repaired text, numbers
// classified by hand and rounded by the C library, and its own compact writer. It is slow on
// purpose: every rule is spelt out once, in the most obvious way.
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::json::reference {

struct Value {
  enum class Type { Null, Boolean, Unsigned, Signed, Double, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  uint64_t unsigned_number = 0;
  int64_t signed_number = 0;  // negative
  double double_number = 0;
  std::string text;
  std::vector<Value> elements;
  // An object's members: keys in byte order, each once, and the value of each key.
  std::vector<std::string> keys;
  std::vector<Value> values;

  // Doubles compare by their bits, so that -0.0 differs from 0.0.
  friend bool operator==(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
      case Type::Null:
        return true;
      case Type::Boolean:
        return a.boolean == b.boolean;
      case Type::Unsigned:
        return a.unsigned_number == b.unsigned_number;
      case Type::Signed:
        return a.signed_number == b.signed_number;
      case Type::Double:
        return std::memcmp(&a.double_number, &b.double_number, sizeof(double)) == 0;
      case Type::String:
        return a.text == b.text;
      case Type::Array:
        return a.elements == b.elements;
      case Type::Object:
        return a.keys == b.keys && a.values == b.values;
    }
    return false;
  }
};

struct Error {
  std::string description;
  size_t line = 0;
  size_t column = 0;
  std::string text() const {
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
};

struct Result {
  bool ok = false;
  Value value;  // when ok
  Error error;  // otherwise
};

// `bytes` with every maximal subpart of an ill-formed UTF-8 sequence replaced by U+FFFD
// (Unicode, chapter 3, "U+FFFD Substitution of Maximal Subparts").
inline std::string repair_utf8(std::string_view bytes) {
  // Allowed range of the second byte after each lead byte (table 3-7 of the standard); every
  // later byte is 80..BF.
  auto second_range = [](unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  };
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t needed = 0;  // continuation bytes the lead byte asks for
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) needed = 1;
    if (lead >= 0xE0 && lead <= 0xEF) needed = 2;
    if (lead >= 0xF0 && lead <= 0xF4) needed = 3;
    size_t taken = 1;  // bytes of the longest well-formed prefix
    bool whole = needed > 0;
    for (size_t k = 1; whole && k <= needed; ++k) {
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1) second_range(lead, low, high);
      if (i + k >= bytes.size()) {
        whole = false;
        break;
      }
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if (next < low || next > high) {
        whole = false;
        break;
      }
      taken = k + 1;
    }
    if (whole) {
      out.append(bytes.substr(i, needed + 1));
      i += needed + 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += taken;
    }
  }
  return out;
}

namespace detail {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  Result run() {
    Result result;
    skip_whitespace();
    if (at_end()) {
      eof("EOF while parsing a value");
    } else if (value(result.value)) {
      skip_whitespace();
      if (!at_end()) here("trailing characters");
    }
    result.ok = failed_ == false;
    if (!result.ok) result.error = error_;
    return result;
  }

 private:
  bool at_end() const { return position_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[position_]); }

  // The position of an error: lines counted from 1; the column counts the bytes of the line up
  // to and including the offending one, or all of them when the text ended.
  bool fail(std::string description, size_t offset, bool counts_itself) {
    if (failed_) return false;
    failed_ = true;
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = Error{std::move(description), line, offset - line_start + (counts_itself ? 1 : 0)};
    return false;
  }
  bool here(std::string description) { return fail(std::move(description), position_, true); }
  bool at(std::string description, size_t offset) {
    return fail(std::move(description), offset, true);
  }
  bool eof(std::string description) { return fail(std::move(description), text_.size(), false); }

  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++position_;
    }
  }

  // A value starts at position_ (not at the end).
  bool value(Value& out) {
    switch (peek()) {
      case '[':
        return array(out);
      case '{':
        return object(out);
      case '"':
        out.type = Value::Type::String;
        return string(out.text);
      case 't':
        out.type = Value::Type::Boolean;
        out.boolean = true;
        return word("true");
      case 'f':
        out.type = Value::Type::Boolean;
        out.boolean = false;
        return word("false");
      case 'n':
        out.type = Value::Type::Null;
        return word("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return here("expected value");
    }
  }

  bool word(std::string_view expected) {
    for (char c : expected) {
      if (at_end()) return eof("EOF while parsing a value");
      if (text_[position_] != c) return here("expected ident");
      ++position_;
    }
    return true;
  }

  // 127 containers may be open at once; the bracket of one more is refused.
  bool enter() {
    if (open_ == 127) return here("recursion limit exceeded");
    ++open_;
    ++position_;
    return true;
  }

  bool array(Value& out) {
    out.type = Value::Type::Array;
    if (!enter()) return false;
    skip_whitespace();
    if (at_end()) return eof("EOF while parsing a list");
    if (peek() == ']') {
      ++position_;
      --open_;
      return true;
    }
    for (;;) {
      out.elements.emplace_back();
      if (!value(out.elements.back())) return false;
      skip_whitespace();
      if (at_end()) return eof("EOF while parsing a list");
      if (peek() == ']') break;
      if (peek() != ',') return here("expected `,` or `]`");
      ++position_;
      skip_whitespace();
      if (at_end()) return eof("EOF while parsing a value");
      if (peek() == ']') return here("trailing comma");
    }
    ++position_;
    --open_;
    return true;
  }

  bool object(Value& out) {
    out.type = Value::Type::Object;
    if (!enter()) return false;
    skip_whitespace();
    if (at_end()) return eof("EOF while parsing an object");
    if (peek() == '}') {
      ++position_;
      --open_;
      return true;
    }
    if (peek() != '"') return here("key must be a string");
    std::vector<std::string> keys;
    std::vector<Value> values;
    for (;;) {
      keys.emplace_back();
      if (!string(keys.back())) return false;
      skip_whitespace();
      if (at_end()) return eof("EOF while parsing an object");
      if (peek() != ':') return here("expected `:`");
      ++position_;
      skip_whitespace();
      if (at_end()) return eof("EOF while parsing a value");
      values.emplace_back();
      if (!value(values.back())) return false;
      skip_whitespace();
      if (at_end()) return eof("EOF while parsing an object");
      if (peek() == '}') break;
      if (peek() != ',') return here("expected `,` or `}`");
      ++position_;
      skip_whitespace();
      if (at_end()) return eof("EOF while parsing a value");
      if (peek() == '}') return here("trailing comma");
      if (peek() != '"') return here("key must be a string");
    }
    ++position_;
    --open_;
    // Of a repeated key the later member stays; members end up in byte order of their keys.
    std::vector<size_t> kept;
    for (size_t i = 0; i < keys.size(); ++i) {
      bool repeated_later = false;
      for (size_t j = i + 1; j < keys.size(); ++j)
        repeated_later = repeated_later || keys[j] == keys[i];
      if (!repeated_later) kept.push_back(i);
    }
    auto bytes_before = [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
          });
    };
    std::sort(kept.begin(), kept.end(),
              [&](size_t a, size_t b) { return bytes_before(keys[a], keys[b]); });
    for (size_t i : kept) {
      out.keys.push_back(std::move(keys[i]));
      out.values.push_back(std::move(values[i]));
    }
    return true;
  }

  static void append_code_point(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 + c / 64);
      out += static_cast<char>(0x80 + c % 64);
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 + c / 4096);
      out += static_cast<char>(0x80 + c / 64 % 64);
      out += static_cast<char>(0x80 + c % 64);
    } else {
      out += static_cast<char>(0xF0 + c / 262144);
      out += static_cast<char>(0x80 + c / 4096 % 64);
      out += static_cast<char>(0x80 + c / 64 % 64);
      out += static_cast<char>(0x80 + c % 64);
    }
  }

  // Four hexadecimal digits after a "u" at position_ - 1.
  bool four_hex_digits(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return eof("EOF while parsing a string");
      char c = text_[position_];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return here("invalid escape");
      }
      unit = unit * 16 + digit;
      ++position_;
    }
    return true;
  }

  // position_ is at the opening quotation mark.
  bool string(std::string& out) {
    ++position_;
    for (;;) {
      if (at_end()) return eof("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        ++position_;
        return true;
      }
      if (c < 0x20) return here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++position_;
        continue;
      }
      ++position_;
      if (at_end()) return eof("EOF while parsing a string");
      char escape = text_[position_];
      const char* simple = std::strchr("\"\\/bfnrt", escape);
      if (escape != '\0' && simple != nullptr) {
        static constexpr char kMeaning[] = "\"\\/\b\f\n\r\t";
        out += kMeaning[simple - "\"\\/bfnrt"];
        ++position_;
        continue;
      }
      if (escape != 'u') return here("invalid escape");
      ++position_;
      uint32_t unit;
      if (!four_hex_digits(unit)) return false;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return at("invalid unicode code point", position_ - 1);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The escape of a trailing surrogate must follow at once.
        if (at_end()) return eof("EOF while parsing a string");
        if (peek() != '\\') return here("unexpected end of hex escape");
        ++position_;
        if (at_end()) return eof("EOF while parsing a string");
        if (peek() != 'u') return here("unexpected end of hex escape");
        ++position_;
        uint32_t trailing;
        if (!four_hex_digits(trailing)) return false;
        if (trailing < 0xDC00 || trailing > 0xDFFF) {
          return at("lone leading surrogate in hex escape", position_ - 1);
        }
        unit = 0x10000 + (unit - 0xD800) * 1024 + (trailing - 0xDC00);
      }
      append_code_point(out, unit);
    }
  }

  bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  // position_ is at a minus sign or a digit.
  bool number(Value& out) {
    size_t start = position_;
    bool negative = peek() == '-';
    if (negative) {
      ++position_;
      if (at_end()) return eof("EOF while parsing a value");
      if (!digit_here()) return here("invalid number");
    }
    size_t integer_start = position_;
    if (peek() == '0') {
      ++position_;
      if (digit_here()) return here("invalid number");
    } else {
      while (digit_here()) ++position_;
    }
    size_t integer_end = position_;
    bool fraction_or_exponent = false;
    if (!at_end() && peek() == '.') {
      fraction_or_exponent = true;
      ++position_;
      if (at_end()) return eof("EOF while parsing a value");
      if (!digit_here()) return here("invalid number");
      while (digit_here()) ++position_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      fraction_or_exponent = true;
      ++position_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++position_;
      if (at_end()) return eof("EOF while parsing a value");
      if (!digit_here()) return here("invalid number");
      while (digit_here()) ++position_;
    }
    std::string literal = text_.substr(start, position_ - start);

    if (!fraction_or_exponent) {
      // An integer: unsigned when it fits 64 bits and is not below zero ("-0" is zero), signed
      // when it is negative down to -2^63, a double otherwise.
      uint64_t magnitude = 0;
      bool fits = true;
      for (size_t i = integer_start; i < integer_end && fits; ++i) {
        uint64_t digit = static_cast<uint64_t>(text_[i] - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) {
          fits = false;
        } else {
          magnitude = magnitude * 10 + digit;
        }
      }
      if (fits && (!negative || magnitude == 0)) {
        out.type = Value::Type::Unsigned;
        out.unsigned_number = magnitude;
        return true;
      }
      if (fits && magnitude <= uint64_t{1} << 63) {
        out.type = Value::Type::Signed;
        out.signed_number =
            magnitude == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(magnitude);
        return true;
      }
    }
    // strtod rounds correctly; it reports both overflow and underflow as ERANGE, and only an
    // overflow leaves an infinity.
    errno = 0;
    double value = std::strtod(literal.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value)) return at("number out of range", position_ - 1);
    out.type = Value::Type::Double;
    out.double_number = value;
    return true;
  }

  const std::string& text_;
  size_t position_ = 0;
  size_t open_ = 0;
  bool failed_ = false;
  Error error_;
};

}  // namespace detail

// Decodes one JSON text after repairing its UTF-8: the value, or the first error with its
// position in the repaired text.
inline Result decode(std::string_view bytes) {
  std::string text = repair_utf8(bytes);
  return detail::Parser(text).run();
}

// A string as the writers write it: quoted, with the two-letter escapes and \u00XX for the
// other control characters, every other byte as it is.
inline std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[byte / 16];
          out += kHex[byte % 16];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Compact JSON text of `value`: members in key order, the escapes of the rules, integers in
// decimal and doubles in their shortest round-trip digits, in fixed notation from 1e-5 up to
// below 1e16 with at least one digit after the point, in exponent notation beyond.
inline std::string compact(const Value& value) {
  switch (value.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Boolean:
      return value.boolean ? "true" : "false";
    case Value::Type::Unsigned:
      return std::to_string(value.unsigned_number);
    case Value::Type::Signed:
      return std::to_string(value.signed_number);
    case Value::Type::Double: {
      double d = value.double_number;
      if (!std::isfinite(d)) return "null";
      std::string sign = std::signbit(d) ? "-" : "";
      if (d == 0) return sign + "0.0";
      // The shortest digits, as "d.ddde±x".
      char scientific[64];
      char* end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(d),
                                std::chars_format::scientific)
                      .ptr;
      std::string form(scientific, end);
      size_t e = form.find('e');
      std::string digits = form.substr(0, 1) + (e > 2 ? form.substr(2, e - 2) : "");
      int exponent = std::stoi(form.substr(e + 1));
      if (exponent < -5 || exponent >= 16) {
        std::string mantissa =
            digits.size() > 1 ? digits.substr(0, 1) + "." + digits.substr(1) : digits;
        return sign + mantissa + "e" + std::to_string(exponent);
      }
      std::string fixed;
      if (exponent < 0) {
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
      } else {
        size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) {
          fixed = digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
          fixed = digits.substr(0, whole) + "." + digits.substr(whole);
        }
      }
      return sign + fixed;
    }
    case Value::Type::String:
      return quoted_string(value.text);
    case Value::Type::Array: {
      std::string out = "[";
      for (size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0) out += ",";
        out += compact(value.elements[i]);
      }
      return out + "]";
    }
    case Value::Type::Object: {
      std::string out = "{";
      for (size_t i = 0; i < value.keys.size(); ++i) {
        if (i > 0) out += ",";
        Value key;
        key.type = Value::Type::String;
        key.text = value.keys[i];
        out += compact(key) + ":" + compact(value.values[i]);
      }
      return out + "}";
    }
  }
  return "";
}

}  // namespace tovra::json::reference
