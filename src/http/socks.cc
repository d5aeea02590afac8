// SOCKS handshakes over a stream, each reply read to its exact length.
#include "http/socks.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>

#include "http/socket.h"

namespace tovra::http {
namespace {

// Carries out the client side of a SOCKS handshake on a stream already connected to the proxy.
// socks_connect checks the credentials first, then picks the SOCKS5 or SOCKS4 exchange and says
// whether the proxy resolves the name. Each exchange builds its whole connect request before
// writing, so a target that cannot be expressed fails with nothing sent. Replies pass through
// read_exact, which takes no byte beyond the size asked for, because the bytes after a granted
// reply already belong to the tunnel. Failures found here share one prefix, while errors from the
// stream or the resolver are passed on as they are.
constexpr std::string_view kCause = "socks connect error: ";

// The most a SOCKS5 reply can hold after its first four bytes: a name of 255 bytes with its
// length, and the port.
constexpr size_t kMaxReplyTail = 1 + 255 + 2;

std::string hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

Error failure(std::string_view what) { return Error{std::string(kCause) + std::string(what)}; }

// Reads exactly `size` bytes; the proxy's end before them is an error.
Expected<Ok, Error> read_exact(Stream& stream, unsigned char* data, size_t size) {
  // A read may hand over fewer bytes than asked for, so the loop goes on from where the last one
  // ended. For 8 bytes arriving as 3 and 5, `size` goes 8, 5, 0.
  while (size > 0) {
    size_t got = TRY(stream.read(reinterpret_cast<char*>(data), size, Wait::Block));
    // Zero bytes means the stream has ended; without this check the loop would never finish.
    if (got == 0)
      return unexpected(failure("the proxy closed the connection during the handshake"));
    data += got;
    size -= got;
  }
  return Ok{};
}

// High byte first, whatever the host's byte order: 1080 is 0x0438 and becomes 04 38.
std::string port_bytes(uint16_t port) {
  return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// The target's address as 4 or 16 bytes, when it is an IP address or is resolved here.
Expected<std::string, Error> address_bytes(const SocksTarget& target, AddressFamily family) {
  if (!target.numeric) return resolve_address(target.host, family);
  unsigned char address[16];
  // inet_pton returns 1 only for a valid address of the family asked for, and the IPv4 form fills
  // just the first 4 of the 16 bytes. The length of the result, 4 or 16, later tells
  // socks5_connect which address type to send.
  if (inet_pton(AF_INET, target.host.c_str(), address) == 1) {
    return std::string(reinterpret_cast<const char*>(address), 4);
  }
  if (inet_pton(AF_INET6, target.host.c_str(), address) == 1) {
    if (family == AddressFamily::Ipv4Only) {
      return unexpected(failure("SOCKS4 cannot reach the IPv6 address " + target.host));
    }
    return std::string(reinterpret_cast<const char*>(address), 16);
  }
  return unexpected(failure("invalid server address " + target.host));
}

std::string_view socks5_reply_name(unsigned char code) {
  switch (code) {
    case 0x01:
      return "general SOCKS server failure";
    case 0x02:
      return "connection not allowed by ruleset";
    case 0x03:
      return "network unreachable";
    case 0x04:
      return "host unreachable";
    case 0x05:
      return "connection refused";
    case 0x06:
      return "TTL expired";
    case 0x07:
      return "command not supported";
    case 0x08:
      return "address type not supported";
    default:
      return "unassigned reply";
  }
}

std::string_view socks4_reply_name(unsigned char code) {
  switch (code) {
    case 0x5B:
      return "request rejected or failed";
    case 0x5C:
      return "request rejected because the proxy cannot connect to identd on the client";
    case 0x5D:
      return "request rejected because the client program and identd report different user ids";
    default:
      return "unknown reply";
  }
}

Expected<Ok, Error> socks5_authenticate(Stream& stream,
                                        const std::optional<SocksCredentials>& credentials) {
  // No authentication, and user name and password when the URL gives them.
  TRY(stream.write(credentials ? std::string("\x05\x02\x00\x02", 4)
                               : std::string("\x05\x01\x00", 3)));
  unsigned char choice[2];
  TRY(read_exact(stream, choice, 2));
  if (choice[0] != 0x05) {
    return unexpected(
        failure("the proxy does not speak SOCKS5 (version " + hex(choice[0]) + " in its answer)"));
  }
  if (choice[1] == 0x00) return Ok{};
  // 0xFF is tested before the general check below, so that a refusal gets its own text instead of
  // being reported as a method that was not offered.
  if (choice[1] == 0xFF) {
    return unexpected(failure(credentials ? "the proxy accepts neither no authentication nor "
                                            "user name and password"
                                          : "the proxy requires authentication, and the proxy "
                                            "URL gives no user name and password"));
  }
  // Method 0x02 without credentials was not offered either; stopping here also keeps the
  // dereferences below valid.
  if (choice[1] != 0x02 || !credentials) {
    return unexpected(failure("the proxy chose an authentication method that was not offered (" +
                              hex(choice[1]) + ")"));
  }
  // This exchange has its own version, 0x01, then each string behind a one-byte length: user `ab`
  // with password `c` is 01 02 61 62 01 63. socks_connect has already limited both to 255 bytes,
  // so the lengths fit; an empty password sends length 0.
  std::string request = "\x01";
  request += static_cast<char>(credentials->user.size());
  request += credentials->user;
  request += static_cast<char>(credentials->password.size());
  request += credentials->password;
  TRY(stream.write(request));
  unsigned char status[2];
  TRY(read_exact(stream, status, 2));
  if (status[0] != 0x01) {
    return unexpected(failure("invalid authentication reply version " + hex(status[0])));
  }
  if (status[1] != 0x00) return unexpected(failure("user name and password authentication failed"));
  return Ok{};
}

Expected<Ok, Error> socks5_connect(Stream& stream, bool remote_names,
                                   const std::optional<SocksCredentials>& credentials,
                                   const SocksTarget& target) {
  std::string request("\x05\x01\x00", 3);  // version, CONNECT, reserved
  if (remote_names && !target.numeric) {
    // The length goes out as one byte, so 256 would wrap to 0 and the proxy would take the name's
    // first bytes for the port.
    if (target.host.size() > 255) return unexpected(failure("host name longer than 255 bytes"));
    request += '\x03';
    request += static_cast<char>(target.host.size());
    request += target.host;
  } else {
    std::string address = TRY(address_bytes(target, AddressFamily::Any));
    request += address.size() == 4 ? '\x01' : '\x04';
    request += address;
  }
  request += port_bytes(target.port);

  // Authentication starts only once the request is complete, so a name that fails to resolve here
  // leaves the proxy without a single byte.
  TRY(socks5_authenticate(stream, credentials));
  TRY(stream.write(request));
  unsigned char head[4];
  TRY(read_exact(stream, head, 4));
  if (head[0] != 0x05) {
    return unexpected(
        failure("the proxy does not speak SOCKS5 (version " + hex(head[0]) + " in its reply)"));
  }
  if (head[1] != 0x00) {
    return unexpected(
        failure(std::string(socks5_reply_name(head[1])) + " (SOCKS5 reply " + hex(head[1]) + ")"));
  }
  // The address the proxy connected from: read to keep the tunnel's first byte in place.
  size_t tail = 0;
  // The length byte of a name is read into rest[0] and then overwritten by the tail, so the
  // largest read is 255 + 2 = 257 of these 258 bytes.
  unsigned char rest[kMaxReplyTail];
  switch (head[3]) {
    case 0x01:
      tail = 4 + 2;
      break;
    case 0x04:
      tail = 16 + 2;
      break;
    case 0x03: {
      TRY(read_exact(stream, rest, 1));
      tail = size_t{rest[0]} + 2;
      break;
    }
    default:
      return unexpected(failure("invalid address type " + hex(head[3]) + " in the SOCKS5 reply"));
  }
  return read_exact(stream, rest, tail);
}

Expected<Ok, Error> socks4_connect(Stream& stream, bool remote_names,
                                   const std::optional<SocksCredentials>& credentials,
                                   const SocksTarget& target) {
  std::string request("\x04\x01", 2);  // version, CONNECT
  request += port_bytes(target.port);
  bool by_name = remote_names && !target.numeric;
  if (by_name) {
    request += std::string("\x00\x00\x00\x01", 4);  // 0.0.0.x: the name follows the user id
  } else {
    request += TRY(address_bytes(target, AddressFamily::Ipv4Only));
  }
  if (credentials) request += credentials->user;
  // The NUL is sent even without credentials, as an empty user id, since it is the only mark of
  // where the field ends.
  request += '\0';
  if (by_name) {
    request += target.host;
    request += '\0';
  }
  TRY(stream.write(request));
  unsigned char reply[8];
  TRY(read_exact(stream, reply, 8));
  // A SOCKS4 reply carries version 0, not 4. Its last six bytes, a port and an address, are read
  // but not used.
  if (reply[0] != 0x00) {
    return unexpected(failure("invalid SOCKS4 reply version " + hex(reply[0])));
  }
  if (reply[1] != 0x5A) {
    return unexpected(failure(std::string(socks4_reply_name(reply[1])) + " (SOCKS4 reply " +
                              hex(reply[1]) + ")"));
  }
  return Ok{};
}

}  // namespace

std::optional<std::string> socks_credentials_problem(SocksVersion version,
                                                     const SocksCredentials& credentials) {
  if (credentials.user.size() > 255) return "user name longer than 255 bytes";
  bool socks4 = version == SocksVersion::Socks4 || version == SocksVersion::Socks4a;
  if (socks4) {
    // SOCKS4 ends its user id with a NUL byte, and has no password to send.
    if (credentials.user.find('\0') != std::string::npos) return "user name holds a NUL byte";
    return std::nullopt;
  }
  if (credentials.password.size() > 255) return "password longer than 255 bytes";
  return std::nullopt;
}

Expected<Ok, Error> socks_connect(Stream& stream, SocksVersion version,
                                  const std::optional<SocksCredentials>& credentials,
                                  const SocksTarget& target) {
  // Runs before any write: the handshakes cast the lengths to one byte and end the SOCKS4 user id
  // with a NUL without checking again.
  if (credentials) {
    if (auto problem = socks_credentials_problem(version, *credentials)) {
      return unexpected(failure(*problem));
    }
  }
  switch (version) {
    case SocksVersion::Socks5:
      return socks5_connect(stream, false, credentials, target);
    case SocksVersion::Socks5h:
      return socks5_connect(stream, true, credentials, target);
    case SocksVersion::Socks4:
      return socks4_connect(stream, false, credentials, target);
    case SocksVersion::Socks4a:
      return socks4_connect(stream, true, credentials, target);
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return unexpected(failure("unknown SOCKS version"));
}

}  // namespace tovra::http
