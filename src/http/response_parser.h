// Reads one HTTP/1.1 answer from the bytes of a connection: a push parser, a pure function of the
// bytes it is fed, whatever their split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/expected.h"
#include "http/body_sink.h"
#include "http/message.h"

namespace tovra::http {

// Feeds the bytes of one answer as they arrive; interim (1xx) answers are skipped. Every
// malformed input ends in an error value whose text is a cause a person can read; after an error
// the parser takes nothing more.
class ResponseParser {
 public:
  struct Options {
    bool head_request = false;    // the answer to HEAD never has a body
    bool tunnel_request = false;  // a 2xx answer to CONNECT ends with its head
    size_t max_head_bytes = 64 * 1024;
    // Takes the body as it arrives (told of the final head first); without one, the parser
    // keeps the body for take_body().
    BodySink* sink = nullptr;
  };

  explicit ResponseParser(Options options);
  ResponseParser() : ResponseParser(Options{}) {}

  // Takes bytes from the connection. Returns how many were used: all of them, unless the answer
  // ended inside `bytes` (the rest belongs to whatever follows on the connection).
  Expected<size_t, Error> feed(std::string_view bytes);
  // The peer closed the connection: completes a body delimited by the connection's end, and is
  // an error anywhere else before the answer is complete.
  Expected<Ok, Error> finish();

  // The number of bytes that are body data, taken as they are, before the next framing (0 when
  // the next byte is framing or the answer is complete; SIZE_MAX until the connection's end).
  // The caller may read that many straight into body_window() and commit them.
  size_t body_room() const;
  // Room for up to `most` bytes of the body, 0 < most <= body_room(): at least one byte, less
  // than `most` when the sink offers less.
  std::span<char> body_window(size_t most);
  // Counts `count` bytes written into the last window as body data.
  void commit_body(size_t count);
  // Of a body of announced length kept by the parser, the room already set aside for the rest
  // of it, after the bytes committed: the caller may fault its pages in ahead of the data (its
  // bytes mean nothing until written and committed). Empty for other bodies.
  std::span<char> body_ahead();

  BodySink* sink() const { return options_.sink; }
  bool failed() const { return state_ == State::Failed; }
  // The final status line and headers are in.
  bool head_complete() const { return head_complete_; }
  bool complete() const { return state_ == State::Done; }
  // After a complete answer: whether the connection may carry another request (persistent
  // connection, framed body, no conflicting framing headers).
  bool reusable() const { return complete() && keep_alive_; }

  uint16_t status() const { return status_; }
  // HTTP/1.x minor version of the final answer.
  int minor_version() const { return minor_version_; }
  const std::vector<Header>& headers() const { return headers_; }
  // The body, when no sink took it.
  Bytes take_body() { return std::move(body_); }

 private:
  enum class State {
    StatusLine,
    HeaderLine,
    FixedBody,
    ChunkSizeLine,
    ChunkData,
    ChunkDataEnd,
    TrailerLine,
    UntilClose,
    Done,
    Failed,
  };

  // Takes bytes into line_ up to and including a line feed; returns how many were used and
  // whether the line is complete.
  // `budget` is how many more bytes the line may take.
  Expected<size_t, Error> take_line(std::string_view bytes, size_t budget, bool* complete);
  Expected<Ok, Error> on_status_line(std::string_view line);
  Expected<Ok, Error> on_header_line(std::string_view line);
  Expected<Ok, Error> on_head_end();
  Expected<Ok, Error> on_chunk_size_line(std::string_view line);
  Expected<Ok, Error> on_trailer_line(std::string_view line);
  Unexpected<Error> fail(std::string text);
  void reserve_body(uint64_t expected);

  Options options_;
  State state_ = State::StatusLine;
  std::string line_;
  size_t head_bytes_ = 0;  // of the current head (or trailer section), for the bound
  bool head_complete_ = false;
  bool keep_alive_ = false;
  uint16_t status_ = 0;
  int minor_version_ = 1;
  std::vector<Header> headers_;
  uint64_t remaining_ = 0;  // of the fixed body or of the current chunk
  Bytes body_;
};

}  // namespace tovra::http
