// How a request's way to its server is chosen.
#include "http/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "http/strings.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "url/percent_encode.h"

namespace tovra::http {
namespace {

// The upper-case variable when it is set (and valid Unicode), whatever its value; else the
// lower-case one.
std::optional<std::string_view> setting(const Environment& environment, std::string_view upper,
                                        std::string_view lower) {
  if (auto value = environment.get(upper); value && text::is_valid_utf8(*value)) return value;
  if (auto value = environment.get(lower); value && text::is_valid_utf8(*value)) return value;
  return std::nullopt;
}

// Parses an IP address, IPv6 with or without brackets.
bool parse_address(std::string_view text, int* family, unsigned char* address) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  char buffer[INET6_ADDRSTRLEN];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  if (inet_pton(AF_INET, buffer, address) == 1) {
    *family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, buffer, address) == 1) {
    *family = AF_INET6;
    return true;
  }
  return false;
}

// An absolute name ("api.example.test.", rooted in the DNS) names the same host as the name
// without its final dot: both forms are compared without it, in the list and in the URL.
std::string_view without_root_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// A proxy value as the URL parser reads it: without leading and trailing controls and
// spaces, and without tabs and line breaks anywhere.
std::string url_text(std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) {
    value.remove_prefix(1);
  }
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
  std::string text;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  return text;
}

// The SOCKS version a proxy value's scheme names, compared without regard to ASCII case as
// URL schemes are; the value is already as the URL parser reads it, so that no spelling the
// parser accepts as a SOCKS scheme escapes this test and leaves the request without its proxy.
std::optional<SocksVersion> socks_scheme(std::string_view text) {
  size_t end = text.find("://");
  if (end == std::string_view::npos) return std::nullopt;
  std::string scheme = text::ascii_lowercase(text.substr(0, end));
  if (scheme == "socks5") return SocksVersion::Socks5;
  if (scheme == "socks5h") return SocksVersion::Socks5h;
  if (scheme == "socks4") return SocksVersion::Socks4;
  if (scheme == "socks4a") return SocksVersion::Socks4a;
  return std::nullopt;
}

constexpr uint16_t kSocksDefaultPort = 1080;

Proxy parse_socks_proxy(std::string_view value, SocksVersion version) {
  Proxy proxy;
  proxy.socks = version;
  std::string_view rest = value.substr(value.find("://") + 3);
  // The authority read as an http URL's, so that the host is normalised as a server's would
  // be (IDNA, IPv4 forms, case); the port as written, which http would drop when it is 80.
  auto as_written = url::parse(value);
  auto parsed = url::parse("http://" + std::string(rest));
  if (!as_written || !parsed || parsed->host_kind() == url::HostKind::None ||
      parsed->host_kind() == url::HostKind::Empty) {
    proxy.problem = "invalid SOCKS proxy URL";
    proxy.identity = "socks:invalid";
    return proxy;
  }
  proxy.host = std::string(parsed->host_for_connect());
  proxy.numeric_host =
      parsed->host_kind() == url::HostKind::Ipv4 || parsed->host_kind() == url::HostKind::Ipv6;
  proxy.port = as_written->port().value_or(kSocksDefaultPort);
  if (!parsed->username().empty() || !parsed->password().empty()) {
    proxy.socks_credentials = SocksCredentials{url::percent_decode(parsed->username()),
                                               url::percent_decode(parsed->password())};
    proxy.secrets = {proxy.socks_credentials->password, std::string(parsed->password())};
    if (auto problem = socks_credentials_problem(version, *proxy.socks_credentials)) {
      proxy.problem = *problem;
    }
  }
  proxy.identity = std::string(as_written->scheme()) + "://" + std::string(parsed->hostname()) +
                   ":" + std::to_string(proxy.port);
  if (proxy.socks_credentials) {
    const SocksCredentials& credentials = *proxy.socks_credentials;
    proxy.identity += "#" + std::to_string(credentials.user.size()) + ":" + credentials.user +
                      credentials.password;
  }
  return proxy;
}

}  // namespace

std::optional<Proxy> parse_proxy(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string as_parsed = url_text(value);
  if (auto version = socks_scheme(as_parsed)) return parse_socks_proxy(as_parsed, *version);
  std::string text(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  std::string_view scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (parsed->host_kind() == url::HostKind::None || parsed->host_kind() == url::HostKind::Empty) {
    return std::nullopt;
  }
  auto port = parsed->effective_port();
  if (!port) return std::nullopt;
  Proxy proxy;
  proxy.host = std::string(parsed->host_for_connect());
  proxy.numeric_host =
      parsed->host_kind() == url::HostKind::Ipv4 || parsed->host_kind() == url::HostKind::Ipv6;
  proxy.port = *port;
  proxy.tls = scheme == "https";
  if (!parsed->username().empty() || !parsed->password().empty()) {
    std::string password = url::percent_decode(parsed->password());
    std::string credentials = url::percent_decode(parsed->username());
    credentials += ':';
    credentials += password;
    std::string encoded = base64_encode(credentials);
    proxy.authorization = "Basic " + encoded;
    proxy.secrets = {std::move(encoded), std::move(password), std::string(parsed->password())};
  }
  proxy.identity = std::string(scheme) + "://" + std::string(parsed->host()) + "#" +
                   (proxy.authorization ? *proxy.authorization : std::string());
  return proxy;
}

NoProxy NoProxy::parse(std::string_view list) {
  NoProxy no_proxy;
  while (true) {
    size_t comma = list.find(',');
    std::string_view entry = trim_blanks(list.substr(0, comma));
    if (!entry.empty()) {
      Network network;
      size_t slash = entry.find('/');
      if (entry == "*") {
        no_proxy.wildcard_ = true;
      } else if (slash != std::string_view::npos) {
        std::string_view length = entry.substr(slash + 1);
        int prefix = 0;
        bool digits = !length.empty() && length.size() <= 3;
        for (char c : length) {
          if (!digits || c < '0' || c > '9') {
            digits = false;  // and stop: a long run of digits would overflow `prefix`
            break;
          }
          prefix = prefix * 10 + (c - '0');
        }
        if (digits &&
            parse_address(entry.substr(0, slash), &network.family, network.address.data()) &&
            prefix <= (network.family == AF_INET ? 32 : 128)) {
          network.prefix = prefix;
          no_proxy.networks_.push_back(network);
        }
      } else if (parse_address(entry, &network.family, network.address.data())) {
        network.prefix = network.family == AF_INET ? 32 : 128;
        no_proxy.networks_.push_back(network);
      } else {
        if (entry.front() == '.') entry.remove_prefix(1);
        entry = without_root_dot(entry);
        if (!entry.empty()) no_proxy.names_.push_back(text::ascii_lowercase(entry));
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return no_proxy;
}

bool NoProxy::matches(const url::Url& url) const {
  url::HostKind kind = url.host_kind();
  if (kind == url::HostKind::Ipv4 || kind == url::HostKind::Ipv6) {
    int family = 0;
    unsigned char address[16] = {};
    if (!parse_address(url.host_for_connect(), &family, address)) return false;
    for (const Network& network : networks_) {
      if (network.family != family) continue;
      int whole = network.prefix / 8, bits = network.prefix % 8;
      if (std::memcmp(address, network.address.data(), static_cast<size_t>(whole)) != 0) continue;
      if (bits != 0) {
        auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
        if ((address[whole] & mask) != (network.address[whole] & mask)) continue;
      }
      return true;
    }
    return false;
  }
  if (wildcard_) return true;
  std::string host = text::ascii_lowercase(without_root_dot(url.host_for_connect()));
  for (const std::string& name : names_) {
    if (host == name) return true;
    if (host.size() > name.size() &&
        host.compare(host.size() - name.size(), name.size(), name) == 0 &&
        host[host.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

ProxySettings ProxySettings::from_environment(const Environment& environment) {
  ProxySettings settings;
  // A CGI script gets its request's headers as variables: HTTP_PROXY may come from a client.
  if (environment.is_set("REQUEST_METHOD")) return settings;
  if (auto value = setting(environment, "ALL_PROXY", "all_proxy"))
    settings.all_ = parse_proxy(*value);
  if (auto value = setting(environment, "HTTP_PROXY", "http_proxy"))
    settings.http_ = parse_proxy(*value);
  if (auto value = setting(environment, "HTTPS_PROXY", "https_proxy")) {
    settings.https_ = parse_proxy(*value);
  }
  if (auto value = setting(environment, "NO_PROXY", "no_proxy")) {
    settings.no_proxy_ = NoProxy::parse(*value);
  }
  return settings;
}

void ProxySettings::add_secrets(Secrets& secrets) const {
  for (const std::optional<Proxy>* proxy : {&all_, &http_, &https_}) {
    if (!*proxy) continue;
    for (const std::string& secret : (*proxy)->secrets) secrets.add(secret);
  }
}

const Proxy* ProxySettings::select(const url::Url& url) const {
  const std::optional<Proxy>& specific = url.scheme() == "https" ? https_ : http_;
  const Proxy* proxy = specific ? &*specific : all_ ? &*all_ : nullptr;
  if (proxy == nullptr || no_proxy_.matches(url)) return nullptr;
  return proxy;
}

}  // namespace tovra::http
