// A scripted HTTP/1.1 server on 127.0.0.1 for the end-to-end tests: it records every request
// exactly as received and answers each with the same canned reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovra::testing {

// What the server does once it has read a request.
struct Reply {
  std::string bytes;  // written as they are, then the server stops writing
  bool send = true;   // false: close the connection without a word
};

// A complete answer with a Content-Length; `extra_headers` are lines ending in "\r\n".
Reply http_reply(int status, std::string_view reason, std::string_view body,
                 std::string_view content_type = "application/json",
                 std::string_view extra_headers = {});
// A JSON answer with status 200.
Reply json_reply(std::string_view body, int status = 200);
// A JSON error answer {"error":{"message":…}} (the message is inserted as is).
Reply error_reply(int status, std::string_view message);
// A 204 without a body.
Reply no_content_reply();
// Headers announcing `announced` bytes of body, then only `body` before the connection closes.
Reply truncated_reply(std::string_view body, size_t announced);
// The connection is closed as soon as the request has been read.
Reply closed_reply();

struct RecordedRequest {
  std::string request_line;               // "GET /tovra/admin/users HTTP/1.1"
  std::vector<std::string> header_lines;  // exactly as received, without their CRLF
  std::string body;                       // the bytes of the body (chunked framing removed)
  bool complete = false;                  // the head and the whole body arrived

  // The values of the headers with this name (compared without regard to ASCII case).
  std::vector<std::string> header_values(std::string_view name) const;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Reply reply);
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  // Stops the thread and closes every socket.
  ~ScriptedServer();

  bool ok() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const;
  // The requests read so far, in their order of arrival.
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void handle(int connection);

  Reply reply_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A loopback port that refuses connections: a socket bound to it but not listening, held for
// the object's life so that no one else can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  uint16_t port() const { return port_; }
  std::string url() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tovra::testing
