// The administration API of the sandbox, independent of any HTTP library: one request in, one
// answer out, so that the whole behaviour can be exercised without a socket.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "store.h"

namespace tovra::sandbox {

// Every path of the API starts with this prefix.
inline constexpr std::string_view kAdminPrefix = "/tovra/admin";

// The largest request body accepted.
inline constexpr size_t kMaxBodyBytes = 1 << 20;

struct ApiRequest {
  std::string method;         // "GET", "POST", "PATCH", "DELETE"; anything else is refused
  std::string target;         // path and query exactly as sent, still percent-encoded
  std::string authorization;  // the Authorization header, empty when absent
  std::string content_type;   // the Content-Type header, empty when absent
  std::string body;
};

struct ApiResponse {
  int status = 200;
  std::string body;   // compact JSON, members in key order
  std::string allow;  // with 405: the methods the path takes, "GET, HEAD, POST"
};

// The error answer {"error":{"message":…}} with `status`.
ApiResponse error_response(int status, std::string_view message);

// The 413 answer to a body over kMaxBodyBytes.
ApiResponse body_too_large();

// The server: its token, its state and the lock that makes one request at a time see it.
class Sandbox {
 public:
  // `token` must not be empty; the state starts from seeded_store(`start`).
  Sandbox(std::string token, Instant start);

  // Answers one request at the time `at`. Thread-safe; every outcome, a refusal included, is an
  // answer with a JSON body. HEAD is answered as GET; leaving the body out is the transport's job.
  ApiResponse handle(const ApiRequest& request, Instant at);

  // The answer that the head of a request already decides, whatever its body: a path outside the
  // prefix, a missing or wrong token, an unknown route, a method the route does not take. A
  // transport asks before reading a body, so that no client without the token makes the server
  // hold one. Thread-safe; the state is not looked at.
  std::optional<ApiResponse> screen(std::string_view method, std::string_view target,
                                    std::string_view authorization) const;

 private:
  std::mutex mutex_;
  std::string token_;
  Store store_;
};

}  // namespace tovra::sandbox
