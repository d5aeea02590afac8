// Resolution and the connection race between address families.
#include "http/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>

#include "http/errors.h"

namespace tovra::http {

// Resolves host names and opens TCP connections, racing the address families against each other.
// connect_tcp() sorts the resolved addresses into two tracks, and Race starts non-blocking
// connects on them: advance() takes addresses until one is in flight, poll() reports when it has
// finished, and complete() reads its result and moves on to the next address after a failure. Each
// descriptor is held by a Socket, so the attempts that lose are closed when the tracks go out of
// scope. The winner is switched to blocking mode before it is returned. resolve_address() shares
// the resolver and its error texts but opens no connection.
Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a move to itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

void set_int_option(int fd, int level, int name, int value) {
  // A kernel without one of these options still gives a working connection.
  (void)setsockopt(fd, level, name, &value, sizeof value);
}

// Runs before connect(), so the options hold from the start. The keep-alive times are in seconds,
// the user timeout in milliseconds: an idle connection is probed after 15 s, and data
// unacknowledged for 30000 ms = 30 s ends it. On Linux the user timeout also takes precedence over
// the probe count.
void configure(int fd) {
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, 15);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
  set_int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 30000);
}

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// One family's addresses, tried one after the other.
struct Track {
  // Borrowed from the getaddrinfo() list, which has to outlive the track.
  std::deque<const addrinfo*> pending;
  Socket attempt;  // the connect in flight, if any
  // Set by the first advance(), even with no addresses; it keeps connect_tcp() from starting the
  // fallback twice.
  bool started = false;

  bool exhausted() const { return pending.empty() && !attempt.valid(); }
};

// Keeps the one thing both tracks share, the first error; queues and sockets stay in the tracks.
class Race {
 public:
  // Starts connects on `track` until one is in flight or connected; returns a connected socket
  // when a connect succeeded at once.
  Socket advance(Track& track) {
    track.started = true;
    while (!track.attempt.valid() && !track.pending.empty()) {
      const addrinfo* address = track.pending.front();
      track.pending.pop_front();
      // Non-blocking, so that connect() returns at once with EINPROGRESS and both families can be
      // waited for together.
      Socket socket(
          ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
      if (!socket.valid()) {
        record(errno);
        continue;
      }
      configure(socket.fd());
      if (::connect(socket.fd(), address->ai_addr, address->ai_addrlen) == 0) return socket;
      if (errno == EINPROGRESS) {
        track.attempt = std::move(socket);
      } else {
        // errno is read before `socket` is destroyed at the end of this pass, since close() may
        // change it.
        record(errno);
      }
    }
    return Socket();
  }

  // The attempt of `track` finished (writable or failed): the socket when connected.
  Socket complete(Track& track) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the result of the finished connect: 0 when connected, otherwise the error
    // number.
    if (getsockopt(track.attempt.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return std::move(track.attempt);
    record(error);
    // Closes the failed socket and marks the track as having none in flight; advance() would
    // otherwise return without trying the next address.
    track.attempt = Socket();
    return advance(track);
  }

  // The first failure wins: if one address is unreachable and a later one refuses, the unreachable
  // one is reported.
  void record(int error) {
    if (first_error_ == 0) first_error_ = error;
  }
  // Falls back to ECONNREFUSED when nothing was recorded, as when the list had no IPv4 or IPv6
  // address.
  int first_error() const { return first_error_ == 0 ? ECONNREFUSED : first_error_; }

 private:
  int first_error_ = 0;
};

// For EAI_SYSTEM the cause is in errno, so this must be called before anything else can overwrite
// it.
Error dns_error(int status) {
  std::string reason = status == EAI_SYSTEM ? os_error(errno) : gai_strerror(status);
  return Error{"dns error: failed to lookup address information: " + reason};
}

Error connect_error(int error_number) {
  return Error{"tcp connect error: " + os_error(error_number)};
}

Expected<Socket, Error> make_blocking(Socket socket) {
  int flags = fcntl(socket.fd(), F_GETFL);
  // Clears only the one flag and keeps the others. On failure `socket` is closed as the function
  // returns.
  if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return unexpected(connect_error(errno));
  }
  return socket;
}

}  // namespace

Expected<Socket, Error> connect_tcp(const std::string& host, uint16_t port, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The port is passed as digits, so no service name is looked up; with `numeric`, a host that is
  // not an address fails here as a dns error.
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) return unexpected(dns_error(status));
  std::unique_ptr<addrinfo, AddrinfoDeleter> addresses(found);

  Track tracks[2];
  int first_family = found->ai_family;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    if (address->ai_family != AF_INET && address->ai_family != AF_INET6) continue;
    tracks[address->ai_family == first_family ? 0 : 1].pending.push_back(address);
  }

  Race race;
  // The delay counts from before the first connect, and later attempts in track 0 do not extend
  // it.
  auto fallback_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFallbackDelayMs);
  if (Socket socket = race.advance(tracks[0]); socket.valid())
    return make_blocking(std::move(socket));
  while (true) {
    bool fallback_due = std::chrono::steady_clock::now() >= fallback_at || tracks[0].exhausted();
    if (!tracks[1].started && fallback_due) {
      if (Socket socket = race.advance(tracks[1]); socket.valid()) {
        return make_blocking(std::move(socket));
      }
    }
    if (tracks[0].exhausted() && tracks[1].exhausted() && tracks[1].started) break;

    pollfd polls[2];
    Track* polled[2];
    nfds_t count = 0;
    for (Track& track : tracks) {
      if (!track.attempt.valid()) continue;
      polls[count] = pollfd{track.attempt.fd(), POLLOUT, 0};
      polled[count++] = &track;
    }
    int wait_ms = -1;  // connecting has no time limit of its own
    if (!tracks[1].started) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      fallback_at - std::chrono::steady_clock::now())
                      .count();
      // The cast drops fractions, so 12.7 ms left gives 12 and waits 13; without the extra one the
      // loop would wake early and spin until the deadline.
      wait_ms = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    if (count == 0 && wait_ms < 0) break;
    int ready = poll(polls, count, wait_ms);
    if (ready < 0) {
      // The next pass computes the wait anew, so interruptions do not lengthen the delay.
      if (errno == EINTR) continue;
      race.record(errno);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Errors and hang-ups show up here too, though only POLLOUT was asked for; complete() tells
      // them from success.
      if (polls[i].revents == 0) continue;
      if (Socket socket = race.complete(*polled[i]); socket.valid()) {
        return make_blocking(std::move(socket));
      }
    }
  }
  return unexpected(connect_error(race.first_error()));
}

Expected<std::string, Error> resolve_address(const std::string& host, AddressFamily family) {
  addrinfo hints{};
  hints.ai_family = family == AddressFamily::Ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return unexpected(dns_error(status));
  std::unique_ptr<addrinfo, AddrinfoDeleter> addresses(found);
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    if (address->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(address->ai_addr);
      return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    if (address->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address->ai_addr);
      return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
    }
  }
  return unexpected(dns_error(EAI_NONAME));
}

}  // namespace tovra::http
