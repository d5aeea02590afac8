// URL parsing by the WHATWG URL standard: the request URL and a redirect's Location.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tovra::url {

// What the host of a URL is; None when the URL has no host at all (e.g. "mailto:x").
enum class HostKind : uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed URL record, held as its serialization ("href") plus the offsets of its components.
// The getters return the standard's API attributes, so that the conformance table can be
// checked field by field; every view points into the Url and lives as long as it does. A
// default-constructed Url is empty: every getter gives "" and parse() refuses it as a base.
class Url {
 public:
  // The serialization ("href"), e.g. "http://localhost:3000/tovra/admin/users". Always ASCII.
  const std::string& href() const { return href_; }

  std::string_view scheme() const;    // "http", without ":"
  std::string_view protocol() const;  // "http:"
  std::string_view username() const;  // percent-encoded, as serialized
  std::string_view password() const;
  std::string_view host() const;       // hostname plus ":port" when a port is set
  std::string_view hostname() const;   // IPv6 addresses within brackets
  std::string_view port_text() const;  // "" when no port or the scheme's default
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?" + query
  std::string_view hash() const;    // "" or "#" + fragment
  std::string origin() const;       // "null" for opaque origins

  HostKind host_kind() const { return host_kind_; }
  // Whether the scheme is one of ftp, file, http, https, ws, wss.
  bool is_special() const { return special_; }
  // Whether the path is one opaque string (e.g. "mailto:x") rather than a list of segments.
  bool has_opaque_path() const { return opaque_path_; }
  // The explicit port; nothing when the URL names none or names the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The port to connect to: the explicit one, else the special scheme's default.
  std::optional<uint16_t> effective_port() const;
  // What follows the method in an origin-form request line: the path, then "?" and the query
  // when the URL has one, even an empty one ("http://h/?" gives "/?"). Never the fragment.
  std::string_view request_target() const;
  // The href without "#" and the fragment.
  std::string_view without_fragment() const;
  // The host without IPv6 brackets, as given to the resolver or compared with NO_PROXY.
  std::string_view host_for_connect() const;

  // Offsets into href_. Internal, but public so that the getters stay trivial.
  struct Parts {
    uint32_t scheme_end = 0;  // position of ':'
    uint32_t username_begin = 0, username_end = 0;
    uint32_t password_begin = 0, password_end = 0;
    uint32_t host_begin = 0, host_end = 0;
    uint32_t port_begin = 0, port_end = 0;          // digits only
    uint32_t path_begin = 0, path_end = 0;          // after the "/." that guards "//" paths
    uint32_t query_begin = 0, query_end = 0;        // including '?'; empty when no query
    uint32_t fragment_begin = 0, fragment_end = 0;  // including '#'; empty when no fragment
  };

 private:
  friend class Parser;
  enum class SchemeType : uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };
  std::string href_;
  Parts parts_;
  HostKind host_kind_ = HostKind::None;
  SchemeType scheme_type_ = SchemeType::Other;
  bool special_ = false;
  bool opaque_path_ = false;
  std::optional<uint16_t> port_;
};

// Why a text is not a URL.
enum class ParseError : uint8_t {
  RelativeWithoutBase,  // a relative reference ("/users", "") and no base to resolve it against
  InvalidPort,          // a port that is not a number from 0 to 65535
  Invalid,              // anything else the standard refuses: a host, a base, a text too long
};

// "relative URL without a base", "invalid port number", "invalid URL".
std::string_view describe(ParseError error);

// Parses `input` against an optional `base` with the basic URL parser of the standard
// (no state override), or says why it is not a URL. Input bytes are read as UTF-8, an invalid
// sequence standing for U+FFFD. Internationalised domain names go through UTS #46 processing
// (libidn2) as the standard's domain-to-ASCII asks.
Expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21);
// nothing for "file" and every other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace tovra::url
