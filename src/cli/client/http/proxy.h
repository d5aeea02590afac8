// Proxy selection from the environment: ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "url/url.h"

namespace tovra::http {

// A usable proxy: where to connect, whether to speak TLS to it, and its credentials.
struct Proxy {
  std::string host;  // as given to the resolver (IPv6 without brackets)
  bool numeric_host = false;
  uint16_t port = 0;
  bool tls = false;                          // an https proxy
  std::optional<std::string> authorization;  // "Basic …" from the value's user and password
  std::string identity;                      // distinguishes connections through it
};

// Parses one proxy value: a URL whose scheme is http or https (none means http); its path is
// ignored. Nothing for an empty value, one that does not parse, or another scheme (SOCKS
// proxies included: they are not supported, so that setting means "no proxy").
std::optional<Proxy> parse_proxy(std::string_view value);

// The hosts that NO_PROXY exempts.
class NoProxy {
 public:
  // Parses a comma-separated list: names (a leading "." changes nothing), "*", IP addresses
  // and CIDR networks.
  static NoProxy parse(std::string_view list);
  // Whether `url`'s host is exempt: IP hosts are compared with the address entries only,
  // names with the name entries ("*" included) only.
  bool matches(const url::Url& url) const;

 private:
  struct Network {
    int family = 0;  // AF_INET or AF_INET6
    std::array<unsigned char, 16> address{};
    int prefix = 0;
  };
  bool wildcard_ = false;
  std::vector<std::string> names_;  // lower case, without a leading dot
  std::vector<Network> networks_;
};

// The proxy settings of one run, read once from the environment.
class ProxySettings {
 public:
  static ProxySettings from_environment(const Environment& environment);
  // The proxy for `url` (http or https), or nullptr for a direct connection.
  const Proxy* select(const url::Url& url) const;

 private:
  std::optional<Proxy> all_, http_, https_;
  NoProxy no_proxy_;
};

}  // namespace tovra::http
