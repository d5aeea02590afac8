// UTF-8 validation, repair and character counting, with word-at-a-time ASCII fast paths.
#include "text/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovra::text {

namespace {

constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

uint64_t load(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The continuation bytes (10xxxxxx) among the eight of `word`: their marked high bits,
// gathered into the top byte by one multiplication (no popcount instruction is assumed).
size_t continuation_bytes(uint64_t word) {
  uint64_t marks = (word & ~(word << 1) & kHighs) >> 7;
  return static_cast<size_t>((marks * 0x0101010101010101ULL) >> 56);
}

// The first byte at or after `p` that is not ASCII, or end.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  // 32 bytes at a time: the high bits of all of them at once.
  while (end - p >= 32) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) break;
    p += 32;
  }
#endif
  while (end - p >= 8 && (load(p) & kHighs) == 0) p += 8;
  while (p < end && *p < 0x80) ++p;
  return p;
}

// The offset of the first invalid sequence, or the size when there is none.
size_t first_invalid(std::string_view bytes) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* p = begin;
  const unsigned char* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      p = skip_ascii(p, end);
      continue;
    }
    ptrdiff_t length = sequence_length(p, end);
    if (length < 0) return static_cast<size_t>(p - begin);
    p += length;
  }
  return bytes.size();
}

// Appends `bytes` to `out`, repaired, from `offset` on (everything before is known valid).
template <typename Out>
void repair(std::string_view bytes, size_t offset, Out& out) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = begin + bytes.size();
  const unsigned char* p = begin + offset;
  out.append(bytes.substr(0, offset));
  while (p < end) {
    size_t valid = first_invalid(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    out.append(std::string_view(reinterpret_cast<const char*>(p), valid));
    p += valid;
    if (p == end) break;
    out.append(kReplacement);
    p += -sequence_length(p, end);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string replace_invalid_utf8(std::string_view bytes) {
  size_t offset = first_invalid(bytes);
  if (offset == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  repair(bytes, offset, out);
  return out;
}

void replace_invalid_utf8(Bytes& bytes) {
  size_t offset = first_invalid(bytes.view());
  if (offset == bytes.size()) return;
  Bytes out;
  out.reserve(bytes.size() + 16);
  repair(bytes.view(), offset, out);
  bytes = std::move(out);
}

Character first_character(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {(char32_t{lead & 0x1Fu} << 6) | (byte(1) & 0x3Fu), 2};
  if (lead < 0xF0) {
    return {(char32_t{lead & 0x0Fu} << 12) | (char32_t{byte(1) & 0x3Fu} << 6) | (byte(2) & 0x3Fu),
            3};
  }
  return {(char32_t{lead & 0x07u} << 18) | (char32_t{byte(1) & 0x3Fu} << 12) |
              (char32_t{byte(2) & 0x3Fu} << 6) | (byte(3) & 0x3Fu),
          4};
}

Character last_character(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return first_character(text.substr(start));
}

size_t count_characters(std::string_view text) {
  // Every byte but a continuation byte (10xxxxxx) starts a character.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  size_t continuations = 0;
#if defined(__SSE2__)
  if (text.size() >= 16) {
    // Continuation bytes are those below 0xC0 taken as signed bytes; each adds one to its lane
    // (the compare gives -1, subtracted), and the lanes are summed once at the end. The last
    // block overlaps the one before it, its already counted bytes masked off.
    const __m128i below = _mm_set1_epi8(static_cast<char>(0xC0));
    __m128i total = _mm_setzero_si128();
    while (end - p > 16) {
      __m128i lanes = _mm_setzero_si128();
      // At most 255 blocks per lane sum, so that no byte lane wraps.
      for (int i = 0; i < 255 && end - p > 16; ++i, p += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(bytes, below));
      }
      total = _mm_add_epi64(total, _mm_sad_epu8(lanes, _mm_setzero_si128()));
    }
    static constexpr unsigned char kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    size_t tail = static_cast<size_t>(end - p);  // 1 to 16
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + tail));
    __m128i ones =
        _mm_and_si128(_mm_and_si128(_mm_cmplt_epi8(bytes, below), keep), _mm_set1_epi8(1));
    total = _mm_add_epi64(total, _mm_sad_epu8(ones, _mm_setzero_si128()));
    continuations = static_cast<size_t>(_mm_cvtsi128_si64(total)) +
                    static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    return text.size() - continuations;
  }
#endif
  if (text.size() >= 8 && text.size() <= 16) {
    // Two words cover 8 to 16 bytes (names, mostly): the second one's bytes that the first
    // already counted are masked off.
    size_t overlap = 16 - text.size();
    uint64_t later = overlap == 8                                 ? 0
                     : std::endian::native == std::endian::little ? ~uint64_t{0} << (8 * overlap)
                                                                  : ~uint64_t{0} >> (8 * overlap);
    return text.size() - continuation_bytes(load(p)) - continuation_bytes(load(end - 8) & later);
  }
  while (end - p >= 8) {
    continuations += continuation_bytes(load(p));
    p += 8;
  }
  for (; p < end; ++p) continuations += (*p & 0xC0) == 0x80;
  return text.size() - continuations;
}

std::string_view first_characters(std::string_view text, size_t count) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* p = begin;
  const unsigned char* end = begin + text.size();
  size_t seen = 0;  // characters started so far
  while (p < end) {
    if (seen + 8 <= count && end - p >= 8 && (load(p) & kHighs) == 0) {
      p += 8;
      seen += 8;
      continue;
    }
    if ((*p & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    ++p;
  }
  return text.substr(0, static_cast<size_t>(p - begin));
}

}  // namespace tovra::text
