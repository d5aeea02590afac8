// TCP connections: resolution, both address families raced, and the socket options of the client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "http/errors.h"

namespace tovra::http {

// Owns a file descriptor and closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The delay before the other address family joins the race.
inline constexpr int kFallbackDelayMs = 300;

// Resolves `host` (a name, or an IP address without brackets when `numeric`) and connects to
// `port`: the addresses of the first answer's family one after the other, those of the other
// family from 300 ms on (or as soon as the first family has failed). No time limit applies to
// any attempt. The socket comes back blocking, with no delay, keep-alive probes and a user
// timeout set. Fails with "dns error: …" or "tcp connect error: …".
Expected<Socket, Error> connect_tcp(const std::string& host, uint16_t port, bool numeric);

// Which addresses resolve_address() may return.
enum class AddressFamily { Any, Ipv4Only };

// Resolves the name `host` with the same resolver and error texts as connect_tcp(), for a
// proxy that must be given an address: the first address of the answer (of the family asked
// for), as its 4 or 16 bytes in network order.
Expected<std::string, Error> resolve_address(const std::string& host, AddressFamily family);

}  // namespace tovra::http
