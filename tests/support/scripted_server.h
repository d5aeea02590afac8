// A scripted HTTP/1.1 server on loopback, plain or TLS, that records every request exactly as it
// arrived. Its script either answers each request (a Reply, with what to do with the connection
// after it), or plays a whole connection through a Peer, for servers that misbehave on purpose.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback.h"

namespace tovra::testing {

// One request as the server read it.
struct Received {
  std::string head;       // request line and fields, without the empty line
  std::string body;       // with chunked framing removed
  bool complete = false;  // the body arrived whole
  int index = 0;          // which request of the server, counted from 0
  int connection = 0;     // which connection, counted from 0
  std::string peer;       // where the connection came from, as peer_of gives it

  std::string request_line() const;
  // The field lines after the request line, exactly as received.
  std::vector<std::string> field_lines() const;
  // The values of the fields `name` (compared without regard to ASCII case), in their order,
  // without the white space before them.
  std::vector<std::string> values(std::string_view name) const;
  // The first of them, or nothing.
  std::optional<std::string> field(std::string_view name) const;
  int count(std::string_view name) const { return static_cast<int>(values(name).size()); }
};

// A whole HTTP/1.1 answer: the status line, `fields` (whole lines, each ending in CRLF), a
// content-length for `body`, the empty line and `body`.
std::string answer(int status, std::string_view reason, std::string_view body,
                   std::string_view fields = {});

// What the server does with one request.
struct Reply {
  std::string bytes;
  // Keep the connection for the next request, close it, close it without TLS's close_notify,
  // reset it, hold it open after the bytes without another one (until stop()), or relay it to
  // 127.0.0.1:tunnel_port.
  enum class After { Keep, Close, Drop, Reset, Hold, Tunnel } after = After::Keep;
  uint16_t tunnel_port = 0;
  // A slow sender: the bytes go out in pieces of this size (0: all at once), a millisecond
  // apart, so that the client finds nothing to read between them.
  size_t piece = 0;
  // With TLS, what follows the bytes 10 ms later, while the client holds the connection idle:
  // a new session ticket, a key update, a thousand session tickets, or close_notify with the TCP
  // connection left open.
  enum class Later {
    Nothing,
    SessionTicket,
    KeyUpdate,
    TicketFlood,
    CloseNotify
  } later = Later::Nothing;
};
// answer(status, "Status", body, fields), keeping the connection.
Reply reply(int status, std::string_view body, std::string_view fields = {});

class ScriptedServer;

// One accepted connection, plain or TLS, as a connection script plays it.
class Peer {
 public:
  // Reads one request: its head, then the body that Content-Length or chunked framing gives
  // it, and records it (with `complete` false when the body was cut short). False when the
  // client closed first, on stop(), or after ten seconds of silence.
  bool read_request(Received* request = nullptr);
  // Writes all of `bytes`; false once the client has gone away.
  bool send(std::string_view bytes);
  // Ends the connection: close_notify with TLS, then a FIN, after which the client reads its end.
  void close();

 private:
  friend class ScriptedServer;
  Peer(ScriptedServer& server, int fd, SSL* ssl, int connection, std::string from)
      : server_(server), fd_(fd), ssl_(ssl), connection_(connection), from_(std::move(from)) {}
  long receive(char* buffer, size_t size);
  bool receive_more();

  ScriptedServer& server_;
  int fd_;
  SSL* ssl_;
  int connection_;
  std::string from_;     // as peer_of gives it
  std::string pending_;  // bytes read beyond the last request
};

// Plays a whole connection; the server shuts it down for writing once the script returns.
using ConnectionScript = std::function<void(Peer&)>;

// Relays bytes both ways between the connection `fd` (plain, or TLS through `ssl`) and a new
// connection to 127.0.0.1:`port`, until either side ends.
void relay(int fd, SSL* ssl, uint16_t port);

// An HTTP/1.1 server on loopback whose answers come from a script; one thread per connection.
class ScriptedServer {
 public:
  // Answers one request, the index-th of the server.
  using Script = std::function<Reply(const Received&, int index)>;
  using ConnectionScript = testing::ConnectionScript;
  struct Options {
    Listen listen = Listen::V4;
    std::shared_ptr<SSL_CTX> tls;  // speak TLS
    // With `tls`: a connection that does not open with a TLS handshake record is served in
    // plain text, as a server that sniffs its port does.
    bool plain_too = false;
    bool answer_without_reading = false;  // reply at once, without reading a request
  };
  ScriptedServer(Script script, Options options);
  ScriptedServer(ConnectionScript script, Options options);
  // The same reply to every request.
  ScriptedServer(Reply reply, Options options);
  explicit ScriptedServer(Script script) : ScriptedServer(std::move(script), Options{}) {}
  explicit ScriptedServer(ConnectionScript script) : ScriptedServer(std::move(script), Options{}) {}
  explicit ScriptedServer(Reply reply) : ScriptedServer(std::move(reply), Options{}) {}
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Whether it could listen (a machine may have no IPv6 loopback).
  bool ok() const { return acceptor_.port() != 0; }
  uint16_t port() const { return acceptor_.port(); }
  // "http://127.0.0.1:PORT" + path ("https" with TLS, "[::1]" when it listens on ::1 alone).
  std::string url(std::string_view path = "") const;
  // Every request read so far, in their order of arrival.
  std::vector<Received> received() const;
  int connections() const { return acceptor_.connections(); }
  // Handshakes that failed on the server's side.
  int failed_handshakes() const { return failed_handshakes_.load(); }
  // The application protocols the last client offered, as on the wire.
  std::string offered_alpn() const;
  // The server name (SNI) of the last handshake, "" when the client sent none.
  std::string server_name() const;
  // Ends every connection and the listener; idempotent.
  void stop();

 private:
  friend class Peer;
  ScriptedServer(Script script, ConnectionScript connection_script, Options options);
  static Options listening_for_alpn(Options options, ScriptedServer* self);
  static int select_http11(SSL*, const unsigned char** out, unsigned char* out_length,
                           const unsigned char* in, unsigned int in_length, void* self);
  void serve(int fd, int connection);
  void answer_requests(Peer& peer);
  void record(Received& request);

  Script script_;
  ConnectionScript connection_script_;
  Options options_;
  std::atomic<int> failed_handshakes_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<Received> received_;
  std::string offered_alpn_;
  std::string server_name_;
  // Last, so that its threads end before anything they use goes.
  LoopbackAcceptor acceptor_;
};

}  // namespace tovra::testing
