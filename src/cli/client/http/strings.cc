// Text helpers shared by the parsers and writers of the transport.
#include "cli/client/http/strings.h"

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

std::optional<std::string> base64_decode(std::string_view text) {
  // -1: not base64; -2: whitespace, skipped; -3: padding.
  static const auto table = [] {
    struct Table {
      signed char value[256];
    } t{};
    std::memset(t.value, -1, sizeof t.value);
    for (int i = 0; i < 64; ++i)
      t.value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    for (unsigned char blank : {' ', '\t', '\r', '\n'}) t.value[blank] = -2;
    t.value[static_cast<unsigned char>('=')] = -3;
    return t;
  }();
  // Certificate bundles are hundreds of kilobytes: decode straight into a buffer of the final
  // size instead of appending byte by byte.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t written = 0;
  uint32_t group = 0;
  int count = 0, padding = 0;
  for (char c : text) {
    signed char value = table.value[static_cast<unsigned char>(c)];
    if (value >= 0) {
      if (padding > 0) return std::nullopt;  // data after padding
      group = group << 6 | static_cast<uint32_t>(value);
      if (++count == 4) {
        out[written] = static_cast<char>(group >> 16);
        out[written + 1] = static_cast<char>((group >> 8) & 0xFF);
        out[written + 2] = static_cast<char>(group & 0xFF);
        written += 3;
        group = 0;
        count = 0;
      }
    } else if (value == -3) {
      ++padding;
    } else if (value == -1) {
      return std::nullopt;
    }
  }
  if (count == 1 || (padding > 0 && count + padding != 4) || padding > 2) return std::nullopt;
  if (count == 2) {
    out[written++] = static_cast<char>(group >> 4);
  } else if (count == 3) {
    out[written++] = static_cast<char>(group >> 10);
    out[written++] = static_cast<char>((group >> 2) & 0xFF);
  }
  out.resize(written);
  return out;
}

}  // namespace tovra::http
