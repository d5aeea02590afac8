// Peers for the transport's tests, all on loopback: a scripted HTTP/1.1 server (plain or TLS), a
// recording proxy, a private PKI made with the openssl command, and child processes.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovra::http::testing {

// A directory under TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `content` to the file `name` and returns its path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// Runs a program (searched in PATH) to its end; returns its exit status, -1 when it could not
// run. Its output goes to /dev/null unless `output` is given.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// A child process, stopped by its own pid when this object goes.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  bool running();

 private:
  pid_t pid_ = -1;
};

// A port on loopback that was free a moment ago (bound to port 0, then released).
uint16_t free_port();
// Whether a socket of this process is bound to `port`: whether a connection that came from
// that port was this process's own.
bool own_socket_on_port(uint16_t port);
// Waits until something listens on 127.0.0.1:`port` (bounded); false when nothing came.
bool wait_for_port(uint16_t port, int max_ms = 5000);

// A private certificate authority and server certificates signed by it, made with openssl.
class Pki {
 public:
  Pki();
  const std::string& dir() const { return dir_.path(); }
  std::string ca() const { return dir_.file("ca.pem"); }
  // For "localhost", 127.0.0.1 and ::1.
  std::string server_cert() const { return dir_.file("server.pem"); }
  std::string server_key() const { return dir_.file("server.key"); }
  // Valid names, but past its end date.
  std::string expired_cert() const { return dir_.file("expired.pem"); }
  std::string expired_key() const { return dir_.file("expired.key"); }
  // Signed by the CA for "other.example" only.
  std::string wrong_host_cert() const { return dir_.file("wrong.pem"); }
  std::string wrong_host_key() const { return dir_.file("wrong.key"); }
  // Signed by itself, for the right names.
  std::string self_signed_cert() const { return dir_.file("self.pem"); }
  std::string self_signed_key() const { return dir_.file("self.key"); }
  bool ok() const { return ok_; }

 private:
  bool make_leaf(const std::string& name, const std::string& subject_alt_names, bool expired);
  TempDir dir_;
  bool ok_ = false;
};

// A server TLS context for a certificate chain and key; nullptr when they do not load.
std::shared_ptr<SSL_CTX> server_tls(const std::string& cert, const std::string& key);

// One request as the scripted server read it.
struct Received {
  std::string head;  // request line and fields, without the empty line
  std::string body;
  int connection = 0;      // which connection, counted from 0
  uint16_t peer_port = 0;  // the port the connection came from
  std::string request_line() const;
  // The first field `name` (any case), or nothing.
  std::optional<std::string> field(std::string_view name) const;
  int count(std::string_view name) const;
};

// What the scripted server does with one request.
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
  // a new session ticket, a key update, or close_notify with the TCP connection left open.
  enum class Later { Nothing, SessionTicket, KeyUpdate, CloseNotify } later = Later::Nothing;
};
Reply reply(int status, std::string_view body, std::string_view extra_fields = "");

// An HTTP/1.1 server on loopback whose answers come from a script; one thread per connection.
class ScriptedServer {
 public:
  using Script = std::function<Reply(const Received&, int index)>;
  struct Options {
    bool ipv6 = false;             // listen on ::1 instead of 127.0.0.1
    std::shared_ptr<SSL_CTX> tls;  // speak TLS
    // With `tls`: a connection that does not open with a TLS handshake record is served in
    // plain text, as a server that sniffs its port does.
    bool plain_too = false;
    bool answer_without_reading = false;  // reply at once, without reading a request
  };
  explicit ScriptedServer(Script script) : ScriptedServer(std::move(script), Options{}) {}
  ScriptedServer(Script script, Options options);
  ~ScriptedServer();

  uint16_t port() const { return port_; }
  // Whether it could listen (a machine may have no IPv6 loopback).
  bool listening() const { return port_ != 0; }
  // "http://127.0.0.1:PORT" + path ("https" with TLS, "[::1]" for IPv6).
  std::string url(std::string_view path) const;
  std::vector<Received> received() const;
  int connections() const { return connections_.load(); }
  // Handshakes that failed on the server's side.
  int failed_handshakes() const { return failed_handshakes_.load(); }
  // The application protocols the last client offered, as on the wire.
  std::string offered_alpn() const;
  // The server name (SNI) of the last handshake, "" when the client sent none.
  std::string server_name() const;
  // Ends every connection and the listener; idempotent.
  void stop();

 private:
  void accept_loop();
  void serve(int fd, int index);

  Script script_;
  Options options_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> failed_handshakes_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<Received> received_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::string offered_alpn_;
  std::string server_name_;
  std::thread acceptor_;
  int index_ = 0;
  bool stopped_flag_ = false;
};

// A socket listening on 127.0.0.1 with one thread per accepted connection, each running
// `serve` on the connection's descriptor. The destructor shuts every connection down, joins
// the threads, then closes the descriptors; a server holding one declares it last, so that
// its threads end before the rest of it goes.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::function<void(int fd)> serve);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
  uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }

 private:
  void accept_loop();

  std::function<void(int fd)> serve_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// An HTTP/2 server over TLS on loopback (ALPN "h2" only) that answers every request with 200
// and `body`; after an answer, the script may have it send one more thing 10 ms later, while
// the client holds the connection idle: a ping, a GOAWAY, close_notify and FIN, or frames of
// an unknown type (which a peer must ignore) without end, until the client goes.
class Http2Server {
 public:
  enum class Then { Nothing, Ping, Goaway, Close, Flood };
  using Script = std::function<Then(int index)>;
  Http2Server(std::shared_ptr<SSL_CTX> tls, std::string body, Script script);

  uint16_t port() const { return acceptor_.port(); }
  // "https://localhost:PORT" + path.
  std::string url(std::string_view path) const;
  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }
  // Acknowledgements of our pings that came back.
  int ping_acks() const { return ping_acks_.load(); }

 private:
  struct Connection;
  void serve(int fd);

  std::shared_ptr<SSL_CTX> tls_;
  std::string body_;
  Script script_;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> ping_acks_{0};
  LoopbackAcceptor acceptor_;
};

// A SOCKS server of our own on loopback (SOCKS5 and SOCKS4, told by the client's first byte)
// that plays a script: it keeps each message the client sends, answers it with the script's
// bytes, and once its reply grants the request, relays the connection to 127.0.0.1 at
// `relay_port` whatever the client asked for. An empty reply, or one that refuses, closes.
class ScriptedSocks {
 public:
  struct Script {
    std::string method_reply = std::string("\x05\x00", 2);  // to the SOCKS5 greeting
    std::string auth_reply = std::string("\x01\x00", 2);    // to user name and password
    std::string connect_reply;                              // to the CONNECT request
    uint16_t relay_port = 0;
  };
  // What the client sent on one connection: each message whole, "" for those it never sent.
  struct Seen {
    std::string greeting;  // SOCKS5 only
    std::string auth;
    std::string request;
  };
  explicit ScriptedSocks(Script script);
  uint16_t port() const { return acceptor_.port(); }
  std::vector<Seen> seen() const;

  // Replies that grant a request, with the bound address the proxy reports.
  static std::string socks5_granted();
  static std::string socks4_granted();

 private:
  void serve(int fd);

  Script script_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  LoopbackAcceptor acceptor_;
};

// A forward proxy of our own that records what reaches it: CONNECT tunnels (relayed to
// 127.0.0.1, or refused with a chosen status) and absolute-form requests (answered itself).
class RecordingProxy {
 public:
  struct Options {
    int refuse_status = 0;  // answer every CONNECT with this status instead of opening it
    Reply plain_reply = reply(200, "from proxy");
    std::shared_ptr<SSL_CTX> tls;  // an https proxy
  };
  RecordingProxy() : RecordingProxy(Options{}) {}
  explicit RecordingProxy(Options options);
  ~RecordingProxy();
  uint16_t port() const { return server_->port(); }
  std::vector<Received> received() const { return server_->received(); }

 private:
  Options options_;
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace tovra::http::testing
