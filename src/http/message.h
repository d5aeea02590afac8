// The request, the answer and the error of one exchange: what every layer of the transport
// hands on, below the client that runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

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

}  // namespace tovra::http
