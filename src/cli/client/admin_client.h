// The gateway between the commands and the administration API under "/tovra/admin".
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/redact.h"
#include "cli/client/answer_reader.h"
#include "cli/client/client_error.h"
#include "http/client.h"
#include "json/value.h"

namespace tovra::client {

class AdminClient {
 public:
  AdminClient(std::string base_url, std::string admin_token, http::Client http);

  // `path` starts with "/" and may carry a query; values in it were passed through
  // encode_component by the command. A path with a "." or ".." segment is refused with
  // Api status 0 before anything is sent: URL parsing would send it elsewhere.
  Answer get(std::string_view path);
  Answer post(std::string_view path, json::Value body);
  Answer patch(std::string_view path, json::Value body);
  Answer del(std::string_view path);  // DELETE ("delete" is a C++ keyword)

  // The token and every credential of the HTTP client: error texts pass through their mask.
  const Secrets& secrets() const { return secrets_; }

 private:
  Answer send(std::string_view method, std::string_view path, const json::Value* body);

  std::string base_url_;
  std::string admin_token_;
  http::Client http_;
  Secrets secrets_;
};

// base_url + "/tovra/admin" + path, with nothing inserted or removed.
std::string admin_url(std::string_view base_url, std::string_view path);

// Percent-encodes every byte that is not an RFC 3986 unreserved character, in upper-case hex.
std::string encode_component(std::string_view text);

}  // namespace tovra::client
