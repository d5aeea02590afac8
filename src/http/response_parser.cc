// The HTTP/1.1 answer reader: status line, headers, and the three ways a body is delimited.
#include "http/response_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "http/strings.h"
#include "text/ascii.h"

namespace tovra::http {
namespace {

// A lying Content-Length must not reserve more than this up front; larger bodies still grow.
constexpr uint64_t kMaxReservation = uint64_t{1} << 30;
// A chunk-size line with extensions; nothing legitimate comes near it.
constexpr size_t kMaxChunkLine = 16 * 1024;

// Field values and reason phrases: visible characters, blanks and obs-text.
bool is_text_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// Calls `each` with every trimmed, non-empty element of a comma-separated field value.
template <typename F>
void for_each_element(std::string_view value, F&& each) {
  // Empty elements are skipped, so "a,, b" yields "a" and "b".
  while (true) {
    size_t comma = value.find(',');
    std::string_view element = trim_blanks(value.substr(0, comma));
    if (!element.empty()) each(element);
    // Must return before the prefix is removed: npos + 1 wraps to 0, nothing would be cut off, and
    // the loop would never end.
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

ResponseParser::ResponseParser(Options options) : options_(options) {}

// Failure is final. Once the state is Failed, feed() with further bytes and finish() both report a
// malformed answer, whatever comes next.
Unexpected<Error> ResponseParser::fail(std::string text) {
  state_ = State::Failed;
  line_.clear();
  return unexpected(Error{std::move(text)});
}

// Moves bytes up to and including the next line feed into line_, or all of them when there is
// none, and returns how many it took. A line may thus arrive over several calls, with `complete`
// telling when it has ended.
Expected<size_t, Error> ResponseParser::take_line(std::string_view bytes, size_t budget,
                                                  bool* complete) {
  size_t newline = bytes.find('\n');
  size_t used = newline == std::string_view::npos ? bytes.size() : newline + 1;
  // Checked before anything is appended, so line_ cannot outgrow its bound. The line break counts
  // too: with 10 bytes of budget left, 9 characters and a line feed still fit.
  if (used > budget) {
    switch (state_) {
      case State::ChunkSizeLine:
        return fail("chunk size line too long");
      case State::ChunkDataEnd:
        return fail("invalid chunk: data not followed by a line break");
      case State::TrailerLine:
        return fail("trailer section exceeds " + std::to_string(options_.max_head_bytes) +
                    " bytes");
      // The status line and the header lines share one budget and one message.
      default:
        return fail("response header section exceeds " + std::to_string(options_.max_head_bytes) +
                    " bytes");
    }
  }
  line_.append(bytes.data(), used);
  *complete = newline != std::string_view::npos;
  return used;
}

// Runs the state machine over `bytes` and returns how many it used. Input can be cut at any point,
// since partial lines wait in line_ and body progress in remaining_. The result is smaller than
// the input when the answer ends inside it; the surplus is left to the caller.
Expected<size_t, Error> ResponseParser::feed(std::string_view bytes) {
  size_t used = 0;
  while (used < bytes.size()) {
    std::string_view rest = bytes.substr(used);
    switch (state_) {
      case State::Failed:
        return unexpected(Error{"the answer was already malformed"});
      case State::Done:
        return used;
      case State::StatusLine:
      case State::HeaderLine:
      case State::TrailerLine:
      case State::ChunkSizeLine: {
        // The head's bound counts the bytes of a partial line already (head_bytes_).
        size_t budget = state_ == State::ChunkSizeLine ? kMaxChunkLine - line_.size()
                                                       : options_.max_head_bytes - head_bytes_;
        bool complete = false;
        size_t taken = TRY(take_line(rest, budget, &complete));
        used += taken;
        // Has to happen before the handlers run: on_head_end() resets the count, and adding
        // afterwards would charge the next section for this line.
        if (state_ != State::ChunkSizeLine) head_bytes_ += taken;
        if (!complete) break;
        // The handlers get a view of this local string and not of line_, which fail() clears while
        // they may still be running.
        std::string line = std::move(line_);
        // A moved-from string has an unspecified value, and the next line must start empty.
        line_.clear();
        line.pop_back();  // the line feed
        // A bare line feed ends a line as well as CR LF does.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        switch (state_) {
          case State::StatusLine:
            TRY(on_status_line(line));
            break;
          case State::HeaderLine:
            TRY(on_header_line(line));
            break;
          case State::TrailerLine:
            TRY(on_trailer_line(line));
            break;
          default:
            TRY(on_chunk_size_line(line));
            break;
        }
        break;
      }
      case State::FixedBody:
      case State::ChunkData:
      case State::UntilClose: {
        size_t count = std::min<uint64_t>(body_room(), rest.size());
        // The window can be shorter than `count` when a sink offers less room. Only what fits is
        // copied, and the loop comes back for the rest.
        std::span<char> window = body_window(count);
        std::memcpy(window.data(), rest.data(), window.size());
        commit_body(window.size());
        used += window.size();
        break;
      }
      case State::ChunkDataEnd: {
        // The line that closes a chunk's data holds nothing but its line break.
        bool complete = false;
        // Two bytes at most, less what an earlier call left. A lone CR at the end of the input is
        // kept, and the LF may come with the next call.
        used += TRY(take_line(rest, 2 - line_.size(), &complete));
        if (!complete) {
          if (line_ != "\r") return fail("invalid chunk: data not followed by a line break");
          break;
        }
        if (line_ != "\r\n" && line_ != "\n") {
          return fail("invalid chunk: data not followed by a line break");
        }
        line_.clear();
        state_ = State::ChunkSizeLine;
        break;
      }
    }
  }
  return used;
}

// To be called when the connection has ended. Only a body that runs until the close is completed
// by that; a finished answer stays finished, and the end in any other state means the message was
// cut short.
Expected<Ok, Error> ResponseParser::finish() {
  switch (state_) {
    case State::Done:
      return Ok{};
    case State::UntilClose:
      state_ = State::Done;
      keep_alive_ = false;
      return Ok{};
    case State::Failed:
      return unexpected(Error{"the answer was already malformed"});
    default:
      return fail("connection closed before message completed");
  }
}

size_t ResponseParser::body_room() const {
  switch (state_) {
    case State::FixedBody:
    case State::ChunkData:
      // The count is 64 bits wide even where size_t is narrower, so it is clamped rather than
      // truncated.
      return remaining_ > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                             : static_cast<size_t>(remaining_);
    case State::UntilClose:
      return std::numeric_limits<size_t>::max();
    default:
      return 0;
  }
}

std::span<char> ResponseParser::body_window(size_t most) {
  if (options_.sink == nullptr) return {body_.prepare(most), most};
  std::span<char> room = options_.sink->room();
  return room.first(std::min(room.size(), most));
}

// The reserved but unused part of the body buffer, cut to what is still missing, so bytes behind
// this answer never fall into it. With capacity 100, size 40 and 30 bytes missing it spans 30. It
// is empty for chunked bodies, bodies that run until the close and whenever a sink is used.
std::span<char> ResponseParser::body_ahead() {
  if (state_ != State::FixedBody || options_.sink != nullptr) return {};
  size_t reserved = body_.capacity() - body_.size();
  size_t rest = remaining_ < reserved ? static_cast<size_t>(remaining_) : reserved;
  return {body_.data() + body_.size(), rest};
}

// `count` must not exceed body_room(), or the unsigned remaining_ would wrap around.
void ResponseParser::commit_body(size_t count) {
  if (options_.sink == nullptr) {
    body_.commit(count);
  } else {
    options_.sink->commit(count);
  }
  if (state_ == State::UntilClose) return;
  remaining_ -= count;
  if (remaining_ != 0) return;
  // A fixed body is then complete, while a chunk must still be followed by its line break.
  state_ = state_ == State::FixedBody ? State::Done : State::ChunkDataEnd;
}

void ResponseParser::reserve_body(uint64_t expected) {
  if (options_.sink != nullptr) return;  // the sink keeps what it needs, not the whole body
  // Not needed: without the memory, the body grows as it arrives, and the process ends then
  // only if it really cannot fit.
  body_.try_reserve(static_cast<size_t>(std::min(expected, kMaxReservation)));
}

Expected<Ok, Error> ResponseParser::on_status_line(std::string_view line) {
  // HTTP-version SP 3DIGIT [SP reason-phrase]
  constexpr std::string_view kPrefix = "HTTP/1.";
  // Twelve characters are the shortest valid line, "HTTP/1.1 200"; the fixed positions read below
  // rely on that.
  if (line.size() < 12 || line.substr(0, kPrefix.size()) != kPrefix) {
    if (line.substr(0, 5) == "HTTP/") return fail("invalid HTTP version in the status line");
    return fail("invalid HTTP status line");
  }
  char minor = line[7];
  if ((minor != '0' && minor != '1') || line[8] != ' ') {
    return fail("invalid HTTP version in the status line");
  }
  std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      code[0] == '0') {
    return fail("invalid HTTP status code");
  }
  if (line.size() > 12) {
    // Refuses a fourth digit, as in "HTTP/1.1 2000". The blank and the reason phrase may both be
    // missing.
    if (line[12] != ' ') return fail("invalid HTTP status code");
    for (char c : line.substr(13)) {
      if (!is_text_char(static_cast<unsigned char>(c))) return fail("invalid HTTP reason phrase");
    }
  }
  status_ = static_cast<uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
  minor_version_ = minor - '0';
  // Drops the headers of an interim answer, so that the final answer is judged by its own alone.
  headers_.clear();
  state_ = State::HeaderLine;
  return Ok{};
}

Expected<Ok, Error> ResponseParser::on_header_line(std::string_view line) {
  if (line.empty()) return on_head_end();
  // Checked before the colon is looked for, since a folded line may contain one.
  if (line.front() == ' ' || line.front() == '\t') {
    return fail("invalid HTTP header: obsolete line folding");
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("invalid HTTP header line");
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return fail("invalid HTTP header name");
  }
  std::string_view value = trim_blanks(line.substr(colon + 1));
  for (char c : value) {
    if (!is_text_char(static_cast<unsigned char>(c))) return fail("invalid HTTP header value");
  }
  headers_.push_back(Header{std::string(name), std::string(value)});
  return Ok{};
}

Expected<Ok, Error> ResponseParser::on_head_end() {
  // Gives the next head a full budget again, whether it follows an interim answer or the next
  // request.
  head_bytes_ = 0;
  if (status_ < 200) {
    // We never ask for a protocol switch, so a 101 cannot be honoured.
    if (status_ == 101) return fail("unexpected 101 Switching Protocols answer");
    state_ = State::StatusLine;  // an interim answer: the real one follows
    return Ok{};
  }
  head_complete_ = true;
  // Tells the sink the final status before any body byte; interim answers have returned above.
  if (options_.sink != nullptr) options_.sink->begin(status_);

  bool close = false, keep_alive_token = false;
  bool chunked = false, chunked_twice = false, has_transfer_encoding = false;
  std::string_view last_coding;
  bool has_length = false, bad_length = false;
  uint64_t length = 0;
  for (const Header& header : headers_) {
    if (text::equals_ignoring_ascii_case(header.name, "connection")) {
      for_each_element(header.value, [&](std::string_view token) {
        if (text::equals_ignoring_ascii_case(token, "close")) close = true;
        if (text::equals_ignoring_ascii_case(token, "keep-alive")) keep_alive_token = true;
      });
    } else if (text::equals_ignoring_ascii_case(header.name, "transfer-encoding")) {
      has_transfer_encoding = true;
      for_each_element(header.value, [&](std::string_view coding) {
        if (text::equals_ignoring_ascii_case(coding, "chunked")) {
          if (chunked) chunked_twice = true;
          chunked = true;
        }
        // Runs on across repeated fields, so the last coding of the whole list decides: "gzip,
        // chunked" is read as chunks, "chunked, gzip" until the close.
        last_coding = coding;
      });
    } else if (text::equals_ignoring_ascii_case(header.name, "content-length")) {
      // Repeated values are tolerated only when they all agree.
      if (header.value.empty()) bad_length = true;
      for_each_element(header.value, [&](std::string_view digits) {
        uint64_t value = 0;
        for (char c : digits) {
          // Keeps value * 10 + 9 within 64 bits, so the next step cannot wrap around.
          if (c < '0' || c > '9' || value > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
            bad_length = true;
            return;
          }
          value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (has_length && value != length) bad_length = true;
        has_length = true;
        length = value;
      });
    }
  }
  // HTTP/1.1 stays open unless told to close; HTTP/1.0 needs an explicit keep-alive, and "close"
  // wins over it.
  keep_alive_ = minor_version_ == 1 ? !close : keep_alive_token && !close;

  // Comes before the framing headers on purpose: the answer to a HEAD may state the length of a
  // body that is not sent, and waiting for it would stall. After a successful tunnel request the
  // following bytes belong to the tunnel.
  bool no_body = options_.head_request || status_ == 204 || status_ == 304 ||
                 (options_.tunnel_request && status_ < 300);
  if (no_body) {
    state_ = State::Done;
    return Ok{};
  }
  if (has_transfer_encoding) {
    if (chunked_twice) {
      head_complete_ = false;  // a framing fault of the head, not a failure inside the body
      return fail("invalid transfer-encoding: chunked applied twice");
    }
    // Transfer-Encoding overrides Content-Length, but such a message may be a smuggling
    // attempt: the connection is not trusted for another request.
    if (has_length) keep_alive_ = false;
    if (text::equals_ignoring_ascii_case(last_coding, "chunked")) {
      state_ = State::ChunkSizeLine;
    } else {
      state_ = State::UntilClose;
      keep_alive_ = false;
    }
    return Ok{};
  }
  if (bad_length) {
    head_complete_ = false;
    return fail("invalid content-length header");
  }
  if (has_length) {
    remaining_ = length;
    // Done at once, because no body byte will come to move the state on.
    if (length == 0) {
      state_ = State::Done;
      return Ok{};
    }
    reserve_body(length);
    state_ = State::FixedBody;
    return Ok{};
  }
  state_ = State::UntilClose;
  keep_alive_ = false;
  return Ok{};
}

// Reads the hexadecimal size: "1A;x=y" gives 1, then 1 * 16 + 10 = 26, and leaves ";x=y" as the
// extension.
Expected<Ok, Error> ResponseParser::on_chunk_size_line(std::string_view line) {
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    char c = line[digits];
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      value = (c | 0x20) - 'a' + 10;
    } else {
      break;
    }
    // If any of the top four bits is set, the shift would push it out and yield a smaller size.
    if (size > (std::numeric_limits<uint64_t>::max() >> 4)) return fail("chunk size too large");
    size = (size << 4) | static_cast<uint64_t>(value);
  }
  if (digits == 0) return fail("invalid chunk size line");
  std::string_view rest = trim_blanks(line.substr(digits));
  if (!rest.empty()) {
    // Extensions (";name[=value]") carry nothing we use; they only have to be text.
    if (rest.front() != ';') return fail("invalid chunk size line");
    for (char c : rest) {
      if (!is_text_char(static_cast<unsigned char>(c))) return fail("invalid chunk extension");
    }
  }
  // The chunk of size 0 ends the data, not the message: the trailer follows, with a fresh budget,
  // and its empty line completes the answer.
  if (size == 0) {
    head_bytes_ = 0;
    state_ = State::TrailerLine;
    return Ok{};
  }
  remaining_ = size;
  state_ = State::ChunkData;
  return Ok{};
}

Expected<Ok, Error> ResponseParser::on_trailer_line(std::string_view line) {
  if (line.empty()) {
    state_ = State::Done;
    return Ok{};
  }
  // Trailer fields are checked like header fields and then dropped: nothing here reads them.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
      line.front() == '\t') {
    return fail("invalid trailer line");
  }
  for (char c : line.substr(0, colon)) {
    if (!is_token_char(static_cast<unsigned char>(c))) return fail("invalid trailer name");
  }
  for (char c : line.substr(colon + 1)) {
    if (!is_text_char(static_cast<unsigned char>(c))) return fail("invalid trailer value");
  }
  return Ok{};
}

}  // namespace tovra::http
