// Host parsing and serialization: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace tovra::url {

using Ipv6Address = std::array<uint16_t, 8>;

// Parses `input` (the host text between "//" or "@" and the port, still percent-encoded) and
// appends its serialization to `out`: a lower-case ASCII domain, a dotted IPv4 address, a
// bracketed IPv6 address, or an opaque host when `special` is false. Returns the kind of host,
// or nothing (and `out` unchanged) when the host is invalid.
std::optional<HostKind> append_host(std::string_view input, bool special, std::string& out);

// The IPv4 parser of the standard: one to four parts in decimal, octal ("0" prefix) or hex
// ("0x"), the last filling the remaining bytes, e.g. "10.1" is 10.0.0.1. Nothing when `input`
// is not a valid IPv4 address.
std::optional<uint32_t> parse_ipv4(std::string_view input);
// Whether the last label of a domain is a number, which makes the domain an IPv4 address.
bool ends_in_number(std::string_view domain);
// Appends the dotted decimal form, e.g. "10.0.0.1".
void append_ipv4(std::string& out, uint32_t address);

// The IPv6 parser of the standard (no brackets), with "::" and a trailing dotted IPv4 part.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Appends the canonical form without brackets: lower-case hex, the first longest run of two or
// more zero pieces written "::".
void append_ipv6(std::string& out, const Ipv6Address& address);

// Domain to ASCII with beStrict false: UTS #46 ToASCII, then the checks of the URL standard
// (non-empty, no forbidden domain code point). `domain` is UTF-8, already percent-decoded.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tovra::url
