// The gateway between the commands and the administration API under "/tovra/admin".
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/expected.h"
#include "cli/client/client_error.h"
#include "cli/client/http/client.h"
#include "json/value.h"

namespace tovra::client {

using Answer = Expected<json::Document, ClientError>;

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

 private:
  Answer send(std::string_view method, std::string_view path, const json::Value* body);

  std::string base_url_;
  std::string admin_token_;
  http::Client http_;
};

// base_url + "/tovra/admin" + path, with nothing inserted or removed.
std::string admin_url(std::string_view base_url, std::string_view path);

// Percent-encodes every byte that is not an RFC 3986 unreserved character, in upper-case hex.
std::string encode_component(std::string_view text);

// Turns a status and a body into the decoded answer or the error the user reads.
Answer read_answer(uint16_t status, Bytes body);

// The text unchanged up to 2000 characters; beyond, its first 2000 and "… (tronqué)".
std::string shorten_body(std::string_view text);

}  // namespace tovra::client
