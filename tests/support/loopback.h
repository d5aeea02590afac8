// Sockets of the tests, on the loopback addresses only (127.0.0.1 and ::1; no other address is
// ever bound or connected to): ports that refuse or never answer, the acceptor every test server
// is built on, and the checks around ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovra::testing {

enum class Family { V4, V6 };  // 127.0.0.1 or ::1

// Where a server listens: 127.0.0.1, ::1, or both on one port. Both is for a server that a test
// addresses by the name localhost through a program that resolves the name itself and tries only
// the first address it gets, which a stock /etc/hosts makes ::1.
enum class Listen { V4, V6, Both };

// A TCP socket bound to the loopback address of `family` on a port of the system's choice,
// listening unless `listening` is false; -1 when that failed. `port` gets the port.
int bind_loopback(Family family, bool listening, uint16_t& port);

// Whether this machine has the IPv6 loopback address: whether ::1 can be bound.
bool has_ipv6_loopback();

// A connection to the loopback address of `family` at `port`; -1 when refused or failed.
int connect_loopback(uint16_t port, Family family = Family::V4);

// A port that refuses connections: a socket bound to it but not listening, held for the object's
// life so that nobody else takes the port meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string url() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port that takes connections into its backlog and never accepts them: the client connects,
// sends, and waits for an answer that never comes.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string url() const;
  // Whether anyone has connected so far (a waiting connection is taken and dropped); never
  // waits.
  bool was_contacted();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A socket listening on loopback with one thread per accepted connection, each running `serve`
// with the connection's descriptor and its number (counted from 0 in the order of acceptance).
// stop() shuts every connection down, joins the threads, then closes the descriptors; a server
// holding one calls it first in its own destructor, so that its threads end before the rest of
// it goes.
class LoopbackAcceptor {
 public:
  using Serve = std::function<void(int fd, int index)>;
  struct Options {
    Listen listen = Listen::V4;
    // Close each connection as soon as `serve` returns, for a server that lives long and takes
    // many connections. Otherwise a connection stays open (only shut down for writing by whoever
    // served it) until stop(): what the client has not read yet is then never lost to a reset,
    // which closing a socket with unread bytes in it would send.
    bool close_when_served = false;
  };
  explicit LoopbackAcceptor(Serve serve) : LoopbackAcceptor(std::move(serve), Options{}) {}
  LoopbackAcceptor(Serve serve, Options options);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // 0 when it could not listen (a machine may have no IPv6 loopback). With Listen::Both on such a
  // machine, it listens on 127.0.0.1 alone.
  uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }
  int connections() const { return connections_.load(); }
  // Closes one connection at once, before stop(): its descriptor leaves the list first, so that
  // stop() never shuts down a number that may have been reused meanwhile.
  void close(int fd);
  // Idempotent.
  void stop();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void accept_loop(int listener);
  void reap_finished();  // with mutex_ held

  Serve serve_;
  Options options_;
  std::vector<int> listeners_;  // one per address, all on port_
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::list<Worker> workers_;
  std::vector<std::thread> acceptors_;  // one per listener
  bool stopped_ = false;
};

// A port on loopback that was free a moment ago (bound to port 0, then released), for programs
// that must be told on which port to listen.
uint16_t free_port();
// Waits (at most `max_ms`) until something accepts connections on 127.0.0.1:`port`.
bool wait_for_port(uint16_t port, int max_ms = 5000);
// Where the connection `fd` came from: "127.0.0.1:PORT" or "[::1]:PORT" (any IPv4 or IPv6
// address); "" when that is unknown.
std::string peer_of(int fd);
// Whether a socket of this process has `endpoint` (as peer_of gives it) for its own end: whether
// a connection that came from there was this process's own. The address counts with the port:
// a proxy may connect from ::1 with the very port number that this process's connection to it
// has on 127.0.0.1.
bool own_socket_at(const std::string& endpoint);

}  // namespace tovra::testing
