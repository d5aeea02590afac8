// Percent-encoding and -decoding of URL components, UTF-8 aware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::url {

// The standard's percent-encode sets. Every set also holds the C0 controls, U+007F and every
// code point above U+007F.
enum class EncodeSet : uint8_t {
  C0Control,       // only the controls and non-ASCII
  Fragment,        // + space " < > `
  Query,           // + space " # < >
  SpecialQuery,    // Query + '
  Path,            // Query + ? ` { }
  Userinfo,        // Path + / : ; = @ [ \ ] ^ |
  Component,       // Userinfo + $ % & + ,
  FormUrlencoded,  // Component + ! ' ( ) ~
};

// Appends `text` to `out`, each byte of a code point in `set` as "%XX" (upper-case hex). An
// invalid UTF-8 sequence counts as U+FFFD ("%EF%BF%BD"), one per maximal invalid subpart, so
// the result is always ASCII.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);
// The same into a new string.
std::string percent_encode(std::string_view text, EncodeSet set);

// Bytes with every "%" followed by two hex digits replaced by the byte they name; any other
// "%" is kept. The result need not be valid UTF-8.
std::string percent_decode(std::string_view text);

namespace detail {

// One bit per set in kEncodeMasks, indexed by EncodeSet.
constexpr uint8_t set_bit(EncodeSet set) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(set));
}

constexpr bool in_list(char c, std::string_view list) {
  return list.find(c) != std::string_view::npos;
}

constexpr uint8_t ascii_mask(unsigned char c) {
  if (c < 0x20 || c >= 0x7f) return 0xff;
  const char ch = static_cast<char>(c);
  uint8_t mask = 0;
  const bool query = in_list(ch, " \"#<>");
  const bool path = query || in_list(ch, "?`{}");
  const bool userinfo = path || in_list(ch, "/:;=@[\\]^|");
  const bool component = userinfo || in_list(ch, "$%&+,");
  if (in_list(ch, " \"<>`")) mask |= set_bit(EncodeSet::Fragment);
  if (query) mask |= set_bit(EncodeSet::Query);
  if (query || ch == '\'') mask |= set_bit(EncodeSet::SpecialQuery);
  if (path) mask |= set_bit(EncodeSet::Path);
  if (userinfo) mask |= set_bit(EncodeSet::Userinfo);
  if (component) mask |= set_bit(EncodeSet::Component);
  if (component || in_list(ch, "!'()~")) mask |= set_bit(EncodeSet::FormUrlencoded);
  return mask;
}

struct EncodeTable {
  uint8_t mask[256];
  constexpr EncodeTable() : mask() {
    for (unsigned c = 0; c < 256; ++c) mask[c] = ascii_mask(static_cast<unsigned char>(c));
  }
};
inline constexpr EncodeTable kEncodeTable{};

// Whether the ASCII byte `c` is percent-encoded by `set`.
constexpr bool in_set(unsigned char c, EncodeSet set) {
  return (kEncodeTable.mask[c] & set_bit(set)) != 0;
}

// Appends the code point at in[p] (a byte >= 0x80) percent-encoded; returns the bytes consumed.
size_t append_encoded_non_ascii(std::string& out, std::string_view in, size_t p);

// Appends "%XX" for one byte.
inline void append_escaped_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(escaped, 3);
}

}  // namespace detail
}  // namespace tovra::url
