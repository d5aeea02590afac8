// Socket reads and writes; MSG_NOSIGNAL keeps a peer's reset from killing the process.
#include "http/stream.h"

#include <sys/socket.h>

#include <cerrno>

#include "http/errors.h"

namespace tovra::http {

Expected<size_t, Error> SocketStream::read(char* data, size_t size, Wait wait) {
  int flags = wait == Wait::DontBlock ? MSG_DONTWAIT : 0;
  while (true) {
    ssize_t got = ::recv(socket_.fd(), data, size, flags);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (wait == Wait::DontBlock && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
    return unexpected(Error{"connection error: " + os_error(errno)});
  }
}

Expected<Ok, Error> SocketStream::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(socket_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return unexpected(Error{"connection error: " + os_error(errno)});
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return Ok{};
}

bool SocketStream::idle_and_open() {
  char byte;
  ssize_t got = ::recv(socket_.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Nothing to read is the healthy case; an end, an error or stray bytes all mean "don't reuse".
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace tovra::http
