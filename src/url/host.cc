// Host parsing and serialization: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#include "url/host.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/percent_encode.h"

namespace tovra::url {
namespace {

using text::ascii_lower;
using text::hex_value;
using text::is_ascii_digit;
using text::is_ascii_hex_digit;
using text::is_valid_utf8;

constexpr bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// Byte classes for the host fast path.
constexpr uint8_t kForbiddenDomain = 1, kNotPlain = 2, kMaybeAce = 4;
struct HostByteTable {
  uint8_t kind[256];
  constexpr HostByteTable() : kind() {
    for (unsigned c = 0; c < 256; ++c) {
      uint8_t k = 0;
      if (c < 0x80 && is_forbidden_domain(static_cast<unsigned char>(c))) k |= kForbiddenDomain;
      if (c >= 0x80 || c == '%') k |= kNotPlain;
      if (c == 'x' || c == 'X') k |= kMaybeAce;
      kind[c] = k;
    }
  }
};
constexpr HostByteTable kHostByteTable{};
constexpr const uint8_t* kHostBytes = kHostByteTable.kind;

// Values above 2^32 are clamped there: every such number is refused later, and clamping keeps
// arbitrarily long digit strings from overflowing.
constexpr uint64_t kTooLarge = uint64_t{1} << 32;

// The IPv4 number parser: nothing when `part` is not a number in its radix.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (c < '0' || c >= static_cast<char>('0' + radix)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

struct FreeDeleter {
  void operator()(char* p) const { idn2_free(p); }
};

// One label (or, when it holds non-ASCII full stops, a few) through libidn2's UTS #46 ToASCII.
//
// Flags: IDN2_NONTRANSITIONAL selects UTS #46 processing with nontransitional mapping
// (Transitional_Processing = false; it also normalises to NFC), and IDN2_USE_STD3_ASCII_RULES
// is left out (UseSTD3ASCIIRules = false). libidn2 always checks joiners (CheckJoiners = true)
// and the bidi rule (CheckBidi = true). Labels go one at a time, so libidn2's 253-byte domain
// limit never applies (VerifyDnsLength = false), and ASCII labels without "xn--" never reach it
// at all: for them UTS #46 is lower-casing, which the caller does.
//
// Where libidn2 cannot follow the standard (it applies IDNA2008 on top of UTS #46 and has no
// switch for it), a non-ASCII or "xn--" label is
//  - refused for hyphens in the third and fourth positions or at either end (the standard has
//    CheckHyphens = false),
//  - refused when its ACE form is longer than 63 bytes (VerifyDnsLength = false would allow it),
//  - refused for code points that UTS #46 keeps but IDNA2008 disallows, such as emoji and
//    other symbols (U+2603 gives xn--n3h in the standard),
//  - checked against the bidi rule on its own: the standard also holds every other label of a
//    domain with a right-to-left label to that rule, which is not checked here.
// All but the last make the parser stricter than the standard, never looser.
bool append_idna_label(std::string& out, const std::string& label) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()),
                                reinterpret_cast<uint8_t**>(&raw), IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, FreeDeleter> owned(raw);
  if (rc != IDN2_OK || raw == nullptr) return false;
  for (const char* c = raw; *c != '\0'; ++c) out.push_back(ascii_lower(*c));
  return true;
}

}  // namespace

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  uint64_t numbers[4];
  size_t count = 0;
  // A single trailing dot is allowed ("1.2.3.4."), an empty part anywhere else is not.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  // A number ends in a digit, a hex digit or the "x" of a bare "0x"; most names end otherwise.
  const char final_char = domain.empty() ? '\0' : domain.back();
  if (!is_ascii_hex_digit(final_char) && final_char != 'x' && final_char != 'X') return false;
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

void append_ipv4(std::string& out, uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.append(std::to_string((address >> shift) & 0xff));
    if (shift != 0) out.push_back('.');
  }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < n && is_ascii_hex_digit(input[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= n || !is_ascii_digit(input[p])) return std::nullopt;
        while (p < n && is_ascii_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is written "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out.append(i == 0 ? "::" : ":");
      i += best - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 15;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII character is never mapped away, only lower-cased, so a forbidden one fails here
  // already; this also keeps NUL away from libidn2, which reads C strings.
  for (char c : domain) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (!is_valid_utf8(domain)) return std::nullopt;  // U+FFFD is disallowed anyway

  std::string result;
  result.reserve(domain.size());
  std::string label;
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    const std::string_view piece =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool ascii = true;
    for (char c : piece) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && !starts_with_xn(piece)) {
      // UTS #46 maps ASCII only by lower-casing it (UseSTD3ASCIIRules = false).
      for (char c : piece) result.push_back(ascii_lower(c));
    } else if (!piece.empty()) {
      label.assign(piece);
      if (!append_idna_label(result, label)) return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    result.push_back('.');
    start = dot + 1;
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

std::optional<HostKind> append_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    out.push_back('[');
    append_ipv6(out, *address);
    out.push_back(']');
    return HostKind::Ipv6;
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (input.empty()) return HostKind::Empty;
    append_percent_encoded(out, input, EncodeSet::C0Control);
    return HostKind::Opaque;
  }
  if (input.empty()) return std::nullopt;

  // Fast path for the usual host: ASCII, nothing percent-encoded and no ACE label, which UTS #46
  // only lower-cases. It is written straight into `out`.
  bool plain = true, forbidden = false;
  for (size_t i = 0; i < input.size(); ++i) {
    const uint8_t kind = kHostBytes[static_cast<unsigned char>(input[i])];
    if ((kind & kNotPlain) != 0 || ((kind & kMaybeAce) != 0 && (i == 0 || input[i - 1] == '.') &&
                                    starts_with_xn(input.substr(i)))) {
      plain = false;
      break;
    }
    forbidden |= (kind & kForbiddenDomain) != 0;
  }
  if (plain) {
    if (forbidden) return std::nullopt;
    const size_t begin = out.size();
    out.append(input);
    for (size_t i = begin; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
    const std::string_view domain(out.data() + begin, out.size() - begin);
    if (!ends_in_number(domain)) return HostKind::Domain;
    const auto address = parse_ipv4(domain);
    out.resize(begin);
    if (!address) return std::nullopt;
    append_ipv4(out, *address);
    return HostKind::Ipv4;
  }

  const bool has_percent = input.find('%') != std::string_view::npos;
  std::string decoded;
  if (has_percent) decoded = percent_decode(input);
  const std::string_view domain = has_percent ? std::string_view(decoded) : input;
  const auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    append_ipv4(out, *address);
    return HostKind::Ipv4;
  }
  out.append(*ascii);
  return HostKind::Domain;
}

}  // namespace tovra::url
