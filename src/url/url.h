// URL parsing by the WHATWG URL standard: the request URL and a redirect's Location.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::url {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed URL record. The getters return the standard's API attributes, so that the
// conformance table can be checked field by field.
class Url {
 public:
  // The serialization ("href"), e.g. "http://localhost:3000/tovra/admin/users".
  const std::string& href() const { return href_; }

  std::string_view scheme() const;      // "http", without ":"
  std::string_view protocol() const;    // "http:"
  std::string_view username() const;    // percent-encoded, as serialized
  std::string_view password() const;
  std::string_view host() const;        // hostname plus ":port" when a port is set
  std::string_view hostname() const;    // IPv6 addresses within brackets
  std::string_view port_text() const;   // "" when no port or the scheme's default
  std::string_view pathname() const;
  std::string_view search() const;      // "" or "?" + query
  std::string_view hash() const;        // "" or "#" + fragment
  std::string origin() const;           // "null" for opaque origins

  HostKind host_kind() const { return host_kind_; }
  // The port to connect to: the explicit one, else the special scheme's default.
  std::optional<uint16_t> effective_port() const;
  // Path and query as sent in an origin-form request line: pathname() + search().
  std::string_view request_target() const;
  // The href without the fragment.
  std::string_view without_fragment() const;
  // The host without IPv6 brackets, as given to the resolver or compared with NO_PROXY.
  std::string_view host_for_connect() const;

  // Offsets into href_ (internal, but exposed to keep the getters trivial).
  struct Parts {
    uint32_t scheme_end = 0;    // position of ':'
    uint32_t username_begin = 0, username_end = 0;
    uint32_t password_begin = 0, password_end = 0;
    uint32_t host_begin = 0, host_end = 0;
    uint32_t port_begin = 0, port_end = 0;  // digits only
    uint32_t path_begin = 0, path_end = 0;
    uint32_t query_begin = 0, query_end = 0;        // including '?' when present
    uint32_t fragment_begin = 0, fragment_end = 0;  // including '#' when present
  };

 private:
  friend std::optional<Url> parse(std::string_view, const Url*);
  std::string href_;
  Parts parts_;
  HostKind host_kind_ = HostKind::None;
  std::optional<uint16_t> port_;
};

// Parses `input` against an optional `base` with the basic URL parser of the standard
// (no state override). Returns nothing on failure. Internationalised domain names go through
// UTS #46 processing (libidn2) as the standard's domain-to-ASCII asks.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace tovra::url
