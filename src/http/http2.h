// Requests over one HTTP/2 connection with nghttp2: one stream per request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "http/body_sink.h"
#include "http/http1.h"
#include "http/message.h"
#include "http/stream.h"
#include "url/url.h"

namespace tovra::http {

// An HTTP/2 client session over a stream (which it does not own and which must outlive it).
class Http2Session {
 public:
  // Prepares the session; the preface and our settings go out with the first request.
  static Expected<std::unique_ptr<Http2Session>, Error> start(Stream& stream);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Sends one request on a new stream (pseudo-headers from `url`, then `fields`, then
  // content-length for a body) and reads its whole answer, the body into `sink` as it arrives
  // when there is one. A failure is the client's error for `url`, as http1_exchange() gives it.
  Expected<Answer, Error> exchange(const url::Url& url, const std::string& method,
                                   const std::vector<Header>& fields, const std::string* body,
                                   BodySink* sink = nullptr);
  // Whether another request may start: the connection is open and the server has not sent
  // GOAWAY. Takes in whatever the server sent meanwhile (pings, settings) without waiting; a
  // connection that received more than a few such bytes is given up instead of read on.
  bool usable();

  struct Impl;

 private:
  explicit Http2Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovra::http
