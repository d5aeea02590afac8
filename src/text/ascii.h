// ASCII helpers for the texts that protocols define byte by byte (URLs, HTTP fields, JSON
// escapes): case and hexadecimal digits. Every byte outside ASCII is left as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_ascii_hex_digit(char c) { return hex_value(c) >= 0; }

// `c` lowered when it is an ASCII capital letter.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `text` with its ASCII capital letters lowered.
inline std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// Whether `a` and `b` are the same once their ASCII capital letters are lowered, as HTTP field
// names and URL escapes compare.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace tovra::text
