// Finding the next byte that ends a run of plain string content: a quotation mark, a reverse
// solidus or a control character. Shared by the decoder and the string writer, the two hottest
// loops of a large answer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovra::json::internal {

inline bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Marks the stop bytes among the eight at `p` in the high bit of their byte, the first byte in
// the lowest one. The lowest mark is exact; the subtraction trick may mark falsely only above a
// true mark, which callers never look at.
inline uint64_t string_stops_in_word(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
          ((word - kOnes * 0x20) & ~word)) &
         kHighs;
}

#if defined(__SSE2__)
// The stop bytes among the 16 of `bytes`, one bit each, the first in the lowest.
inline unsigned string_stops_in_block(__m128i bytes) {
  // A byte is below 0x20 when the unsigned minimum with 0x1F leaves it unchanged.
  __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                               _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}

// The stop bytes and the bytes from 0x80 up among the 16 of `bytes`, one bit each: taken as
// signed, both the control characters and the non-ASCII bytes are below 0x20, so that one
// comparison finds them all.
inline unsigned string_stops_or_non_ascii_in_block(__m128i bytes) {
  __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                               _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

#if defined(__SSE2__)
// How many of the 16 bytes of `bytes` open with string content that needs no closer look:
// no stop byte, and non-ASCII bytes only in whole two- and three-byte characters of the common
// forms (leads C2 to DF, E1 to EC, EE and EF, which allow any continuation byte); a character
// that the block cuts is left out whole. The byte there is a stop, a character of another form
// (or an ill-formed one), or the start of the next block. `non_ascii` is set when any of them
// is not ASCII. Text in any language then costs the same per byte as ASCII.
inline unsigned plain_utf8_prefix(__m128i bytes, bool& non_ascii) {
  unsigned stops = string_stops_in_block(bytes);
  unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  unsigned limit = stops == 0 ? 16 : static_cast<unsigned>(std::countr_zero(stops));
  unsigned below = (1u << limit) - 1;
  if ((high & below) == 0) return limit;
  non_ascii = true;
  // Taken as signed bytes: continuations 0x80 to 0xBF are -128 to -65, leads C2 to DF -62 to
  // -33, E1 to EF -31 to -17 (ED, -19, excluded: its continuations are restricted).
  unsigned continuation =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))));
  unsigned two = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
      _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)))));
  unsigned three = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(-19)),
                       _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-32)),
                                     _mm_cmplt_epi8(bytes, _mm_set1_epi8(-16))))));
  if (stops == 0) {
    // A character cut by the end of the block starts the next one.
    if (unsigned cut = (two & 0x8000) | (three & 0xC000); cut != 0) {
      limit = static_cast<unsigned>(std::countr_zero(cut));
      below = (1u << limit) - 1;
    }
  }
  two &= below;
  three &= below;
  unsigned expected = (two << 1) | (three << 1) | (three << 2);
  if ((continuation & below) == expected &&
      (high & below) == ((two | three | continuation) & below))
    return limit;
  // Up to the first non-ASCII byte: the caller looks at that character itself.
  return static_cast<unsigned>(std::countr_zero(high & below));
}
#endif

// The first stop byte in [p, end), or end; with `or_non_ascii`, also the first byte from 0x80
// up. Reads only inside [p, end).
template <bool or_non_ascii = false>
inline const char* find_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask =
        or_non_ascii ? string_stops_or_non_ascii_in_block(bytes) : string_stops_in_block(bytes);
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  if constexpr (!or_non_ascii) {
    while (end - p >= 8) {
      if (uint64_t marks = string_stops_in_word(p); marks != 0)
        return p + std::countr_zero(marks) / 8;
      p += 8;
    }
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_string_stop(c) || (or_non_ascii && c >= 0x80)) return p;
    ++p;
  }
  return p;
}

// The first byte from 0x80 up in [p, end), or end. Reads only inside [p, end).
inline const char* find_non_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

}  // namespace tovra::json::internal
