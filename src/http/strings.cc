// Text helpers shared by the parsers and writers of the transport.
#include "http/strings.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tovra::http {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Below 64: the digit's value; the other codes are kinds of byte that are not digits.
enum : unsigned char { kBlank = 0x40, kPadding = 0x41, kInvalid = 0x80 };

struct Base64Tables {
  unsigned char value[256];
  // The value of a digit placed where it goes in a group of four (the first digit's shifted
  // by 18 bits, the last's by 0), or kNotDigit for any other byte: one lookup per digit and one
  // test per group.
  uint32_t placed[4][256];
  static constexpr uint32_t kNotDigit = 0x80000000;
};

// Made by the compiler: nothing to build at run time, read-only data in the executable.
constexpr Base64Tables make_base64_tables() {
  Base64Tables t{};
  for (unsigned char& value : t.value) value = kInvalid;
  for (int i = 0; i < 64; ++i)
    t.value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  for (unsigned char blank : {' ', '\t', '\r', '\n'}) t.value[blank] = kBlank;
  t.value[static_cast<unsigned char>('=')] = kPadding;
  for (int position = 0; position < 4; ++position) {
    for (int c = 0; c < 256; ++c) {
      t.placed[position][c] = t.value[c] < 64
                                  ? static_cast<uint32_t>(t.value[c]) << (18 - 6 * position)
                                  : Base64Tables::kNotDigit;
    }
  }
  return t;
}

constexpr Base64Tables kBase64Tables = make_base64_tables();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  const Base64Tables& tables = kBase64Tables;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // Decoded straight into a buffer of the final size (certificate bundles are hundreds of
  // kilobytes), whole groups of four digits at a time: the lines of PEM text are such groups
  // with a line break between them. The buffer has room for the byte a group's four-byte store
  // writes beyond its three.
  std::string out(size / 4 * 3 + 4, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  size_t at = 0, written = 0;
  uint32_t group = 0;
  int count = 0, padding = 0;
  while (at < size) {
    if (count == 0 && padding == 0) {
      for (; at + 4 <= size; at += 4) {
        uint32_t bits = tables.placed[0][in[at]] | tables.placed[1][in[at + 1]] |
                        tables.placed[2][in[at + 2]] | tables.placed[3][in[at + 3]];
        if (bits & Base64Tables::kNotDigit) break;  // not four digits: one byte at a time
        uint32_t bytes = bits << 8;                 // the three bytes first, in order
        if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
        std::memcpy(to + written, &bytes, 4);
        written += 3;
      }
      if (at == size) break;
    }
    unsigned char value = tables.value[in[at++]];
    if (value < 64) {
      if (padding > 0) return std::nullopt;  // data after padding
      group = group << 6 | value;
      if (++count == 4) {
        to[written] = static_cast<unsigned char>(group >> 16);
        to[written + 1] = static_cast<unsigned char>(group >> 8);
        to[written + 2] = static_cast<unsigned char>(group);
        written += 3;
        group = 0;
        count = 0;
      }
    } else if (value == kPadding) {
      ++padding;
    } else if (value == kInvalid) {
      return std::nullopt;
    }
  }
  if (count == 1 || (padding > 0 && count + padding != 4) || padding > 2) return std::nullopt;
  if (count == 2) {
    to[written++] = static_cast<unsigned char>(group >> 4);
  } else if (count == 3) {
    to[written++] = static_cast<unsigned char>(group >> 10);
    to[written++] = static_cast<unsigned char>(group >> 2);
  }
  out.resize(written);
  return out;
}

}  // namespace tovra::http
