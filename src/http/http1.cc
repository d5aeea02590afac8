// HTTP/1.1 exchanges over any stream.
#include "http/http1.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "http/response_parser.h"

namespace tovra::http {
namespace {

constexpr size_t kReadBuffer = 64 * 1024;
// Body bytes are read straight into the body in pieces of at most this much.
constexpr size_t kMaxDirectRead = 4 * 1024 * 1024;
// Smaller bodies go out with the head in one write, so they travel in one segment.
constexpr size_t kCoalesceLimit = 64 * 1024;

Expected<Ok, Error> write_request(Stream& stream, std::string_view head, const std::string* body) {
  Expected<Ok, Error> written = Ok{};
  if (body != nullptr && body->size() <= kCoalesceLimit) {
    std::string message;
    message.reserve(head.size() + body->size());
    message.append(head);
    message.append(*body);
    written = stream.write(message);
  } else {
    written = stream.write(head);
    if (written && body != nullptr) written = stream.write(*body);
  }
  return written;
}

// Faults in the next pages of a long body's memory, kFaultStep bytes from `faulted` on (or
// from the end of what is committed). A fresh page is zero-filled at its first touch: done
// while no data has arrived, that work is off the path of the copies that receive the body.
// Never more than kFaultAhead past the data received, so that a server announcing a long body
// and sending nothing does not make the process take that memory. Returns false when no page
// is left to fault in.
constexpr size_t kFaultStep = 2 * 1024 * 1024;  // one huge page
constexpr size_t kFaultAhead = 8 * kFaultStep;
bool fault_in_ahead(ResponseParser& parser, char*& faulted) {
  std::span<char> ahead = parser.body_ahead();
  if (ahead.size() < kFaultStep) return false;
  char* begin = faulted != nullptr && faulted > ahead.data() ? faulted : ahead.data();
  char* end = ahead.data() + std::min(ahead.size(), kFaultAhead);
  if (end - begin < static_cast<ptrdiff_t>(kFaultStep)) return false;
  constexpr size_t kPage = 4096;
  for (char* page = begin; page < begin + kFaultStep; page += kPage)
    *static_cast<volatile char*>(page) = 0;
  faulted = begin + kFaultStep;
  return true;
}

// Reads until the parser is complete. Returns whether bytes beyond the answer were received.
Expected<bool, Error> read_answer(Stream& stream, ResponseParser& parser) {
  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  bool extra = false;
  char* faulted = nullptr;  // how far fault_in_ahead() went
  while (!parser.complete()) {
    size_t room = parser.body_room();
    if (room > 0) {
      std::span<char> window = parser.body_window(std::min(room, kMaxDirectRead));
      // While nothing has arrived, the memory ahead is made ready; then the read waits.
      auto got = stream.read(window.data(), window.size(), Wait::DontBlock);
      while (got && *got == Stream::kWouldBlock) {
        bool prepared =
            parser.sink() != nullptr ? parser.sink()->prepare() : fault_in_ahead(parser, faulted);
        got = stream.read(window.data(), window.size(), prepared ? Wait::DontBlock : Wait::Block);
      }
      if (!got) return unexpected(std::move(got).error());
      if (*got == 0) {
        TRY(parser.finish());
        break;
      }
      // What else has arrived joins it, so that the sink takes long pieces (a TLS stream gives
      // one record, 16 KiB, at a time). An end or an error met on the way counts after them.
      std::optional<Expected<size_t, Error>> later;
      while (*got < window.size()) {
        auto more = stream.read(window.data() + *got, window.size() - *got, Wait::DontBlock);
        if (more && *more == Stream::kWouldBlock) break;
        if (!more || *more == 0) {
          later = std::move(more);
          break;
        }
        *got += *more;
      }
      parser.commit_body(*got);
      if (later) {
        if (!*later) return unexpected(std::move(*later).error());
        TRY(parser.finish());
        break;
      }
      continue;
    }
    size_t got = TRY(stream.read(buffer.get(), kReadBuffer, Wait::Block));
    if (got == 0) {
      TRY(parser.finish());
      break;
    }
    size_t used = TRY(parser.feed(std::string_view(buffer.get(), got)));
    if (used < got) extra = true;
  }
  return extra;
}

}  // namespace

Expected<Answer, Error> http1_exchange(Stream& stream, const url::Url& url, std::string_view head,
                                       const std::string* body, bool head_request, BodySink* sink) {
  if (auto written = write_request(stream, head, body); !written) {
    return unexpected(make_error(ErrorKind::Request, url, std::move(written).error()));
  }
  ResponseParser parser(ResponseParser::Options{.head_request = head_request, .sink = sink});
  auto extra = read_answer(stream, parser);
  if (!extra) {
    ErrorKind kind = parser.head_complete() ? ErrorKind::Body : ErrorKind::Request;
    return unexpected(make_error(kind, url, std::move(extra).error()));
  }
  Answer answer;
  answer.response.status = parser.status();
  answer.response.headers = parser.headers();
  answer.response.body = parser.take_body();
  answer.reusable = parser.reusable() && !*extra;
  return answer;
}

Expected<uint16_t, Error> http1_connect(Stream& stream, std::string_view head) {
  TRY(write_request(stream, head, nullptr));
  ResponseParser parser(ResponseParser::Options{.tunnel_request = true});
  // One byte at a time: the proxy's head is short, and a larger read could take bytes that
  // belong to the tunnel behind it.
  char byte[1];
  while (!parser.head_complete()) {
    size_t got = TRY(stream.read(byte, 1, Wait::Block));
    if (got == 0) {
      TRY(parser.finish());
      break;
    }
    TRY(parser.feed(std::string_view(byte, 1)));
  }
  return parser.status();
}

}  // namespace tovra::http
