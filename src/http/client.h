// The HTTP client under the admin client: one per run, built from the environment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/environment.h"
#include "base/expected.h"
#include "base/redact.h"

namespace tovra::http {

struct Header {
  std::string name;
  std::string value;
};

// A failure of the client, as the user reads it: `text` is the client's own error
// ("error sending request for url (http://…)"), `causes` the layers below it, outermost first
// ("client error (Connect)", "tcp connect error: Connection refused (os error 111)").
struct Error {
  std::string text;
  std::vector<std::string> causes;
};

class BodySink;

struct Request {
  std::string method;           // "GET", "POST", "PATCH", "DELETE"
  std::string url;              // text, parsed by the client
  std::vector<Header> headers;  // the caller's own headers, in order
  std::optional<std::string> body;
  // Takes each answer's body as it arrives (body_sink.h); Response::body then stays empty.
  BodySink* body_sink = nullptr;
};

struct Response {
  uint16_t status = 0;
  std::vector<Header> headers;  // as received (HTTP/1.1 names in their case, HTTP/2 lower case)
  Bytes body;                   // exactly as received: no decoding of any content coding
};

class Client {
 public:
  // Reads the proxy variables and prepares the trusted certificates; opens no connection.
  // Fails only when the certificate store cannot be used at all.
  static Expected<Client, Error> build(const Environment& environment);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends one request, following redirects, and reads the whole answer. A URL that does not
  // parse, has no host or another scheme than http or https, and a header value with a control
  // character, fail before anything is sent ("builder error").
  Expected<Response, Error> send(const Request& request);

  // Adds the credentials this client holds of its own (those of the proxies it was given).
  void add_secrets(Secrets& secrets) const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovra::http
