// Peers that misbehave on purpose, on 127.0.0.1 only, and a launcher that starts tovra-ctl with
// its standard output closed, cut short or thrown away while its peak memory is measured.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tovra::testing::hostile {

class Server;

// The token of every hostile case: recognisable, so that finding it in any output is a leak.
inline constexpr std::string_view kSecretToken = "tok-H0ST1LE-S3CR3T-7f3a9c";

// One accepted connection, plain or TLS, as a script sees it.
class Peer {
 public:
  // Reads one request: its head up to and including the blank line, and the body its
  // Content-Length announces. False when the client closed, or after a few seconds of silence.
  bool read_request(std::string* head = nullptr, std::string* body = nullptr);
  // Writes all of `bytes`; false once the client has gone away.
  bool send(std::string_view bytes);
  // Ends the connection with a FIN, after which the client reads its end.
  void close();

 private:
  friend class Server;
  Peer(Server& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
  long receive(char* buffer, size_t size);

  Server& server_;
  int fd_;
  SSL* ssl_;
  std::string pending_;  // bytes read beyond the last request
};

// What the server does with each connection, on its own thread.
using Script = std::function<void(Peer&)>;

// A certificate chain and key in PEM files, for a TLS server.
struct TlsIdentity {
  std::string certificate_file;
  std::string key_file;
};

class Server {
 public:
  explicit Server(Script script, std::optional<TlsIdentity> tls = std::nullopt);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Cuts every open connection, then joins every thread.
  ~Server();

  bool ok() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https), without a trailing slash.
  std::string url() const;
  // The heads of the requests read so far, in their order of arrival.
  std::vector<std::string> heads() const;
  int connections() const { return connections_.load(); }

 private:
  friend class Peer;
  void accept_loop();
  void serve(int fd);
  void record(std::string head);

  Script script_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The value of the header `name` (compared without regard to ASCII case) in a request head, or
// nothing.
std::optional<std::string> header_value(std::string_view head, std::string_view name);

// A complete HTTP/1.1 answer with a Content-Length.
std::string answer(int status, std::string_view reason, std::string_view body,
                   std::string_view extra_headers = {});

// Runs the openssl command with `args` in `directory`; true when it succeeded.
bool openssl(const std::string& directory, const std::vector<std::string>& args);

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Where tovra-ctl's standard output goes.
enum class Output {
  Captured,            // a pipe read to its end
  Closed,              // file descriptor 1 not open at all
  FirstLineThenClose,  // a pipe whose reader goes away after the first line, as `| head -1`
  Discarded,           // read and counted, not kept (answers too large to hold twice)
  Full,                // /dev/full: every write fails with ENOSPC
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  Output output = Output::Captured;
  std::string stdin_data;      // fed through a pipe that is then closed; empty: /dev/null
  bool stderr_closed = false;  // file descriptor 2 not open at all
  bool allow_memcheck = true;  // false where valgrind would distort what is measured
  std::chrono::milliseconds timeout{20000};
};

struct Ended {
  int status = -1;  // exit status, -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;  // for Discarded: empty
  uint64_t out_bytes = 0;
  std::string err;
  long max_rss_kb = 0;  // of the child alone, from wait4
};

// Starts tovra-ctl, waits for it within the timeout (then kills it by its pid) and reports.
Ended launch(const Launch& launch);

}  // namespace tovra::testing::hostile
