// Byte-order comparison of object keys, inlined for the short keys that JSON objects carry.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovra::json::internal {

// a == b. Keys are short: comparing words in line beats a call to memcmp.
inline bool keys_equal(std::string_view a, std::string_view b) {
  size_t size = a.size();
  if (size != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (p == q) return true;  // the decoder shares the key views of repeated object layouts
  auto load64 = [](const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
  };
  auto load32 = [](const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  };
  if (size >= 8) {
    // Whole words, then the last word again, overlapping: no byte loop.
    for (size_t i = 0; i + 8 < size; i += 8) {
      if (load64(p + i) != load64(q + i)) return false;
    }
    return load64(p + size - 8) == load64(q + size - 8);
  }
  if (size >= 4) return load32(p) == load32(q) && load32(p + size - 4) == load32(q + size - 4);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// a < b in byte order (unsigned bytes, a proper prefix first), as std::string_view compares.
inline bool key_less(std::string_view a, std::string_view b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
  size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y;
    }
  }
  for (; i < common; ++i) {
    if (p[i] != q[i]) return p[i] < q[i];
  }
  return a.size() < b.size();
}

}  // namespace tovra::json::internal
