// Escaping strings into JSON text, for any of the writers' sinks: a word or a 16-byte block at a
// time, straight into a staging buffer's room where the string fits it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal/scan.h"
#include "json/internal/staged_writer.h"
#include "json/internal/value_bits.h"
#include "json/value.h"

namespace tovra::json::internal {

inline bool needs_escape(unsigned char c) { return is_string_stop(c); }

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

// For each byte that needs escaping, the letter of its two-byte escape; 0 for those written
// as \u00XX. A table rather than a switch: text such as transcripts has an escape every few
// words, and the switch was a chain of comparisons.
struct ShortEscapes {
  char letter[256];
};
constexpr ShortEscapes make_short_escapes() {
  ShortEscapes table{};
  table.letter[static_cast<unsigned char>('"')] = '"';
  table.letter[static_cast<unsigned char>('\\')] = '\\';
  table.letter[static_cast<unsigned char>('\b')] = 'b';
  table.letter[static_cast<unsigned char>('\t')] = 't';
  table.letter[static_cast<unsigned char>('\n')] = 'n';
  table.letter[static_cast<unsigned char>('\f')] = 'f';
  table.letter[static_cast<unsigned char>('\r')] = 'r';
  return table;
}
inline constexpr ShortEscapes kShortEscapes = make_short_escapes();

// The escape of a byte that needs one, written at `to`; returns its end.
inline char* escape_to(unsigned char c, char* to) {
  to[0] = '\\';
  if (char letter = kShortEscapes.letter[c]; letter != 0) {
    to[1] = letter;
    return to + 2;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  to[1] = 'u';
  to[2] = '0';
  to[3] = '0';
  to[4] = kHex[c >> 4];
  to[5] = kHex[c & 0xF];
  return to + 6;
}

// The most a string of `size` bytes takes once escaped and quoted, slack included.
constexpr size_t escaped_bound(size_t size) { return 6 * size + 2 + kSlack; }

#if defined(__SSE2__)
// The blocks of a long text while a whole block follows the one at hand: all of a block's stops
// are taken from its one mask, the stretch after each escape put in place by a 16-byte copy
// that may run past it, into the text of the same block that a later escape or copy writes
// over. Transcripts carry an escape every few words, often two in one block. Returns where the
// text and the writing stopped; out of line, so that the short strings' callers stay small.
struct EscapedBlocks {
  const char* from;
  char* to;
};
[[gnu::noinline]] inline EscapedBlocks escape_blocks_to_raw(const char* p, const char* end,
                                                            char* to) {
  while (end - p >= 32) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    unsigned mask = string_stops_in_block(bytes);
    // Bytes from p[at] on are stored from `to` on, 16 of them.
    unsigned at = 0;
    while (mask != 0) {
      unsigned stop = static_cast<unsigned>(std::countr_zero(mask));
      mask &= mask - 1;
      to = escape_to(static_cast<unsigned char>(p[stop]), to + (stop - at));
      at = stop + 1;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
    }
    to += 16 - at;
    p += 16;
  }
  return {p, to};
}

// Writes `text` escaped, without its quotation marks, at `to` (room for escaped_bound); returns
// the end. Each 16-byte block is stored whole before its stops are looked at: one load, one
// store and one test per block instead of a scan followed by a copy.
inline char* escape_to_raw(std::string_view text, char* to) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (end - p >= 32) {
    EscapedBlocks done = escape_blocks_to_raw(p, end, to);
    p = done.from;
    to = done.to;
  }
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
    unsigned mask = string_stops_in_block(bytes) & valid;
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
  to = ValueBits::is_plain_string(value) ? copy_blocks(to, text.data(), text.size())
                                         : escape_to_raw(text, to);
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

// A string known to need no escaping: a plain copy between the quotation marks, then `after`
// when it is not NUL.
inline bool plain_string_to_staged(std::string_view text, StagedWriter& out, char after = '\0') {
  size_t size = text.size();
  if (size > StagedWriter::kSize - kSlack - 3) return false;
  char* to = out.room(size + kSlack + 3);
  *to++ = '"';
  to = copy_blocks(to, text.data(), size);
  *to++ = '"';
  *to = after;
  to += after != '\0' ? 1 : 0;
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

}  // namespace tovra::json::internal
