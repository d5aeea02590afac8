// Strings with escapes or ill-formed UTF-8: unescaped and repaired into the arena, surrogate pairs
// joined, each character checked.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal/copy.h"
#include "json/internal/decoder.h"
#include "json/internal/scan.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::json::internal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// The room asked of the result's buffer at a time.
constexpr size_t kUnescapeRoom = 4096;

// Writes the UTF-8 form of `code_point` at `out` and returns its end.
[[gnu::always_inline]] inline char* append_utf8(char* out, uint32_t code_point) {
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

// The values of the hexadecimal digits, -1 for any other byte.
struct HexTable {
  int8_t value[256];
};
constexpr HexTable make_hex_table() {
  HexTable table{};
  for (int c = 0; c < 256; ++c)
    table.value[c] = static_cast<int8_t>(text::hex_value(static_cast<char>(c)));
  return table;
}
constexpr HexTable kHex = make_hex_table();

// The value of the four hexadecimal digits at `p` (all readable), or -1 when one is not: a
// digit that is not one makes the whole negative.
int32_t four_hex_digits(const char* p) {
  auto digit = [p](int i) {
    return static_cast<int32_t>(kHex.value[static_cast<unsigned char>(p[i])]);
  };
  int32_t a = digit(0), b = digit(1), c = digit(2), d = digit(3);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// For the byte after a reverse solidus: the byte that its escape stands for, when it is one of
// the two-byte escapes; 0 otherwise (a \u escape, or an invalid one).
struct EscapeTable {
  char byte[256];
};
constexpr EscapeTable make_escape_table() {
  EscapeTable table{};
  table.byte[static_cast<unsigned char>('"')] = '"';
  table.byte[static_cast<unsigned char>('\\')] = '\\';
  table.byte[static_cast<unsigned char>('/')] = '/';
  table.byte[static_cast<unsigned char>('b')] = '\b';
  table.byte[static_cast<unsigned char>('f')] = '\f';
  table.byte[static_cast<unsigned char>('n')] = '\n';
  table.byte[static_cast<unsigned char>('r')] = '\r';
  table.byte[static_cast<unsigned char>('t')] = '\t';
  return table;
}
constexpr EscapeTable kEscapes = make_escape_table();

}  // namespace

// p_ is at the first backslash, or the first ill-formed UTF-8 sequence, of the string that began
// at `start`; the unescaped and repaired text goes to the strings' arena. Each maximal subpart of
// an ill-formed sequence becomes U+FFFD, which lengthens the text by up to two bytes: positions
// after it count the repaired text, as if the whole text had been repaired first. `facts` says
// what the result is: plain when no byte of it needs escaping (an escaped "/" or "é" does not),
// ASCII when it has no other byte.
bool Decoder::parse_escaped_string(const char* start, std::string_view& out, StringFacts& facts) {
  // The result is written through a local cursor straight into the free end of the strings'
  // arena, and kept there once whole: it is copied once, from the text to where it stays. Should
  // it outgrow that room (the end of a block, or a string longer than a block), what is written
  // moves to the scratch buffer, which grows with it, and is copied to the arena at the end.
  char* base = strings_.free_begin();
  char* w = base;
  char* limit = strings_.free_end();
  bool in_scratch = false;
  auto ensure = [&](size_t count) {
    if (static_cast<size_t>(limit - w) >= count) return;
    size_t written = static_cast<size_t>(w - base);
    if (!in_scratch) {
      unescaped_.shrink(0);
      char* room = unescaped_.room(written + count + kUnescapeRoom);
      if (written > 0) std::memcpy(room, base, written);
      in_scratch = true;
    } else {
      unescaped_.shrink(written);  // what is written so far, kept as the buffer grows
      unescaped_.room(count + kUnescapeRoom);
    }
    base = unescaped_.data();
    w = base + written;
    limit = base + unescaped_.capacity();
  };
  size_t prefix = static_cast<size_t>(p_ - start);
  ensure(prefix + 32);
  if (prefix > 0) std::memcpy(w, start, prefix);
  w += prefix;
  bool plain = true;
  bool ascii = facts.ascii;
  // A local cursor: stores into the result may alias p_, which would then be reloaded at every
  // byte. p_ follows it where a failure or a call needs it.
  const char* p = p_;
  const char* const end = end_;
  for (;;) {
    // Plain content, copied 16 bytes at a time as it is scanned: each block is stored whole at
    // the end of the result, and counted up to its first byte that is not plain ASCII. The
    // characters and escapes that text is mostly made of are taken here too, in line: two-byte
    // escapes, \u escapes and surrogate pairs, well-formed UTF-8; the rest, faults included,
    // goes below.
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      ensure(32);  // the block, and what one character or escape after it adds
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
      bool non_ascii = false;
      unsigned plain_bytes = plain_utf8_prefix(bytes, non_ascii);
      if (non_ascii) ascii = false;
      if (plain_bytes == 16) {
        w += 16;
        p += 16;
        continue;
      }
      w += plain_bytes;
      p += plain_bytes;
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\' && end - p >= 6) {
        if (char escaped = kEscapes.byte[static_cast<unsigned char>(p[1])]; escaped != 0) {
          *w++ = escaped;
          plain = plain && escaped == '/';
          p += 2;
          continue;
        }
        if (p[1] == 'u') {
          int32_t unit = four_hex_digits(p + 2);
          if (unit >= 0 && (unit < 0xD800 || unit > 0xDFFF)) {
            if (unit < 0x80) {
              plain = plain && !is_string_stop(static_cast<unsigned char>(unit));
            } else {
              ascii = false;
            }
            w = append_utf8(w, static_cast<uint32_t>(unit));
            p += 6;
            continue;
          }
          // A surrogate pair, whole in the text: what emoji come as.
          if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
            int32_t trailing = four_hex_digits(p + 8);
            if (trailing >= 0xDC00 && trailing <= 0xDFFF) {
              w = append_utf8(w, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<uint32_t>(trailing) - 0xDC00));
              ascii = false;
              p += 12;
              continue;
            }
          }
        }
      } else if (c >= 0x80) {
        ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                 reinterpret_cast<const unsigned char*>(end));
        if (length > 0) {
          copy_exact(w, p, static_cast<size_t>(length));
          w += length;
          p += length;
          ascii = false;
          continue;
        }
      }
      break;
    }
#endif
    while (p < end && !is_string_stop(static_cast<unsigned char>(*p)) &&
           static_cast<unsigned char>(*p) < 0x80) {
      ensure(1);
      *w++ = *p++;
    }
    // Room for what one character or escape adds (at most four bytes).
    ensure(4);
    if (p == end) {
      p_ = p;
      return fail_at_end("EOF while parsing a string");
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      p_ = p + 1;
      if (in_scratch) {
        out = strings_.copy(std::string_view(base, static_cast<size_t>(w - base)));
      } else if (w == base) {
        out = {};
      } else {
        strings_.keep_written(w);
        out = std::string_view(base, static_cast<size_t>(w - base));
      }
      shift_ += pending_shift_;
      pending_shift_ = 0;
      facts.plain = plain;
      facts.ascii = ascii;
      return true;
    }
    if (c < 0x20)
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p);
    if (c >= 0x80) {
      ascii = false;
      ptrdiff_t length = text::sequence_length(reinterpret_cast<const unsigned char*>(p),
                                               reinterpret_cast<const unsigned char*>(end));
      if (length > 0) {
        copy_exact(w, p, static_cast<size_t>(length));
        w += length;
        p += length;
        continue;
      }
      // (A subpart cut by the end of a piece that is not the last is replaced too, but the string
      // then does not end in that piece, and is read again whole from its start with the next.)
      copy_exact(w, kReplacement.data(), kReplacement.size());
      w += kReplacement.size();
      pending_shift_ += kReplacement.size() - static_cast<size_t>(-length);
      p -= length;
      continue;
    }
    // A reverse solidus.
    if (end - p < 2) {
      p_ = end;
      return fail_at_end("EOF while parsing a string");
    }
    char escaped;
    switch (p[1]) {
      case '"':
        escaped = '"';
        break;
      case '\\':
        escaped = '\\';
        break;
      case '/':
        *w++ = '/';
        p += 2;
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
        if (int32_t digits = end - p >= 6 ? four_hex_digits(p + 2) : -1; digits >= 0) {
          unit = static_cast<uint32_t>(digits);
          p += 6;
        } else {
          p_ = p + 1;
          if (!parse_hex_escape(unit)) return false;
          p = p_;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("invalid unicode code point", p - 1);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A leading surrogate must be followed at once by the escape of a trailing one.
          p_ = p;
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
          p = p_;
        }
        if (unit < 0x80) {
          plain = plain && !is_string_stop(static_cast<unsigned char>(unit));
        } else {
          ascii = false;
        }
        w = append_utf8(w, unit);
        continue;
      }
      default:
        return fail("invalid escape", p + 1);
    }
    // An escape of a byte that needs one.
    *w++ = escaped;
    plain = false;
    p += 2;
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
