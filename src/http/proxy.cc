// How a request's way to its server is chosen.
#include "http/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "http/strings.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "url/percent_encode.h"

namespace tovra::http {
namespace {

// The upper-case variable when it is set (and valid Unicode), whatever its value; else the
// lower-case one.
// The setting's proxy, or nothing when neither variable is set or the value is empty.
std::optional<Proxy> setting(const Environment& environment, std::string_view upper,
                             std::string_view lower) {
  for (std::string_view name : {upper, lower}) {
    if (auto value = environment.get(name); value && text::is_valid_utf8(*value)) {
      return parse_proxy(name, *value);
    }
  }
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

// The SOCKS version a scheme names; the parser gives schemes in lower case.
std::optional<SocksVersion> socks_version(std::string_view scheme) {
  if (scheme == "socks5") return SocksVersion::Socks5;
  if (scheme == "socks5h") return SocksVersion::Socks5h;
  if (scheme == "socks4") return SocksVersion::Socks4;
  if (scheme == "socks4a") return SocksVersion::Socks4a;
  return std::nullopt;
}

constexpr uint16_t kSocksDefaultPort = 1080;

// The schemes for which the URL parser reads every spelling of the authority alike.
constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view scheme) {
  return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) !=
         std::end(kSpecialSchemes);
}

// The scheme a text starts with, in lower case ("" for none): a letter, then letters, digits,
// "+", "-" and ".", up to a colon.
std::string leading_scheme(std::string_view text) {
  auto letter = [](char c) { return text::ascii_lower(c) >= 'a' && text::ascii_lower(c) <= 'z'; };
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !letter(text[0])) return "";
  for (char c : text.substr(0, colon)) {
    if (!letter(c) && !text::is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return text::ascii_lowercase(text.substr(0, colon));
}

// A proxy whose value cannot be used: the requests that would go through it fail with this
// cause, since going around the proxy the user set would send the token where it was not
// meant to go.
Proxy unusable(std::string_view variable, std::string_view reason) {
  Proxy proxy;
  proxy.problem = std::string(variable) + " cannot be used: " + std::string(reason);
  proxy.identity = "unusable";
  return proxy;
}

// `rest` is what follows the scheme's colon. It is read after "http:", so that every spelling
// the parser accepts for a special scheme ("h:1", "/h:1", "\\h:1", "//h:1") gives the same
// authority, normalised as a server's would be (IDNA, IPv4 forms, case). The port is read
// after "https:" too, since each drops its own default: SOCKS has neither.
Proxy parse_socks_proxy(std::string_view variable, std::string_view scheme, std::string_view rest,
                        SocksVersion version) {
  auto parsed = url::parse("http:" + std::string(rest));
  auto secure = url::parse("https:" + std::string(rest));
  if (!parsed) return unusable(variable, url::describe(parsed.error()));
  if (!secure) return unusable(variable, url::describe(secure.error()));
  if (parsed->host_kind() == url::HostKind::None || parsed->host_kind() == url::HostKind::Empty) {
    return unusable(variable, url::describe(url::ParseError::Invalid));
  }
  Proxy proxy;
  proxy.socks = version;
  proxy.host = std::string(parsed->host_for_connect());
  proxy.numeric_host =
      parsed->host_kind() == url::HostKind::Ipv4 || parsed->host_kind() == url::HostKind::Ipv6;
  proxy.port = parsed->port().value_or(secure->port().value_or(kSocksDefaultPort));
  if (!parsed->username().empty() || !parsed->password().empty()) {
    proxy.socks_credentials = SocksCredentials{url::percent_decode(parsed->username()),
                                               url::percent_decode(parsed->password())};
    proxy.secrets = {proxy.socks_credentials->password, std::string(parsed->password())};
    // A key given as the user name alone is as secret as a password.
    if (parsed->password().empty()) {
      proxy.secrets.push_back(proxy.socks_credentials->user);
      proxy.secrets.emplace_back(parsed->username());
    }
    if (auto problem = socks_credentials_problem(version, *proxy.socks_credentials)) {
      proxy.problem = "socks connect error: " + *problem;
    }
  }
  proxy.identity = std::string(scheme) + "://" + std::string(parsed->hostname()) + ":" +
                   std::to_string(proxy.port);
  if (proxy.socks_credentials) {
    const SocksCredentials& credentials = *proxy.socks_credentials;
    proxy.identity += "#" + std::to_string(credentials.user.size()) + ":" + credentials.user +
                      credentials.password;
  }
  return proxy;
}

}  // namespace

std::optional<Proxy> parse_proxy(std::string_view variable, std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string text = url_text(value);
  std::string scheme = leading_scheme(text);
  // The scheme is the parser's, so that no spelling it accepts for a SOCKS scheme escapes.
  // A first word that only looks like a scheme ("host:3128", "user:pw@host") is neither a
  // special nor a SOCKS scheme nor followed by "//": the value is an http proxy written
  // without one.
  bool written_with_scheme =
      !scheme.empty() && (is_special_scheme(scheme) || socks_version(scheme) ||
                          std::string_view(text).substr(scheme.size() + 1).starts_with("//"));
  auto parsed = url::parse(written_with_scheme ? text : "http://" + text);
  if (!parsed) return unusable(variable, url::describe(parsed.error()));
  if (auto version = socks_version(parsed->scheme())) {
    return parse_socks_proxy(variable, parsed->scheme(),
                             std::string_view(text).substr(scheme.size() + 1), *version);
  }
  scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    return unusable(variable, "unsupported scheme " + std::string(scheme));
  }
  if (parsed->host_kind() == url::HostKind::None || parsed->host_kind() == url::HostKind::Empty) {
    return unusable(variable, url::describe(url::ParseError::Invalid));
  }
  Proxy proxy;
  proxy.host = std::string(parsed->host_for_connect());
  proxy.numeric_host =
      parsed->host_kind() == url::HostKind::Ipv4 || parsed->host_kind() == url::HostKind::Ipv6;
  proxy.port = parsed->effective_port().value_or(0);
  proxy.tls = scheme == "https";
  if (!parsed->username().empty() || !parsed->password().empty()) {
    std::string password = url::percent_decode(parsed->password());
    std::string user = url::percent_decode(parsed->username());
    std::string credentials = user + ':' + password;
    std::string encoded = base64_encode(credentials);
    proxy.authorization = "Basic " + encoded;
    proxy.secrets = {std::move(encoded), std::move(password), std::string(parsed->password())};
    // A key given as the user name alone is as secret as a password.
    if (parsed->password().empty()) {
      proxy.secrets.push_back(std::move(user));
      proxy.secrets.emplace_back(parsed->username());
    }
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
  settings.all_ = setting(environment, "ALL_PROXY", "all_proxy");
  settings.http_ = setting(environment, "HTTP_PROXY", "http_proxy");
  settings.https_ = setting(environment, "HTTPS_PROXY", "https_proxy");
  for (std::string_view name : {"NO_PROXY", "no_proxy"}) {
    if (auto value = environment.get(name); value && text::is_valid_utf8(*value)) {
      settings.no_proxy_ = NoProxy::parse(*value);
      break;
    }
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
