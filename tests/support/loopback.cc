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

// Gives back host order, so bytes 1F 90 read as 8080. A family other than IPv4 or IPv6, such as a
// Unix socket, yields 0.
uint16_t port_of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
  return 0;
}

std::string http_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

int bind_loopback(Family family, bool listening, uint16_t& port) {
  // Cleared first, so that every failure below leaves 0 with the caller.
  port = 0;
  int fd = ::socket(family == Family::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address;
  // Port 0 lets the kernel choose; getsockname then overwrites the same storage with the port it
  // picked.
  socklen_t length = loopback_address(family, 0, address);
  // Never listen unbound: a socket that failed to bind would listen on every interface.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && ::listen(fd, SOMAXCONN) != 0)) {
    ::close(fd);
    return -1;
  }
  port = port_of(address);
  return fd;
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

RefusingPort::RefusingPort() { fd_ = bind_loopback(Family::V4, false, port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::url() const { return http_url(port_); }

SilentPort::SilentPort() { fd_ = bind_loopback(Family::V4, true, port_); }

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentPort::url() const { return http_url(port_); }

// Each call takes at most one connection off the backlog, so a second call is true only if another
// client has connected.
bool SilentPort::was_contacted() {
  pollfd waiting{fd_, POLLIN, 0};
  // The listening socket is blocking: without this zero-timeout poll, accept4 would hang when
  // nobody has connected.
  if (fd_ < 0 || ::poll(&waiting, 1, 0) != 1) return false;
  int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return false;
  ::close(client);
  return true;
}

LoopbackAcceptor::LoopbackAcceptor(Serve serve, Options options)
    : serve_(std::move(serve)), options_(options) {
  // Set before the thread starts, because accept_loop reads listener_ without the lock.
  listener_ = bind_loopback(options_.family, true, port_);
  if (listener_ >= 0) acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

void LoopbackAcceptor::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    // Held from the second look at stopping_ until the worker is stored. Either stop() finds this
    // descriptor in open_fds_ and shuts it down, or the loop sees stopping_ and closes it here; no
    // connection slips between the two.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    reap_finished();
    open_fds_.push_back(fd);
    int index = connections_++;
    // The thread keeps this reference, which a std::list leaves valid while other workers are
    // added or erased; a vector could move the element.
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, fd, index, &worker] {
      serve_(fd, index);
      // Called before done_lock is taken, since close() locks the same non-recursive mutex.
      if (options_.close_when_served) close(fd);
      std::lock_guard done_lock(mutex_);
      worker.done = true;
    });
  }
}

void LoopbackAcceptor::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Joining with mutex_ held cannot deadlock: `done` is set under that mutex as the worker's
    // last step, so seeing it true means the worker needs the lock no more.
    it->thread.join();  // it has nothing left to do but return
    it = workers_.erase(it);
  }
}

// A descriptor no longer in the list is ignored, so closing twice does not reach ::close again.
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

// Must not run on a `serve` thread, which would then join itself.
void LoopbackAcceptor::stop() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // wakes accept4
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);    // wakes every blocked read and write
  }
  // Joined without the lock, which accept_loop may be waiting for. Once it has ended, no worker
  // can be added, so the list taken below is complete.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Moving the list keeps its nodes in place, so running workers can still set `done`; they need
    // mutex_ for that, hence the joins outside it.
    workers = std::move(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
  // Only now, with no thread left using them, can these numbers be released for reuse.
  for (int fd : open_fds_) ::close(fd);
  open_fds_.clear();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

// Returns 0 when the bind failed. Another program may take the port before the caller uses it,
// which is why start_listening tries again.
uint16_t free_port() {
  uint16_t port = 0;
  int fd = bind_loopback(Family::V4, false, port);
  if (fd >= 0) ::close(fd);
  return port;
}

bool wait_for_port(uint16_t port, int max_ms) {
  // Counts only the pauses, not the time spent connecting: 25 gives three tries, at 0, 10 and 20;
  // 0 gives none. The successful probe reaches the server as a connection of its own.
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

bool own_socket_on_port(uint16_t port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor opened for this listing.
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails for files and pipes, which are passed over.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      continue;
    }
    if (port_of(address) == port) found = true;
  }
  ::closedir(fds);
  return found;
}

}  // namespace tovra::testing
