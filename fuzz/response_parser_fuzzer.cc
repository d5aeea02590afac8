// Any byte stream, split at random places, into the HTTP/1.1 answer reader: an answer or an error.
//
// Input: one byte of options, one byte seeding the split points (its high bit: a sink takes the
// body), then the bytes of the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "http/body_sink.h"
#include "http/response_parser.h"

namespace {

using tovra::http::ResponseParser;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "response parser: %s\n", what);
  std::abort();
}

// Split points that depend on the input only, so that every crash reproduces.
class Splitter {
 public:
  explicit Splitter(uint8_t seed) : state_(seed * 2654435761u + 1) {}
  size_t next(size_t left) {
    state_ = state_ * 1103515245u + 12345u;
    uint32_t pick = (state_ >> 16) & 0x7fff;
    // Mostly tiny pieces (a byte at a time exercises every partial line), sometimes large ones.
    size_t size = (pick & 3) == 0 ? 1 + pick % 4096 : 1 + pick % 7;
    return size < left ? size : left;
  }

 private:
  uint32_t state_;
};

// Takes a body through a room of a few bytes, and notes each answer's beginning.
class SmallSink final : public tovra::http::BodySink {
 public:
  explicit SmallSink(size_t room) : room_(room) {}
  void begin(uint16_t status) override {
    ++begins;
    this->status = status;
    body.clear();
  }
  std::span<char> room() override { return {buffer_, room_}; }
  void commit(size_t count) override { body.append(buffer_, count); }
  int begins = 0;
  uint16_t status = 0;
  std::string body;

 private:
  char buffer_[16];
  size_t room_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  ResponseParser::Options options;
  options.head_request = (flags & 1) != 0;
  options.tunnel_request = (flags & 2) != 0;
  const bool direct_body = (flags & 4) != 0;  // the transport's zero-copy path
  if ((flags & 8) != 0) options.max_head_bytes = 64 + (flags >> 4) * 16;
  Splitter splitter(data[1]);
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  // The high bit of the split seed: a sink takes the body, through a room of 1 to 16 bytes.
  SmallSink sink(1 + data[1] % 16);
  if ((data[1] & 0x80) != 0) options.sink = &sink;

  ResponseParser parser(options);
  bool errored = false;
  while (!stream.empty() && !errored && !parser.complete()) {
    size_t piece = splitter.next(stream.size());
    std::string_view bytes = stream.substr(0, piece);

    if (direct_body) {
      size_t room = parser.body_room();
      if (room > 0) {
        size_t count = room < bytes.size() ? room : bytes.size();
        std::span<char> window = parser.body_window(count);
        if (window.empty()) fail("no window for a small body piece");
        if (window.size() > count) fail("a window larger than asked");
        std::memcpy(window.data(), bytes.data(), window.size());
        parser.commit_body(window.size());
        stream.remove_prefix(window.size());
        continue;
      }
    }

    auto used = parser.feed(bytes);
    if (!used) {
      if (!parser.failed()) fail("an error left the parser usable");
      if (used.error().text.empty()) fail("an error without a text");
      errored = true;
      break;
    }
    if (*used > bytes.size()) fail("used more bytes than it was given");
    if (*used < bytes.size() && !parser.complete()) fail("left bytes unused before the end");
    if (*used == 0 && !parser.complete()) fail("made no progress");
    stream.remove_prefix(*used);
  }

  if (errored) {
    // Nothing more is taken after an error.
    if (parser.feed("HTTP/1.1 200 OK\r\n\r\n")) fail("took bytes after an error");
    if (parser.finish()) fail("finished after an error");
    return 0;
  }
  if (!parser.complete()) {
    auto finished = parser.finish();
    if (finished && !parser.complete()) fail("finish succeeded without a complete answer");
    if (!finished && !parser.failed()) fail("finish failed but the parser is still usable");
    if (!finished) return 0;
  }
  if (!parser.head_complete()) fail("complete without a head");
  uint16_t status = parser.status();
  if (status < 200 || status > 999) fail("an interim or impossible final status");
  if (parser.minor_version() != 0 && parser.minor_version() != 1) fail("impossible version");
  if (parser.body_room() != 0) fail("room for body after the end");
  if (parser.reusable() && parser.minor_version() == 0) {
    bool keep_alive = false;
    for (const auto& header : parser.headers()) {
      if (header.name.size() == 10) keep_alive = true;  // "connection", any case
    }
    if (!keep_alive) fail("an HTTP/1.0 answer without Connection kept reusable");
  }
  std::string body(parser.take_body().view());
  if (options.sink != nullptr) {
    if (!body.empty()) fail("a body kept although a sink took it");
    if (sink.begins == 0 || sink.status != status) fail("the sink was not told of the answer");
    body = sink.body;
  }
  if ((options.head_request || status == 204 || status == 304) && !body.empty()) {
    fail("a body where none may be");
  }
  return 0;
}
