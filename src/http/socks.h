// The SOCKS handshakes: SOCKS5 (RFC 1928) with user name and password (RFC 1929), and SOCKS4
// with its 4a extension, which turn a connection to the proxy into a tunnel to the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "http/errors.h"
#include "http/stream.h"

namespace tovra::http {

// The SOCKS versions, and who resolves the server's name: socks5 and socks4 resolve it here,
// socks5h and socks4a leave it to the proxy.
enum class SocksVersion { Socks4, Socks4a, Socks5, Socks5h };

// A user name and password from the proxy URL, percent-decoded. SOCKS4 sends the user name
// only, as its user id.
struct SocksCredentials {
  std::string user;
  std::string password;
};

// Where the tunnel leads: the URL's host (an IP address without brackets when `numeric`) and
// port.
struct SocksTarget {
  std::string host;
  bool numeric = false;
  uint16_t port = 0;
};

// Asks the proxy at the other end of `stream` to connect to `target`, and reads its answer.
// Reads exactly the bytes of each reply, so that what follows belongs to the tunnel, and no
// more than a SOCKS reply can hold. Fails with "socks connect error: " and what went
// wrong (the proxy's reply by name, an authentication failure, a malformed reply), a "dns
// error: …" when a name resolved here does not resolve, or the stream's own error. The texts
// never hold the credentials.
Expected<Ok, Error> socks_connect(Stream& stream, SocksVersion version,
                                  const std::optional<SocksCredentials>& credentials,
                                  const SocksTarget& target);

// Why `credentials` cannot go through a `version` handshake ("user name longer than 255
// bytes", …), or nothing when they can.
std::optional<std::string> socks_credentials_problem(SocksVersion version,
                                                     const SocksCredentials& credentials);

}  // namespace tovra::http
