// Strings with escapes or ill-formed UTF-8: unescaped and repaired into the arena, surrogate pairs
// joined, each character checked.
#include <cstdint>
#include <cstring>
#include <string>

#include "json/internal/decoder.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::json::internal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes the UTF-8 form of `code_point` at `out` and returns its end.
char* append_utf8(char* out, uint32_t code_point) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

}  // namespace

// p_ is at the first backslash, or the first ill-formed UTF-8 sequence, of the string that began
// at `start`; the unescaped and repaired text goes to the strings' arena. Each maximal subpart of
// an ill-formed sequence becomes U+FFFD, which lengthens the text by up to two bytes: positions
// after it count the repaired text, as if the whole text had been repaired first. `facts` says
// what the result is: plain when no byte of it needs escaping (an escaped "/" or "é" does not),
// ASCII when it has no other byte.
bool Decoder::parse_escaped_string(const char* start, std::string_view& out, StringFacts& facts) {
  unescaped_.shrink(0);
  // Room for `count` (> 0) more bytes of the result; give_back() ends it at `end`.
  auto room = [this](size_t count) { return unescaped_.extend(count); };
  auto give_back = [this](char* end) {
    unescaped_.shrink(static_cast<size_t>(end - unescaped_.data()));
  };
  auto append = [&](const char* from, size_t count) {
    if (count > 0) std::memcpy(room(count), from, count);
  };
  append(start, static_cast<size_t>(p_ - start));
  bool plain = true;
  bool ascii = facts.ascii;
  for (;;) {
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = strings_.copy(std::string_view(unescaped_.data(), unescaped_.size()));
      shift_ += pending_shift_;
      pending_shift_ = 0;
      facts.plain = plain;
      facts.ascii = ascii;
      return true;
    }
    if (c < 0x20)
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
    if (c != '\\') {
      // A run up to the next quotation mark, escape or control character, copied whole; its
      // non-ASCII characters are checked on the way, and an ill-formed one ends it.
      const char* stop = find_string_stop(p_, end_);
      const char* q = p_;
      for (;;) {
        q = find_non_ascii(q, stop);
        if (q == stop) break;
        ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                                 reinterpret_cast<const unsigned char*>(end_));
        if (length < 0) break;
        ascii = false;
        q += length;
      }
      append(p_, static_cast<size_t>(q - p_));
      p_ = q;
      if (q == stop) continue;
      // (A subpart cut by the end of a piece that is not the last is replaced too, but the string
      // then does not end in that piece, and is read again whole from its start with the next.)
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(q),
                                               reinterpret_cast<const unsigned char*>(end_));
      append(kReplacement.data(), kReplacement.size());
      pending_shift_ += kReplacement.size() - static_cast<size_t>(-length);
      p_ -= length;
      ascii = false;
      continue;
    }
    ++p_;
    if (p_ == end_) return fail_at_end("EOF while parsing a string");
    char escaped;
    switch (*p_) {
      case '"':
        escaped = '"';
        break;
      case '\\':
        escaped = '\\';
        break;
      case '/':
        *room(1) = '/';
        ++p_;
        continue;
      case 'b':
        escaped = '\b';
        break;
      case 'f':
        escaped = '\f';
        break;
      case 'n':
        escaped = '\n';
        break;
      case 'r':
        escaped = '\r';
        break;
      case 't':
        escaped = '\t';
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
        if (unit < 0x80) {
          plain = plain && !is_string_stop(static_cast<unsigned char>(unit));
        } else {
          ascii = false;
        }
        give_back(append_utf8(room(4), unit));
        continue;  // p_ is already past the escape
      }
      default:
        return fail("invalid escape", p_);
    }
    // An escape of a byte that needs one.
    *room(1) = escaped;
    plain = false;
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
