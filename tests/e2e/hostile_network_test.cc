// Servers that break the exchange on purpose: cut connections, malformed or oversized answers,
// invalid text, absurd nesting, interim answers and redirect loops, through the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cases.h"

namespace tovra::testing {
namespace {

// Plays a faulty or unusual server against the real program and checks that it ends by itself,
// with the exact message and status expected. A FaultCase pairs a connection script with the
// expected result; run_fault_cases starts a fresh server for each one, runs the program, then
// compares both streams and counts the requests. The two redirect tests need a second port, so
// they set up their servers and checks themselves. Error texts are nested: this prefix opens a
// network failure and is followed by one cause per line, from the outermost to the innermost.
constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";

// Replaces every occurrence and resumes the search behind the inserted text, so a replacement that
// contains the pattern is not expanded again. The pattern must not be empty, since an empty one is
// found at every position.
std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The server, and with it the port, exists only once run_fault_cases has started it, so a case
// written beforehand has to use a placeholder for the URL. The defaults suit a failing listing:
// nothing on standard output and the arguments users list. Cases that use other arguments need
// other URLs in their error texts.
struct FaultCase {
  std::string name;
  ConnectionScript script;
  int status;
  // "{url}" stands for the server's base URL.
  std::string err;
  std::string out = "";
  std::vector<std::string> args = {"users", "list"};
};

// Reads the request, then writes `bytes` and closes the connection.
ConnectionScript reply_then_close(std::string bytes) {
  // Captures a copy, because the script runs after this function has returned.
  return [bytes](Peer& peer) {
    // The request is read before the reply, since closing a socket with unread input can reset the
    // connection and destroy the reply on its way to the client.
    if (!peer.read_request()) return;
    // The result is ignored on purpose of the cases: a client that refuses an answer early, such
    // as the one with the 1 MB header line, may be gone before all bytes are written.
    peer.send(bytes);
    peer.close();
  };
}

// The brackets are balanced, so depth 2 gives [[]], which is valid JSON: a refusal is due to the
// depth and not to the syntax.
std::string nested_brackets(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

void run_fault_cases(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for every case keeps the request count below tied to that case alone.
    ScriptedServer server(c.script);
    // A fatal failure leaves this function, so the remaining cases of the list are not run.
    ASSERT_TRUE(server.ok());
    RunResult ended = run(
        {.args = c.args,
         .env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}}});
    EXPECT_FALSE(ended.timed_out);
    // A crash, for instance a stack overflow on deep nesting, would end the child by a signal and
    // show up here.
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, c.status);
    // Nothing half-printed: a failed command writes nothing at all on standard output.
    EXPECT_EQ(ended.out, c.out);
    EXPECT_EQ(ended.err, replaced(c.err, "{url}", server.url()));
    EXPECT_EQ(ended.out.find(kSecretToken), std::string::npos);
    EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
    EXPECT_EQ(server.received().size(), 1u) << "the request was sent once, never retried";
  }
}

// The outer cause tells how far the exchange got: a cut or invalid head is an error of sending the
// request, while a body cut after a good head is a body error. JSON that arrives whole but cannot
// be decoded is no network error and gets its own first line with the HTTP status. In an error
// answer, an unusable body is quoted instead, cut after 2000 characters, with invalid bytes
// replaced: ff and fe give one mark each, c3 before "(" gives one, and ed a0 80 gives three.
TEST(HostileServer, CutConnectionsAndMalformedAnswers) {
  // The path and query are those of FaultCase's default arguments, users list, with the default
  // page and limit.
  const std::string users_url = "{url}/tovra/admin/users?page=1&limit=50";
  const std::string sending = "  causé par : error sending request for url (" + users_url + ")\n";
  const std::string body_error =
      "  causé par : request or response body error for url (" + users_url + ")\n";
  // The innermost cause for any early end of the connection, whether it falls in the head or in
  // the body.
  const std::string closed = "  causé par : connection closed before message completed\n";

  // Chunk sizes are hexadecimal: "20" announces 32 bytes, of which 10 arrive, and "c" announces
  // the 12 bytes of {"users":[]}. That JSON is complete, yet the answer fails because the final
  // zero chunk never comes. Without a length or chunks, the closing connection is a regular end,
  // so the text is decoded and the x in {"users":[x is reported at column 11. The nesting limit
  // trips at the 128th bracket, hence column 128.
  std::vector<FaultCase> cases = {
      {.name = "closed before the status line",
       .script = reply_then_close(""),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending + closed},
      {.name = "closed inside the status line",
       .script = reply_then_close("HTTP/1.1 20"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending + closed},
      {.name = "closed in the headers",
       .script =
           reply_then_close("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-le"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending + closed},
      {.name = "closed in the middle of a Content-Length body",
       .script =
           reply_then_close("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"users\":[{\"id\":"),
       .status = 1,
       .err = std::string(kErrorPrefix) + body_error + closed},
      {.name = "closed in the middle of a chunk",
       .script = reply_then_close(
           "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n20\r\n{\"users\":["),
       .status = 1,
       .err = std::string(kErrorPrefix) + body_error + closed},
      // The body is decoded as it arrives: a decoding error seen early waits for the body, and a
      // body that does not arrive whole is the body's error, not the decoder's.
      {.name = "not JSON from its first bytes, then closed short of its Content-Length",
       .script = reply_then_close("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"users\":[x,y,"),
       .status = 1,
       .err = std::string(kErrorPrefix) + body_error + closed},
      {.name = "not JSON from its first chunk, then closed in the middle of a chunk",
       .script = reply_then_close(
           "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\n<html\r\n20\r\n>oops"),
       .status = 1,
       .err = std::string(kErrorPrefix) + body_error + closed},
      {.name = "not JSON, delimited by the connection's end",
       .script = reply_then_close("HTTP/1.1 200 OK\r\n\r\n{\"users\":[x"),
       .status = 1,
       .err = "Erreur : échec de lecture de la réponse (HTTP 200)\n"
              "  causé par : expected value at line 1 column 11\n"},
      {.name = "closed after whole chunks but before the last chunk",
       .script = reply_then_close("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
                                  "c\r\n{\"users\":[]}\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + body_error + closed},
      {.name = "status line with letters for a status code",
       .script = reply_then_close("HTTP/1.1 2OO OK\r\n\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending + "  causé par : invalid HTTP status code\n"},
      {.name = "four-digit status code",
       .script = reply_then_close("HTTP/1.1 2000 OK\r\n\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending + "  causé par : invalid HTTP status code\n"},
      {.name = "not HTTP at all",
       .script = reply_then_close("SSH-2.0-OpenSSH_9.2\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending + "  causé par : invalid HTTP status line\n"},
      {.name = "HTTP/2 preface instead of HTTP/1.1",
       .script = reply_then_close("HTTP/2 200\r\n\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending +
              "  causé par : invalid HTTP version in the status line\n"},
      {.name = "a header line of 1 MB",
       .script = reply_then_close("HTTP/1.1 200 OK\r\nx-padding: " + std::string(1 << 20, 'a') +
                                  "\r\ncontent-length: 2\r\n\r\n{}"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending +
              "  causé par : response header section exceeds 65536 bytes\n"},
      {.name = "an unreadable Content-Length",
       .script = reply_then_close("HTTP/1.1 200 OK\r\ncontent-length: 12abc\r\n\r\n{\"users\":[]}"),
       .status = 1,
       .err =
           std::string(kErrorPrefix) + sending + "  causé par : invalid content-length header\n"},
      {.name = "chunked applied twice",
       .script = reply_then_close(
           "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked, chunked\r\n\r\n0\r\n\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending +
              "  causé par : invalid transfer-encoding: chunked applied twice\n"},
      {.name = "a protocol switch nobody asked for",
       .script = reply_then_close("HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\n\r\n"),
       .status = 1,
       .err = std::string(kErrorPrefix) + sending +
              "  causé par : unexpected 101 Switching Protocols answer\n"},
      {.name = "100,000 nested brackets",
       .script = reply_then_close(answer(200, "OK", nested_brackets(100000))),
       .status = 1,
       .err = "Erreur : échec de lecture de la réponse (HTTP 200)\n"
              "  causé par : recursion limit exceeded at line 1 column 128\n"},
      {.name = "100,000 nested brackets in an error answer",
       .script =
           reply_then_close(answer(500, "Internal ScriptedServer Error", nested_brackets(100000))),
       .status = 1,
       .err = "Erreur : HTTP 500 (réponse non exploitable) : " + std::string(2000, '[') +
              "… (tronqué)\n"},
      {.name = "a body of invalid UTF-8 in an error answer",
       .script = reply_then_close(
           answer(502, "Bad Gateway", "\xff\xfe<html>\xc3\x28</html>\xed\xa0\x80")),
       .status = 1,
       .err = "Erreur : HTTP 502 (réponse non exploitable) : "
              "\xEF\xBF\xBD\xEF\xBF\xBD<html>\xEF\xBF\xBD(</"
              "html>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"},
  };
  run_fault_cases(cases);
}

// These answers are unusual but allowed, or can be read with a small repair, so each run must end
// with status 0 and an empty standard error.
TEST(HostileServer, OddButValidAnswersAreRead) {
  // Four rule characters of three bytes each. The invalid-text case uses the string twice, because
  // its rule is as long as the header "name    ", which is padded to the cell's 8 bytes.
  const std::string rule4 = "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80";
  // Interim 1xx answers are skipped until the final one arrives. In the chunked case, the
  // extension after "5;" and the trailer are dropped, and the pieces of 5 and 7 bytes join to
  // {"users":[]}. An empty list prints as (vide), whether it is the whole answer or sits under
  // "users".
  std::vector<FaultCase> cases = {
      {.name = "invalid UTF-8 in a success answer is shown with replacement characters",
       .script = reply_then_close(answer(200, "OK",
                                         "{\"users\":[{\"name\":\"a\xff\xfe"
                                         "b\"}]}")),
       .status = 0,
       .err = "",
       // The cell has 8 bytes (two U+FFFD of 3 bytes) and 4 characters: 4 spaces of padding.
       .out = "name    \n" + rule4 + rule4 +
              "\na\xEF\xBF\xBD\xEF\xBF\xBD"
              "b    \n"},
      {.name = "100 Continue, then 103 Early Hints, then the answer",
       .script =
           reply_then_close("HTTP/1.1 100 Continue\r\n\r\n"
                            "HTTP/1.1 103 Early Hints\r\nlink: </style.css>; rel=preload\r\n\r\n" +
                            answer(200, "OK", "{\"users\":[]}")),
       .status = 0,
       .err = "",
       .out = "(vide)\n"},
      {.name = "interim answers sent one byte at a time",
       .script =
           [](Peer& peer) {
             if (!peer.read_request()) return;
             std::string bytes = "HTTP/1.1 100 Continue\r\n\r\n" + answer(200, "OK", "[]");
             // Sending single bytes lets a read end anywhere, even inside a line ending or between
             // the interim answer and the final one, so the parser has to resume from any point.
             for (char c : bytes) {
               if (!peer.send(std::string_view(&c, 1))) return;
             }
             peer.close();
           },
       .status = 0,
       .err = "",
       .out = "(vide)\n"},
      {.name = "a chunked answer with extensions and trailers",
       .script = reply_then_close(
           "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
           "5;name=value\r\n{\"use\r\n7\r\nrs\":[]}\r\n0\r\nx-checksum: 1\r\n\r\n"),
       .status = 0,
       .err = "",
       .out = "(vide)\n"},
      {.name = "an answer delimited by the connection's end",
       .script = reply_then_close("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n{\"users\":[]}"),
       .status = 0,
       .err = "",
       .out = "(vide)\n"},
      {.name = "bytes beyond the Content-Length are not part of the answer",
       .script = reply_then_close(answer(200, "OK", "[]") + "garbage that follows"),
       .status = 0,
       .err = "",
       .out = "(vide)\n"},
  };
  run_fault_cases(cases);
}

// A answers with a redirect to B and B with a redirect to A, for ever.
TEST(HostileServer, RedirectLoopBetweenTwoPortsEndsAfterTenRedirects) {
  // Each server has to know the other's address, so b starts first and looks up this port when a
  // connection arrives. It is atomic because the script may read it on another thread, and it is
  // declared before b so that it outlives the script that refers to it.
  std::atomic<int> a_port{0};
  ScriptedServer b([&](Peer& peer) {
    std::string a_url = "http://127.0.0.1:" + std::to_string(a_port.load());
    // Answers as many requests as the client sends over one connection, so the loop works whether
    // or not connections are kept.
    while (peer.read_request()) {
      if (!peer.send(answer(302, "Found", "", "location: " + a_url + "/y\r\n"))) return;
    }
  });
  const std::string b_url = b.url();
  ScriptedServer a([b_url](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(302, "Found", "", "location: " + b_url + "/x\r\n"))) return;
    }
  });
  ASSERT_TRUE(a.ok() && b.ok());
  // Must come before run: b builds its redirect from this value, and with the initial 0 it would
  // point to no usable port.
  a_port = a.port();
  const std::string a_url = a.url();

  RunResult ended =
      run({.args = {"backends", "list"},
           .env = {{"TOVRA_URL", a_url}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}}});
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  // Eleven requests: the first and ten redirected ones; the eleventh redirect, from A, fails.
  EXPECT_EQ(ended.err, std::string(kErrorPrefix) +
                           "  causé par : error following redirect for url (" + a_url +
                           "/y)\n  causé par : too many redirects\n");
  // Odd requests go to A and even ones to B: 1, 3, 5, 7, 9 and 11 make six, 2, 4, 6, 8 and 10 make
  // five. The eleventh asks A for /y, which is why the error names that URL and not the target of
  // the refused redirect.
  std::vector<Received> to_a = a.received(), to_b = b.received();
  EXPECT_EQ(to_a.size(), 6u);
  EXPECT_EQ(to_b.size(), 5u);
  // The token went only to the first request: every later one crossed to another port.
  ASSERT_FALSE(to_a.empty());
  EXPECT_EQ(to_a.front().field("authorization"), "Bearer " + std::string(kSecretToken));
  // Coming back to the original server does not restore the token: once dropped, it stays off for
  // the rest of the chain.
  for (size_t i = 1; i < to_a.size(); ++i) {
    EXPECT_EQ(to_a[i].field("authorization"), std::nullopt) << to_a[i].head;
  }
  // The whole head is searched, so the token would also be found in the request line or in another
  // header.
  for (const Received& request : to_b) {
    EXPECT_EQ(request.head.find(kSecretToken), std::string::npos) << request.head;
  }
  EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
}

// A redirect to a port where nobody listens fails like a refused connection, naming that URL.
TEST(HostileServer, RedirectToARefusingPort) {
  RefusingPort refusing;
  std::string target = refusing.url() + "/elsewhere";
  // The first server answers normally, so the failure belongs to the second connection and the
  // error must name the redirect's target instead of the URL given by the user.
  ScriptedServer server(
      reply_then_close(answer(307, "Temporary Redirect", "", "location: " + target + "\r\n")));
  ASSERT_TRUE(server.ok());
  RunResult ended =
      run({.args = {"cleanup", "--yes"},
           .env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}}});
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  // Compares the first two lines only. The prefix ends with a newline, so a search from its size
  // finds the end of the second line, and the + 1 keeps that newline. If there is none, npos + 1
  // wraps to 0 and the empty result fails the comparison.
  EXPECT_EQ(
      ended.err.substr(0, ended.err.find('\n', kErrorPrefix.size()) + 1),
      std::string(kErrorPrefix) + "  causé par : error sending request for url (" + target + ")\n");
  // The deeper causes are looked up one by one, which leaves the wording around them free; 111 is
  // the Linux number for a refused connection.
  EXPECT_NE(ended.err.find("  causé par : client error (Connect)\n"), std::string::npos)
      << ended.err;
  EXPECT_NE(ended.err.find("Connection refused (os error 111)"), std::string::npos) << ended.err;
}

}  // namespace
}  // namespace tovra::testing
