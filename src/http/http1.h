// One request and its answer on an HTTP/1.1 connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "http/body_sink.h"
#include "http/errors.h"
#include "http/message.h"
#include "http/stream.h"
#include "url/url.h"

namespace tovra::http {

// A whole answer, and whether its connection may carry the next request.
struct Answer {
  Response response;
  bool reusable = false;
};

// Writes `head` and `body` of the request for `url`, then reads the answer to its end. Bodies
// are read with large reads into `sink`'s room as they arrive or, without a sink, into the
// answer's buffer. A failure is the client's error for `url`: "error sending request", or
// "request or response body error" once the answer's head is in.
Expected<Answer, Error> http1_exchange(Stream& stream, const url::Url& url, std::string_view head,
                                       const std::string* body, bool head_request,
                                       BodySink* sink = nullptr);

// Sends a CONNECT head and reads the proxy's answer head: its status (2xx: the tunnel is open).
Expected<uint16_t, Error> http1_connect(Stream& stream, std::string_view head);

}  // namespace tovra::http
