// Strings with escapes: unescaped into the arena, surrogate pairs joined, each character checked.
#include <cstdint>
#include <string>

#include "json/internal/decoder.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::json::internal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_utf8(std::string& out, uint32_t code_point) {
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

}  // namespace

// p_ is at the first backslash, or the first ill-formed UTF-8 sequence, of the string that began
// at `start`; the unescaped and repaired text goes to the strings' arena. Each maximal subpart of
// an ill-formed sequence becomes U+FFFD, which lengthens the text by up to two bytes: positions
// after it count the repaired text, as if the whole text had been repaired first.
bool Decoder::parse_escaped_string(const char* start, std::string_view& out) {
  unescaped_.assign(start, p_);
  for (;;) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = strings_.copy(unescaped_);
      shift_ += pending_shift_;
      pending_shift_ = 0;
      return true;
    }
    if (c < 0x20)
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
    if (c >= 0x80) {
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                               reinterpret_cast<const unsigned char*>(end_));
      if (length > 0) {
        unescaped_.append(p_, static_cast<size_t>(length));
        p_ += length;
        continue;
      }
      // (A subpart cut by the end of a piece that is not the last is replaced too, but the string
      // then does not end in that piece, and is read again whole from its start with the next.)
      unescaped_.append(kReplacement);
      pending_shift_ += kReplacement.size() - static_cast<size_t>(-length);
      p_ -= length;
      continue;
    }
    if (c != '\\') {
      const char* run = p_;
      p_ = find_string_stop_or_non_ascii(p_, end_);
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
bool Decoder::parse_hex_escape(uint32_t& unit) {
  ++p_;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    int digit = text::hex_value(*p_);
    if (digit < 0) return fail("invalid escape", p_);
    unit = unit * 16 + static_cast<uint32_t>(digit);
    ++p_;
  }
  return true;
}

}  // namespace tovra::json::internal
