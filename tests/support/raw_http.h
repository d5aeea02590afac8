// An HTTP/1.1 client on a raw socket to 127.0.0.1, for tests that must send exactly the bytes
// they choose (pipelined requests, requests without framing, floods, silent connections) and see
// exactly what comes back. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::testing::raw {

using std::chrono::milliseconds;

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The value of the first header `name` (lower case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

class Connection {
 public:
  // Connects to 127.0.0.1:`port`; ok() tells whether that worked within `limit`.
  explicit Connection(int port, milliseconds limit = milliseconds(5000));
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection& operator=(Connection&&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Writes all of `bytes` within `limit`; false once the peer has gone or the time ran out.
  bool send(std::string_view bytes, milliseconds limit = milliseconds(5000));

  // Sends `prefix`, then `filler` over and over until `total` bytes went out, the peer stopped
  // taking them, or `limit` passed; returns how many bytes were written.
  size_t flood(std::string_view prefix, std::string_view filler, size_t total, milliseconds limit);

  // Reads one answer: its head and the body its Content-Length announces (none for the answer
  // to a HEAD request). Nothing when the peer closed first, the answer is malformed or has no
  // Content-Length, or `limit` passed.
  std::optional<Response> read_response(bool to_head = false,
                                        milliseconds limit = milliseconds(5000));

  // Ends what this side sends (a FIN); the connection still reads.
  void end_sending();

  // True when the peer ends the connection within `limit` without sending anything more.
  bool closed_by_peer(milliseconds limit = milliseconds(5000));

  // Bytes read beyond the last answer.
  const std::string& pending() const { return pending_; }

 private:
  // Reads what arrives within the time left; false on the peer's end, an error or the deadline.
  bool read_more(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

// A request head ending with its blank line: "METHOD TARGET HTTP/1.1", a Host header, then
// `headers` (each a whole "Name: value" line without its CRLF).
std::string request(std::string_view method, std::string_view target,
                    const std::vector<std::string>& headers = {});

}  // namespace tovra::testing::raw
