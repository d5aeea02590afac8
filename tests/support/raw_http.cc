// The raw HTTP/1.1 test client: a non-blocking socket, poll for every wait.
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tovra::testing::raw {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false when the time ran out first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out again on each pass, so a signal that interrupts poll does not
  // lengthen the wait. A true result may also mean an error or a hang-up on `fd`; the caller's
  // next socket call tells which.
  while (true) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    // poll takes a negative timeout as "wait forever", so an expired deadline must not reach it.
    // Zero may pass: it checks once without blocking.
    if (left < 0) return false;
    pollfd poll_fd{fd, events, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string lower(std::string_view text) {
  std::string result(text);
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast
  // to unsigned char.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses "HTTP/1.x NNN reason" and the header lines of `head` (without the blank line).
std::optional<Response> parse_head(std::string_view head) {
  Response response;
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is exactly 12 characters: the version at 0 to 7, a space at 8, the digits at 9
  // to 11. The size test comes first because the later ones index into the line.
  if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." || status_line[8] != ' ') {
    return std::nullopt;
  }
  for (char c : status_line.substr(9, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    response.status = response.status * 10 + (c - '0');
  }
  // `head` has no CRLF after its last line, so there the search gives npos, substr clamps to the
  // end of the text, and the loop stops after that line. A head with just a status line skips the
  // loop.
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end - start);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // One line without a colon makes the whole answer malformed.
    if (colon == std::string_view::npos) return std::nullopt;
    response.headers.emplace_back(lower(line.substr(0, colon)),
                                  std::string(trim(line.substr(colon + 1))));
  }
  return response;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Each failure leaves `fd_` at -1, the value that ok() and the other methods test for, so a failed
// connection can still be used and destroyed.
Connection::Connection(int port, milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect normally reports EINPROGRESS. The socket then turns writable when the
  // attempt ends, whether it worked or not, so SO_ERROR has to be read for the outcome.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = 0;
    socklen_t size = sizeof error;
    if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, Clock::now() + limit) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

bool Connection::send(std::string_view bytes, milliseconds limit) {
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and end the test
    // program instead of returning an error.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

size_t Connection::flood(std::string_view prefix, std::string_view filler, size_t total,
                         milliseconds limit) {
  // The same `limit` covers the prefix and the filler. `filler` must not be empty, because the
  // block is built by appending it until it holds at least 64 KiB.
  auto deadline = Clock::now() + limit;
  if (!send(prefix, limit)) return 0;
  size_t written = prefix.size();
  std::string block;
  while (block.size() < 64 * 1024) block.append(filler);
  // `total` is a threshold and not a cap: a whole block is offered while fewer bytes have gone
  // out, so the result can exceed it by up to a block.
  while (written < total && Clock::now() < deadline) {
    ssize_t sent = ::send(fd_, block.data(), block.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      written += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A peer that stops reading for a whole second has refused the rest.
      if (!wait_for(fd_, POLLOUT, std::min(deadline, Clock::now() + milliseconds(1000)))) break;
      continue;
    }
    break;
  }
  return written;
}

bool Connection::read_more(Clock::time_point deadline) {
  char buffer[16384];
  // Tries to read before it waits, so bytes that have already arrived are taken even when the
  // deadline is past. One call adds at most 16 KiB; callers loop until they have enough.
  while (true) {
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      pending_.append(buffer, static_cast<size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLIN, deadline)) continue;
    return false;
  }
}

std::optional<Response> Connection::read_response(bool to_head, milliseconds limit) {
  if (fd_ < 0) return std::nullopt;
  auto deadline = Clock::now() + limit;
  size_t head_end;
  // `pending_` may already hold the next answer of a pipelined exchange, in which case nothing is
  // read from the socket.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(deadline)) return std::nullopt;
  }
  std::optional<Response> response = parse_head(std::string_view(pending_).substr(0, head_end));
  if (!response) return std::nullopt;
  pending_.erase(0, head_end + 4);
  // An answer to HEAD may announce a Content-Length without sending a body; waiting for one would
  // run into the deadline.
  if (to_head) return response;
  std::optional<std::string> length = response->header("content-length");
  // Digits alone, and at most nine of them (999999999), keep std::stoul from throwing and the size
  // in range.
  if (!length || length->empty() || length->size() > 9 ||
      length->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  size_t size = std::stoul(*length);
  while (pending_.size() < size) {
    if (!read_more(deadline)) return std::nullopt;
  }
  response->body = pending_.substr(0, size);
  // Whatever follows the body stays for the next call, or for pending() to show.
  pending_.erase(0, size);
  return response;
}

void Connection::end_sending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Connection::closed_by_peer(milliseconds limit) {
  if (fd_ < 0) return true;
  auto deadline = Clock::now() + limit;
  // Bytes left over from earlier reads do not count against the peer; what arrives from here on
  // does. It is still read and kept, since the end of the stream lies behind it.
  size_t before = pending_.size();
  while (true) {
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got == 0) return pending_.size() == before;
    if (got > 0) {
      pending_.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd_, POLLIN, deadline)) return false;
      continue;
    }
    return pending_.size() == before;  // a reset ends it too
  }
}

std::string request(std::string_view method, std::string_view target,
                    const std::vector<std::string>& headers) {
  // No framing is added: a request with a body needs its Content-Length or Transfer-Encoding among
  // `headers`, and the body appended by the caller.
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  text += "\r\n";
  return text;
}

}  // namespace tovra::testing::raw
