// A byte stream a connection speaks over: a TCP socket, or TLS over another stream.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "http/errors.h"
#include "http/socket.h"

namespace tovra::http {

// Whether a read may wait for data.
enum class Wait { Block, DontBlock };

class Stream {
 public:
  // What read() returns when Wait::DontBlock was asked and nothing is available yet.
  static constexpr size_t kWouldBlock = std::numeric_limits<size_t>::max();

  virtual ~Stream() = default;
  // Reads up to `size` (> 0) bytes: how many, or 0 at the peer's orderly end.
  virtual Expected<size_t, Error> read(char* data, size_t size, Wait wait) = 0;
  // Writes all of `data`. Never raises SIGPIPE.
  virtual Expected<Ok, Error> write(std::string_view data) = 0;
  // Whether an idle connection can carry another request: still open, nothing unread.
  virtual bool idle_and_open() = 0;
};

// A connected TCP socket.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}
  Expected<size_t, Error> read(char* data, size_t size, Wait wait) override;
  Expected<Ok, Error> write(std::string_view data) override;
  bool idle_and_open() override;
  int fd() const { return socket_.fd(); }

 private:
  Socket socket_;
};

}  // namespace tovra::http
