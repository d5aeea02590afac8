// Misbehaving loopback peers (plain and TLS), the openssl command, and the stream-aware launcher.
#include "hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "process.h"
#include "text/ascii.h"

namespace tovra::testing::hostile {
namespace {

using Clock = std::chrono::steady_clock;

// A script waits at most this long for a request that does not come.
constexpr auto kReadPatience = std::chrono::seconds(10);

// Setting the descriptor to -1 makes a second call harmless, which launch relies on when it closes
// at the end what its loop may have closed already.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

long Peer::receive(char* buffer, size_t size) {
  // The result is the number of bytes got, 0 when the client ended its stream, and -1 on an error,
  // a stop or too long a wait. The patience is per call, not per request. Waiting in slices of 100
  // ms lets a stop be noticed soon.
  auto deadline = Clock::now() + kReadPatience;
  while (!server_.stopping_.load()) {
    // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would wait for
    // them in vain.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) break;
    pollfd poller{fd_, POLLIN, 0};
    int ready = ::poll(&poller, 1, 100);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
  }
  if (server_.stopping_.load()) return -1;
  if (ssl_ != nullptr) {
    int got = SSL_read(ssl_, buffer, static_cast<int>(size));
    return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  ssize_t got;
  do {
    got = ::recv(fd_, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Bytes beyond this request stay in pending_ for the next call, so requests that arrive together
// come out one by one. The body's length comes from Content-Length alone; without it the body is
// taken as empty. A request cut short returns false and is not recorded.
bool Peer::read_request(std::string* head, std::string* body) {
  char buffer[16384];
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    long got = receive(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  std::string request_head = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  size_t length = 0;
  if (auto value = header_value(request_head, "content-length")) {
    length = static_cast<size_t>(std::strtoull(value->c_str(), nullptr, 10));
  }
  while (pending_.size() < length) {
    long got = receive(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  if (body != nullptr) *body = pending_.substr(0, length);
  pending_.erase(0, length);
  server_.record(request_head);
  if (head != nullptr) *head = std::move(request_head);
  return true;
}

// Either way of writing may take just part of the bytes, so the view is shortened by what went out
// until it is empty. False means that the server is stopping or the write failed; part may have
// been sent by then.
bool Peer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping_.load()) return false;
    long put;
    if (ssl_ != nullptr) {
      int piece = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
      put = SSL_write(ssl_, bytes.data(), piece);
      if (put <= 0) return false;
    } else {
      put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

void Peer::close() {
  // With TLS, the close_notify goes out first, since nothing can be written after the shutdown
  // below. Just the sending side ends; the descriptor stays with the server, which closes it in
  // its destructor.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_WR);
}

// ---------------------------------------------------------------------------------------------

Server::Server(Script script, std::optional<TlsIdentity> tls) : script_(std::move(script)) {
  // SSL_write to a client that went away raises SIGPIPE; it must fail the write, not the tests.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(tls_, tls->certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The failures would otherwise stay in this thread's error queue, where a later
      // SSL_get_error could take them for its own. tls_ may be set by now; the destructor frees
      // it.
      ERR_clear_error();
      return;  // not ok()
    }
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return;
  }
  port_ = ntohs(address.sin_port);
  // The member takes the descriptor once it is listening, and before the thread starts, since
  // accept_loop reads it.
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  // The order matters. Once the acceptor is joined, no connection or worker can be added; shutting
  // down the sockets then frees workers from blocking calls; the descriptors and the TLS context
  // go last, when no worker uses them.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    // The lock is released before the workers are joined: a worker in record would wait for it
    // while the destructor waited for the worker.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // wakes a worker blocked in TLS
  }
  for (std::thread& worker : workers_) worker.join();
  for (int fd : open_fds_) ::close(fd);
  close_fd(listen_fd_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string Server::url() const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> Server::heads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

void Server::record(std::string head) {
  std::lock_guard<std::mutex> lock(mutex_);
  heads_.push_back(std::move(head));
}

void Server::accept_loop() {
  while (!stopping_.load()) {
    pollfd poller{listen_fd_, POLLIN, 0};
    // Waits 50 ms at a time, so that the loop sees stopping_ without a connection having to come.
    if (::poll(&poller, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before any handshake, so a client that refuses the certificate counts as a
    // connection though it leaves no head.
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  SSL* ssl = nullptr;
  bool ready = true;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    ready = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    ERR_clear_error();  // a client that refuses the certificate is the expected case
  }
  if (ready) {
    // Connections are served at the same time, each on its own thread, by the same script_; state
    // that a script shares between them needs its own synchronisation.
    Peer peer(*this, fd, ssl);
    script_(peer);
  }
  if (ssl != nullptr) SSL_free(ssl);
  // The descriptor stays open (shut down) until the destructor: closing it here would let the
  // number be reused while the destructor may still shut it down.
  ::shutdown(fd, SHUT_RDWR);
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  // The search starts at the end of the request or status line, and `at` stays on the CRLF before
  // the line to read. The blank line or an unfinished line ends it. The first field of that name
  // wins; a field with no value gives an empty string, not nullopt.
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    size_t begin = at + 2;
    size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos || end == begin) break;
    std::string_view line = head.substr(begin, end - begin);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        text::equals_ignoring_ascii_case(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return std::string(value);
    }
    at = end;
  }
  return std::nullopt;
}

// extra_headers goes in as it stands between two headers, so each of its lines must end with CRLF.
// content-length counts the body's bytes, so the body may hold anything, zero bytes included.
std::string answer(int status, std::string_view reason, std::string_view body,
                   std::string_view extra_headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  text += "content-type: application/json\r\n";
  text += extra_headers;
  text += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

// ---------------------------------------------------------------------------------------------

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovra-hostile-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool openssl(const std::string& directory, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"openssl"};
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into words, which must not change before the exec. The list is built before
  // the fork because the child of a process with threads may make only async-signal-safe calls,
  // and allocating is not one.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execvp("openssl", argv.data());
    ::_exit(127);
  }
  // Key generation and signing take well under a second; a stuck command is killed.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    ::usleep(2000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------------------------

Ended launch(const Launch& launch) {
  Ended ended;
  ::signal(SIGPIPE, SIG_IGN);
  std::string program = tovra_ctl_path();
  std::vector<std::string> words;
  std::chrono::milliseconds timeout = launch.timeout;
  // When there is a memcheck command, its first word is what gets executed and the real binary
  // follows as an argument. The run is far slower that way, so the limit becomes ten times as
  // long.
  std::vector<std::string> memcheck =
      launch.allow_memcheck ? memcheck_command() : std::vector<std::string>{};
  if (!memcheck.empty()) {
    words = memcheck;
    program = memcheck.front();
    timeout *= 10;
  }
  words.push_back(tovra_ctl_path());
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : launch.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  // Close-on-exec leaves the program with just the copies that dup2 makes, which do not carry the
  // flag. A write end left open elsewhere would keep the reads below from seeing the end of the
  // stream.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return ended;
  bool piped = launch.output != Output::Closed && launch.output != Output::Full;
  if (piped && ::pipe2(out_pipe, O_CLOEXEC) != 0) return ended;
  if (!launch.stdin_data.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0) return ended;

  pid_t pid = ::fork();
  if (pid < 0) return ended;
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    if (in_pipe[0] >= 0) {
      ::dup2(in_pipe[0], 0);
    } else {
      int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
    }
    if (out_pipe[1] >= 0) {
      ::dup2(out_pipe[1], 1);
    } else if (launch.output == Output::Full) {
      int full_fd = ::open("/dev/full", O_WRONLY);
      ::dup2(full_fd, 1);
    } else {
      ::close(1);
    }
    if (launch.stderr_closed) {
      ::close(2);
    } else {
      ::dup2(err_pipe[1], 2);
    }
    ::signal(SIGPIPE, SIG_DFL);  // as a shell would leave it: the program must cope itself
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (in_pipe[1] >= 0) {
    // Small inputs only: they fit in the pipe at once, so no writer thread is needed.
    ssize_t put = ::write(in_pipe[1], launch.stdin_data.data(), launch.stdin_data.size());
    (void)put;
    close_fd(in_pipe[1]);
  }

  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  auto deadline = Clock::now() + timeout;
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  while (out_fd >= 0 || err_fd >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      ended.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2];
    int count = 0, out_index = -1, err_index = -1;
    if (out_fd >= 0) {
      out_index = count;
      fds[count++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      err_index = count;
      fds[count++] = {err_fd, POLLIN, 0};
    }
    // The cast drops the fraction, so 0.4 ms left would give a wait of 0 and a busy loop; the 1
    // added makes it 1 ms.
    int wait_ms =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
        1;
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (out_index >= 0 && (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(out_fd, buffer.get(), 1 << 20);
      if (got > 0) {
        ended.out_bytes += static_cast<uint64_t>(got);
        if (launch.output != Output::Discarded)
          ended.out.append(buffer.get(), static_cast<size_t>(got));
        // The text is cut after the first newline, but out_bytes keeps the whole of what was read.
        // Once the read end is closed, the child's next write to the pipe raises SIGPIPE or fails
        // with EPIPE.
        if (launch.output == Output::FirstLineThenClose &&
            ended.out.find('\n') != std::string::npos) {
          ended.out.resize(ended.out.find('\n') + 1);
          close_fd(out_fd);  // the reader goes away, as head -1 does
        }
      } else if (got == 0 || errno != EINTR) {
        close_fd(out_fd);
      }
    }
    if (err_index >= 0 && (fds[err_index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(err_fd, buffer.get(), 1 << 20);
      if (got > 0) {
        ended.err.append(buffer.get(), static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(err_fd);
      }
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);

  int status = 0;
  rusage usage{};
  while (true) {
    // A child may close both streams and go on running, so the wait still keeps to the deadline,
    // looking about every millisecond. After a kill it blocks instead, since the end is certain.
    // The exit status and the resource usage come from the same call.
    pid_t done = ::wait4(pid, &status, ended.timed_out ? 0 : WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (Clock::now() >= deadline) {
        ended.timed_out = true;
        ::kill(pid, SIGKILL);
      } else {
        ::usleep(1000);
      }
    }
  }
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  ended.max_rss_kb = usage.ru_maxrss;
  return ended;
}

}  // namespace tovra::testing::hostile
