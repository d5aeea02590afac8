// The answer reader against a table of byte streams, each also fed split at every point.
#include "http/response_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tovra::http {
namespace {

using namespace std::string_literals;

// Checks ResponseParser against a table of byte streams and, for what the table cannot show, by
// direct calls. cases() builds the table, run() feeds one input in the given pieces to a new
// parser and folds the result into an Outcome, and expect_outcome() compares that with the Case.
// The same table goes through whole, cut in two, byte by byte and with random edits, so a result
// must not depend on how the bytes were divided. The tests between these drive a parser themselves
// to look at the bytes used, the header text, the body window and the state after an error.
struct Outcome {
  bool ok = false;
  std::string error;
  uint16_t status = 0;
  std::string body;
  bool reusable = false;
  size_t used = 0;
  size_t header_count = 0;
};

// Feeds `pieces` in order, then ends the stream when `eof`.
Outcome run(const std::vector<std::string>& pieces, bool eof, ResponseParser::Options options) {
  ResponseParser parser(options);
  Outcome outcome;
  for (const std::string& piece : pieces) {
    auto used = parser.feed(piece);
    // An error ends the run with `ok` false; status and body keep their defaults, so only the text
    // is meaningful.
    if (!used) {
      outcome.error = used.error().text;
      return outcome;
    }
    outcome.used += *used;
    // Later pieces are not offered once the answer has ended, since such bytes belong to whatever
    // follows on the connection.
    if (parser.complete()) break;
  }
  if (!parser.complete()) {
    // This marker equals no error text in the table, so a parser that is still waiting for bytes
    // fails its case whether an answer or an error was expected.
    if (!eof) {
      outcome.error = "(incomplete)";
      return outcome;
    }
    // Reached only while the answer is open: a body delimited by the connection's end completes
    // here, and a cut-off head, body or trailer section becomes an error.
    auto finished = parser.finish();
    if (!finished) {
      outcome.error = finished.error().text;
      return outcome;
    }
  }
  outcome.ok = true;
  outcome.status = parser.status();
  outcome.reusable = parser.reusable();
  outcome.header_count = parser.headers().size();
  // take_body() moves the body out of the parser, so it can be read once; the bytes are copied
  // into the string while the temporary they came from still exists.
  outcome.body = std::string(parser.take_body().view());
  return outcome;
}

// One row of the table, filled by position. A row that expects an error can stop after the error
// text, because expect_outcome() does not look at the later fields then; a row that expects an
// answer gives "" there and goes on with status, body and reuse.
struct Case {
  const char* name;
  std::string input;
  bool eof;  // the connection ends after the input
  // Expected: an error text (empty when the answer is fine), else status, body, reuse.
  std::string error;
  uint16_t status = 0;
  std::string body;
  bool reusable = false;
  ResponseParser::Options options{};
};

std::vector<Case> cases() {
  // The head comes to 17 + 3 + 70000 + 4 = 70024 bytes, over the default bound of 64 * 1024 =
  // 65536 that its expected error text names.
  std::string big_head = "HTTP/1.1 200 OK\r\nx: " + std::string(70000, 'a') + "\r\n\r\n";
  // Rows that expect an answer come first, then those that expect an error. Some numbers sit just
  // past a limit: the chunk size 10000000000000000 is hexadecimal for 2^64, one more than a
  // uint64_t holds. In the row with both framing headers the body is the single chunk "x", not 100
  // bytes, and the connection is not reusable. The input with a NUL needs the `s` suffix, as a
  // plain literal converted to std::string would end at the NUL.
  return {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "", 200,
       "hello", true},
      {"content length zero", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", false, "", 200, "",
       true},
      {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 2\r\n\r\nno", false, "", 404, "no",
       true},
      {"empty reason phrase", "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", false, "", 200, "",
       true},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, "", 200, "ok", true},
      {"blanks around value", "HTTP/1.1 200 OK\r\nContent-Length: \t 3 \t\r\n\r\nabc", false, "",
       200, "abc", true},
      {"repeated equal lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc", false, "", 200,
       "abc", true},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n, "
       "world\r\n0\r\n\r\n",
       false, "", 200, "hello, world", true},
      {"chunked upper-case hex and extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "Chunked\r\n\r\nA;name=value;q=\"x;y\"\r\n0123456789\r\n0;last\r\n\r\n",
       false, "", 200, "0123456789", true},
      {"chunked with trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: "
       "two\r\n\r\n",
       false, "", 200, "abc", true},
      {"chunked after other codings",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n\x1f\x8b\r\n0\r\n\r\n",
       false, "", 200, "\x1f\x8b", true},
      {"chunked with bare line feeds",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nab\n0\n\n", false, "", 200, "ab", true},
      {"transfer-encoding beats content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       false, "", 200, "x", false},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it\r\n\r\n", true, "", 200,
       "all of it\r\n\r\n", false},
      {"until close, empty", "HTTP/1.1 200 OK\r\n\r\n", true, "", 200, "", false},
      {"coding other than chunked reads until close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", true, "", 200, "zz", false},
      {"100 continue skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false, "", 200,
       "x", true},
      {"103 early hints skipped",
       "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 100 "
       "Continue\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}",
       false, "", 201, "{}", true},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, "", 204,
       "", true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       "", 304, "", true},
      {"head request has no body",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
       false,
       "",
       200,
       "",
       true,
       {.head_request = true}},
      {"tunnel established",
       "HTTP/1.1 200 Connection established\r\n\r\n",
       false,
       "",
       200,
       "",
       true,
       {.tunnel_request = true}},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
       false, "", 200, "x", false},
      {"connection close among tokens",
       "HTTP/1.1 200 OK\r\nConnection: Upgrade, CLOSE\r\nContent-Length: 0\r\n\r\n", false, "", 200,
       "", false},
      {"HTTP/1.0 closes by default", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, "",
       200, "x", false},
      {"HTTP/1.0 keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx", false, "", 200,
       "x", true},
      {"obs-text in values",
       "HTTP/1.1 200 \xC3\xA9t\xC3\xA9\r\nX: caf\xE9\r\nContent-Length: 0\r\n\r\n", false, "", 200,
       "", true},

      {"empty stream", "", true, "connection closed before message completed"},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Le", true,
       "connection closed before message completed"},
      {"closed in a fixed body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true,
       "connection closed before message completed"},
      {"closed in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       "connection closed before message completed"},
      {"closed before the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n", true,
       "connection closed before message completed"},
      {"closed in trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n",
       true, "connection closed before message completed"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false, "invalid HTTP status line"},
      {"HTTP/2 preface", "HTTP/2 200\r\n\r\n", false, "invalid HTTP version in the status line"},
      {"HTTP/1.2", "HTTP/1.2 200 OK\r\n\r\n", false, "invalid HTTP version in the status line"},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, "invalid HTTP status code"},
      {"status with letters", "HTTP/1.1 2x0 OK\r\n\r\n", false, "invalid HTTP status code"},
      {"status glued to reason", "HTTP/1.1 200OK\r\n\r\n", false, "invalid HTTP status code"},
      {"status 099", "HTTP/1.1 099 Odd\r\n\r\n", false, "invalid HTTP status code"},
      {"control character in reason", std::string("HTTP/1.1 200 O\x01K\r\n\r\n"), false,
       "invalid HTTP reason phrase"},
      {"bare carriage return in reason", "HTTP/1.1 200 O\rK\r\n\r\n", false,
       "invalid HTTP reason phrase"},
      {"101 without asking", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false,
       "unexpected 101 Switching Protocols answer"},
      {"header without colon", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false,
       "invalid HTTP header line"},
      {"header with empty name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", false,
       "invalid HTTP header line"},
      {"blank before colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", false,
       "invalid HTTP header name"},
      {"obsolete line folding", "HTTP/1.1 200 OK\r\nX: a\r\n  b\r\n\r\n", false,
       "invalid HTTP header: obsolete line folding"},
      {"NUL in header value", "HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n"s, false,
       "invalid HTTP header value"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false,
       "invalid content-length header"},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false,
       "invalid content-length header"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
       false, "invalid content-length header"},
      {"length overflows", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       false, "invalid content-length header"},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       false, "invalid transfer-encoding: chunked applied twice"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "invalid chunk size line"},
      {"chunk size with junk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\nhello\r\n", false,
       "invalid chunk size line"},
      {"chunk size overflows",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false,
       "chunk size too large"},
      {"chunk data too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false,
       "invalid chunk: data not followed by a line break"},
      {"chunk without line break",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\rx", false,
       "invalid chunk: data not followed by a line break"},
      {"control character in extension",
       std::string(
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a\x01\r\nx\r\n0\r\n\r\n"),
       false, "invalid chunk extension"},
      {"bad trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nnot a field\r\n\r\n", false,
       "invalid trailer line"},
      {"head too large", big_head, false, "response header section exceeds 65536 bytes"},
      {"chunk line too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(20000, 'e') + "\r\n",
       false, "chunk size line too long"},
  };
}

// The ASSERT below returns from this helper only, not from the test that called it, so a caller
// that wants to stop at a failure has to ask HasFailure() itself.
void expect_outcome(const Case& c, const Outcome& outcome) {
  if (!c.error.empty()) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    return;
  }
  // The error text is printed on failure, which shows why an expected answer did not come; the
  // comparisons after it would only add noise.
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.body, c.body);
  EXPECT_EQ(outcome.reusable, c.reusable);
}

TEST(ResponseParser, WholeStreams) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    expect_outcome(c, run({c.input}, c.eof, c.options));
  }
}

// Cuts each input in two, so that the parser has to carry its state over the gap wherever it
// falls: inside a line, between a carriage return and its line feed, or within a chunk.
TEST(ResponseParser, SplitAtEveryPoint) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Large inputs are split at a sample of points around their interesting parts.
    size_t step = c.input.size() > 4096 ? 997 : 1;
    // Both ends are included, so an empty first or second piece is fed as well: a 10-byte input
    // gives 11 splits. With a step of 997 the 70024-byte head is cut at 71 places, from 0 to
    // 69790.
    for (size_t at = 0; at <= c.input.size(); at += step) {
      SCOPED_TRACE("split at " + std::to_string(at));
      expect_outcome(c, run({c.input.substr(0, at), c.input.substr(at)}, c.eof, c.options));
      // Stops at the first bad split; otherwise one broken case would report again for nearly
      // every position.
      if (HasFailure()) return;
    }
  }
}

// The finest division: no line, chunk or body arrives with more than one byte at a time, which two
// pieces cannot show.
TEST(ResponseParser, ByteByByte) {
  for (const Case& c : cases()) {
    // Leaves out the two oversized inputs, which the split test covers by sampling.
    if (c.input.size() > 4096) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> bytes;
    // Builds a string of one character. The empty input yields no pieces at all, so run() goes
    // straight to finish().
    for (char byte : c.input) bytes.emplace_back(1, byte);
    expect_outcome(c, run(bytes, c.eof, c.options));
  }
}

TEST(ResponseParser, StopsAtTheEndOfTheAnswer) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n";
  ResponseParser parser;
  auto used = parser.feed(answer);
  ASSERT_TRUE(used);
  // The head takes 38 bytes and the body 2, so 40 of the 57 bytes are used and the start of the
  // next answer is left to the caller.
  EXPECT_EQ(*used, answer.find("okHTTP") + 2);
  EXPECT_TRUE(parser.complete());
  auto again = parser.feed("more");
  ASSERT_TRUE(again);
  // A finished parser uses nothing and reports no error, unlike a failed one, which answers with
  // an error.
  EXPECT_EQ(*again, 0u);
}

TEST(ResponseParser, KeepsHeadersInTheirCase) {
  ResponseParser parser;
  ASSERT_TRUE(parser.feed(
      "HTTP/1.1 302 Found\r\nLocation:  /next \r\nX-Empty:\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(parser.complete());
  // Must hold before the elements are indexed below, hence ASSERT rather than EXPECT.
  ASSERT_EQ(parser.headers().size(), 3u);
  EXPECT_EQ(parser.headers()[0].name, "Location");
  EXPECT_EQ(parser.headers()[0].value, "/next");
  // A header without a value is kept with an empty one, not dropped.
  EXPECT_EQ(parser.headers()[1].value, "");
  EXPECT_EQ(parser.minor_version(), 1);
}

TEST(ResponseParser, InterimAnswersResetTheHeadBound) {
  // Each interim answer has its own bound: many small ones are fine.
  std::string stream;
  // Each interim head is 23 + 49 + 2 = 74 bytes, so the 2000 of them make 148000, more than twice
  // the bound of 65536. A count that ran on from one head to the next would fail here.
  for (int i = 0; i < 2000; ++i)
    stream += "HTTP/1.1 100 Continue\r\nX-Pad: " + std::string(40, 'p') + "\r\n\r\n";
  stream += "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  Outcome outcome = run({stream}, false, {});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.status, 200);
}

TEST(ResponseParser, DirectBodyWindowFillsTheBodyInPlace) {
  ResponseParser parser;
  // Four of the ten body bytes come in with the head through feed(), so the window has to continue
  // after them and not start the body afresh.
  ASSERT_TRUE(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"));
  ASSERT_EQ(parser.body_room(), 6u);
  std::span<char> window = parser.body_window(6);
  // Guards the memcpy, which writes six bytes whatever the size of the window.
  ASSERT_EQ(window.size(), 6u);
  std::memcpy(window.data(), "456789", 6);
  // The last byte committed completes the answer; no further feed() is needed.
  parser.commit_body(6);
  EXPECT_TRUE(parser.complete());
  EXPECT_EQ(parser.body_room(), 0u);
  EXPECT_EQ(parser.take_body().view(), "0123456789");
}

TEST(ResponseParser, ChunkDataGoesThroughTheWindowToo) {
  ResponseParser parser;
  ASSERT_TRUE(parser.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n"));
  ASSERT_EQ(parser.body_room(), 4u);
  // Without a sink the window is as large as asked for, so all four bytes fit.
  std::memcpy(parser.body_window(4).data(), "data", 4);
  parser.commit_body(4);
  EXPECT_EQ(parser.body_room(), 0u);  // the chunk's line break is framing
  // The first line break closes the chunk, the zero size ends the chunks, and the empty line ends
  // a trailer section without fields.
  ASSERT_TRUE(parser.feed("\r\n0\r\n\r\n"));
  EXPECT_TRUE(parser.complete());
  EXPECT_EQ(parser.take_body().view(), "data");
}

TEST(ResponseParser, HugeDeclaredLengthDoesNotReserveIt) {
  ResponseParser parser;
  // The length is below 2^64 - 1 = 18446744073709551615, so the header is valid and no overflow
  // error applies. No machine can set that much memory aside, so the parser has to get through the
  // head without trying.
  ASSERT_TRUE(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 18000000000000000000\r\n\r\nabc"));
  EXPECT_FALSE(parser.complete());
  // Three bytes arrived of the length announced, so the end of the connection is an error.
  auto finished = parser.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text, "connection closed before message completed");
}

TEST(ResponseParser, NothingIsTakenAfterAnError) {
  ResponseParser parser;
  ASSERT_FALSE(parser.feed("garbage\r\n"));
  EXPECT_TRUE(parser.failed());
  // The bytes are a valid head, yet they are refused: failure is final and a new answer needs a
  // new parser.
  EXPECT_FALSE(parser.feed("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_FALSE(parser.finish());
}

TEST(ResponseParser, MutatedStreamsNeverBreakIt) {
  // Every case, with bytes flipped, dropped or repeated at deterministic pseudo-random places:
  // each run ends in an answer or an error, and the parser never takes more than it was given.
  uint64_t state = 0x9E3779B97F4A7C15u;
  // A xorshift generator. Its state must not be zero, which would only yield zeros again. The
  // fixed start makes every run repeat the same edits, and as the state is captured by reference
  // the sequence runs on through all cases: a row added to the table changes the edits of the rows
  // after it.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const Case& c : cases()) {
    if (c.input.size() > 4096) continue;
    for (int round = 0; round < 300; ++round) {
      std::string input = c.input;
      // One to four edits for each round.
      int edits = 1 + static_cast<int>(next() % 4);
      // An erase can empty the input, and the modulo below would then divide by zero.
      for (int e = 0; e < edits && !input.empty(); ++e) {
        size_t at = next() % input.size();
        switch (next() % 3) {
          case 0:
            input[at] = static_cast<char>(next());
            break;
          case 1:
            // Drops one to eight bytes; erase() stops at the end of the string when fewer are
            // left.
            input.erase(at, 1 + next() % 8);
            break;
          default:
            // substr() makes a copy first, so the string is not read while it grows. The copy goes
            // in before the original, which repeats one to eight bytes in place.
            input.insert(at, input.substr(at, 1 + next() % 8));
            break;
        }
      }
      ResponseParser parser(c.options);
      size_t offset = 0;
      bool stopped = false;
      while (offset < input.size() && !stopped) {
        // Pieces of 1 to 17 bytes; substr() shortens the last one to what is left.
        size_t piece = 1 + next() % 17;
        std::string_view chunk = std::string_view(input).substr(offset, piece);
        auto used = parser.feed(chunk);
        if (!used) {
          stopped = true;
          break;
        }
        ASSERT_LE(*used, chunk.size());
        // Moves past the whole piece, not just the bytes used: the two differ only when the answer
        // ended inside the piece, and then the loop stops anyway.
        offset += chunk.size();
        if (parser.complete()) stopped = true;
      }
      // Either result of finish() will do for damaged input; what counts is that the parser then
      // stands in one of its two end states.
      if (!parser.complete() && !parser.failed()) (void)parser.finish();
      EXPECT_TRUE(parser.complete() || parser.failed());
    }
  }
}

}  // namespace
}  // namespace tovra::http
