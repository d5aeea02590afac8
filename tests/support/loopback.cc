// Loopback sockets: one way to bind, connect and accept for every server and client of the tests.
#include "support/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovra::testing {
namespace {

// The loopback address of `family` at `port`, and its length.
socklen_t loopback_address(Family family, uint16_t port, sockaddr_storage& storage) {
  // Clears every field that is not set below, such as the IPv6 scope and flow.
  storage = {};
  if (family == Family::V6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = htons(port);
    return sizeof *address;
  }
  auto* address = reinterpret_cast<sockaddr_in*>(&storage);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = htons(port);
  return sizeof *address;
}

uint16_t port_of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  return 0;
}

// "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6) of an IPv4 or IPv6 socket address, "" otherwise.
std::string endpoint_text(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = "";
  if (storage.ss_family == AF_INET6) {
    const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
    if (::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) == nullptr) return "";
    return "[" + std::string(text) + "]:" + std::to_string(port_of(storage));
  }
  if (storage.ss_family == AF_INET) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return "";
    return std::string(text) + ":" + std::to_string(port_of(storage));
  }
  return "";
}

std::string http_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A TCP socket bound to the loopback address of `family` at `port` (0: the system's choice),
// listening unless `listening` is false; -1 with errno set when that failed. `bound` gets the
// port.
int bind_at(Family family, uint16_t port, bool listening, uint16_t& bound) {
  // Set first, so that every failure leaves port 0.
  bound = 0;
  int fd = ::socket(family == Family::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address;
  socklen_t length = loopback_address(family, port, address);
  // Never listen unbound: a socket that failed to bind would listen on every interface.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && ::listen(fd, SOMAXCONN) != 0)) {
    // close may change errno, and listen_on decides by it whether to try another port.
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Comes from getsockname, not from the argument, which is 0 when the system chooses.
  bound = port_of(address);
  return fd;
}

// Listening sockets on the addresses of `listen`, all on one port, which `port` gets; none when
// nothing could listen.
std::vector<int> listen_on(Listen listen, uint16_t& port) {
  if (listen != Listen::Both) {
    int fd = bind_at(listen == Listen::V6 ? Family::V6 : Family::V4, 0, true, port);
    if (fd < 0) return {};
    return {fd};
  }
  // The port the system gives on 127.0.0.1 may be taken on ::1: then another one, a few times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // If IPv4 gets port 40001 and ::1 has it in use, the IPv4 socket is closed and the next turn
    // starts with a new port. Any other IPv6 error keeps the IPv4 socket alone, still on 40001.
    // After ten turns the result is empty and the port 0.
    int four = bind_at(Family::V4, 0, true, port);
    if (four < 0) return {};
    uint16_t same = 0;
    int six = bind_at(Family::V6, port, true, same);
    if (six >= 0) return {four, six};
    if (errno != EADDRINUSE) return {four};  // no IPv6 loopback on this machine
    ::close(four);
  }
  port = 0;
  return {};
}

}  // namespace

int bind_loopback(Family family, bool listening, uint16_t& port) {
  return bind_at(family, 0, listening, port);
}

bool has_ipv6_loopback() {
  uint16_t port = 0;
  // Binding is enough to tell whether ::1 exists, so the socket does not listen.
  int fd = bind_loopback(Family::V6, false, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int connect_loopback(uint16_t port, Family family) {
  int fd = ::socket(family == Family::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address;
  socklen_t length = loopback_address(family, port, address);
  int connected;
  do connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bound but not listening: the system refuses connections, and while the socket is held no other
// socket can bind the port.
RefusingPort::RefusingPort() { fd_ = bind_loopback(Family::V4, false, port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::url() const { return http_url(port_); }

// Listening without accepting: the system completes the connection from the backlog, so a client
// connects and then waits for an answer that does not come.
SilentPort::SilentPort() { fd_ = bind_loopback(Family::V4, true, port_); }

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentPort::url() const { return http_url(port_); }

// Does not wait, as the poll timeout is 0. A positive answer takes one connection off the backlog
// and closes it, so a second call reports the next one.
bool SilentPort::was_contacted() {
  pollfd waiting{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&waiting, 1, 0) != 1) return false;
  int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return false;
  ::close(client);
  return true;
}

LoopbackAcceptor::LoopbackAcceptor(Serve serve, Options options)
    : serve_(std::move(serve)), options_(options) {
  // The sockets and the port are settled before any thread starts. Each listener gets its own
  // thread, two for Listen::Both; if nothing could listen there are no threads and the port is 0.
  listeners_ = listen_on(options_.listen, port_);
  for (int listener : listeners_) {
    acceptors_.emplace_back([this, listener] { accept_loop(listener); });
  }
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

void LoopbackAcceptor::accept_loop(int listener) {
  while (!stopping_) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    // Held until the worker is registered, so stop sees a connection either fully listed or not at
    // all. One accepted while stop was running missed its shutdown, so it is closed here and not
    // served.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    reap_finished();
    open_fds_.push_back(fd);
    // Counted under the lock, since two accept loops may share the counter.
    int index = connections_++;
    // workers_ is a list, so this reference stays valid while other workers are added, erased or
    // moved out by stop.
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, fd, index, &worker] {
      serve_(fd, index);
      // This is the member function, which takes mutex_ itself, so it has to run before done_lock
      // is taken.
      if (options_.close_when_served) close(fd);
      std::lock_guard done_lock(mutex_);
      worker.done = true;
    });
  }
}

// Called with mutex_ held. A worker sets `done` under the same mutex as its last act, so joining
// one that is done cannot wait for a lock held here.
void LoopbackAcceptor::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it has nothing left to do but return
    it = workers_.erase(it);
  }
}

// Closes a descriptor only while it is listed. A second call for the same number does nothing,
// which matters because the system may have given that number to another socket.
void LoopbackAcceptor::close(int fd) {
  std::lock_guard lock(mutex_);
  for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it) {
    if (*it == fd) {
      open_fds_.erase(it);
      ::close(fd);
      return;
    }
  }
}

// The order matters: wake everything, join the accept loops so that no worker can be added, then
// join the workers, and close the descriptors last. Until then shutdown only ends the traffic, so
// no thread is left using a number that has been reused. A second call returns at once, which lets
// the destructor follow an explicit stop.
void LoopbackAcceptor::stop() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    for (int listener : listeners_) ::shutdown(listener, SHUT_RDWR);  // wakes accept4
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // wakes every blocked read and write
  }
  for (std::thread& acceptor : acceptors_) acceptor.join();
  {
    std::lock_guard lock(mutex_);
    // Moved out so that the joins below run without the lock, which each worker needs to mark
    // itself done.
    workers = std::move(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
  for (int fd : open_fds_) ::close(fd);
  open_fds_.clear();
  for (int listener : listeners_) ::close(listener);
  listeners_.clear();
}

// The socket is closed again before the return, so nothing holds the port; 0 means that none could
// be bound.
uint16_t free_port() {
  uint16_t port = 0;
  int fd = bind_loopback(Family::V4, false, port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Counts its pauses, not the time spent connecting: with max_ms 25 it tries at 0, 10 and 20, and
// with 0 not at all. A successful try is a real connection, which the server sees and may count.
bool wait_for_port(uint16_t port, int max_ms) {
  for (int waited = 0; waited < max_ms; waited += 10) {
    int fd = connect_loopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    ::usleep(10000);
  }
  return false;
}

std::string peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return endpoint_text(address);
}

// Takes the form that peer_of returns, so the two together tell whether the other end of a
// connection belongs to this process. It compares the local address of every open socket.
bool own_socket_at(const std::string& endpoint) {
  if (endpoint.empty()) return false;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor of the listing itself.
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails for descriptors that are not sockets, such as files and pipes, which are passed over.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      continue;
    }
    if (endpoint_text(address) == endpoint) found = true;
  }
  ::closedir(fds);
  return found;
}

}  // namespace tovra::testing
