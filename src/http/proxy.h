// Proxy selection from the environment: ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/redact.h"
#include "http/socks.h"
#include "url/url.h"

namespace tovra::http {

// A proxy: where to connect, how to speak to it, and its credentials.
struct Proxy {
  std::string host;  // as given to the resolver (IPv6 without brackets)
  bool numeric_host = false;
  uint16_t port = 0;
  bool tls = false;                          // an https proxy
  std::optional<std::string> authorization;  // "Basic …" from the value's user and password
  std::optional<SocksVersion> socks;         // a SOCKS proxy, which every request tunnels through
  std::optional<SocksCredentials> socks_credentials;
  // The cause with which requests that would go through it fail rather than go around it,
  // when its value or its SOCKS credentials cannot be used ("HTTP_PROXY cannot be used:
  // unsupported scheme ftp").
  std::string problem;
  std::string identity;  // distinguishes connections through it
  // What must never be shown, should a proxy or server quote it back: the credentials as sent
  // and the password as written and decoded.
  std::vector<std::string> secrets;
};

// Parses the value of the proxy variable `variable`: a URL whose scheme is http or https (none
// means http), or one of the SOCKS schemes socks5, socks5h, socks4 and socks4a (port 1080 when
// it names none); its path is ignored. Nothing for an empty value. A value that cannot be used
// still gives a proxy, whose `problem` names the variable and says why: the user asked for that
// way to the server, and going around it would send the token where it was not meant to go.
std::optional<Proxy> parse_proxy(std::string_view variable, std::string_view value);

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
  // Adds the credentials of every proxy set, used or not.
  void add_secrets(Secrets& secrets) const;

 private:
  std::optional<Proxy> all_, http_, https_;
  NoProxy no_proxy_;
};

}  // namespace tovra::http
