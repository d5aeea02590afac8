// The request, the answer and the error of one exchange: what every layer of the transport
// hands on, below the client that runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace tovra::http {

struct Header {
  std::string name;
  std::string value;
};

// The one error type of the transport, as the user reads it: `text`, then `causes`, outermost
// first. A layer that fails says what went wrong ("tcp connect error: Connection refused (os
// error 111)"); each layer above that cannot go on puts its own text in front ("client error
// (Connect)"), up to the client's own ("error sending request for url (http://…)").
struct Error {
  std::string text;
  std::vector<std::string> causes;

  // An error with the text `outer`, caused by this one.
  Error as_cause_of(std::string outer) && {
    causes.insert(causes.begin(), std::move(text));
    return Error{std::move(outer), std::move(causes)};
  }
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
