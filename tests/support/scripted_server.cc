// The scripted server: requests read and recorded by its Peer, answered by a script.
#include "support/scripted_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tovra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A script waits at most this long for a request that does not come: no exchange of the tests
// pauses anywhere near this long, so only a broken case meets it.
constexpr auto kReadPatience = std::chrono::seconds(10);

// The sizes are compared first because a string_view has no terminator to stop strncasecmp.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of a field line whose name is `name`, or nothing.
std::optional<std::string_view> value_of(std::string_view line, std::string_view name) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !equals_ignoring_case(line.substr(0, colon), name)) {
    return std::nullopt;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// The body of a chunked message that starts at `at` in `data`, once it is all there.
std::optional<std::string> dechunked(std::string_view data, size_t& at) {
  std::string body;
  // `at` moves only once the whole body is there, so the caller can read more and call again with
  // the same position.
  size_t cursor = at;
  while (true) {
    size_t line_end = data.find("\r\n", cursor);
    if (line_end == std::string_view::npos) return std::nullopt;
    // strtoul stops at the first character that is not a hex digit, so a chunk extension is
    // ignored: "1a;x=y" gives 26.
    size_t size =
        std::strtoul(std::string(data.substr(cursor, line_end - cursor)).c_str(), nullptr, 16);
    cursor = line_end + 2;
    // The search below starts at the CRLF of the size line itself, so "0\r\n\r\n" without trailers
    // matches at once.
    if (size == 0) {
      // Trailer fields, up to the empty line.
      size_t end = data.find("\r\n\r\n", line_end);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 4;
      return body;
    }
    // The 2 is the CRLF behind the chunk's data. For "5\r\nhello\r\n" the cursor is at 3, so 3 + 5
    // + 2 = 10 bytes are needed.
    if (data.size() < cursor + size + 2) return std::nullopt;
    body.append(data.substr(cursor, size));
    cursor += size + 2;
  }
}

void block_sigpipe_in_this_thread() {
  // OpenSSL's own socket BIO writes without MSG_NOSIGNAL: a client gone before our close_notify
  // would raise SIGPIPE. Blocked in the server's threads only, so the client's threads keep the
  // default action and a SIGPIPE of the client's own still ends the test run.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

ssize_t read_some(int fd, SSL* ssl, char* data, size_t size) {
  // Both branches give callers one convention: a positive count, 0 for an orderly end, -1 for an
  // error. Over TLS only a close_notify is an orderly end; a connection that stops without it
  // gives -1.
  if (ssl == nullptr) {
    ssize_t got;
    do got = ::recv(fd, data, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
  }
  int got = SSL_read(ssl, data, static_cast<int>(size));
  return got > 0 ? got : (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
}

bool write_all(int fd, SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent;
    if (ssl == nullptr) {
      sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
    } else {
      // SSL_write takes an int length. The cap of 1 MiB keeps the cast in range, and the loop
      // sends the rest.
      sent = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
    }
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string Received::request_line() const { return head.substr(0, head.find("\r\n")); }

std::vector<std::string> Received::field_lines() const {
  std::vector<std::string> lines;
  // The first CRLF ends the request line, so fields begin after it. `head` is stored without its
  // blank line, hence the last field runs to the end of the text.
  size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    size_t begin = at + 2;
    at = head.find("\r\n", begin);
    lines.push_back(head.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
  }
  return lines;
}

std::vector<std::string> Received::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& line : field_lines()) {
    if (auto value = value_of(line, name)) found.emplace_back(*value);
  }
  return found;
}

std::optional<std::string> Received::field(std::string_view name) const {
  // When a field is repeated, the first one counts here; values() gives them all in order.
  std::vector<std::string> found = values(name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::string answer(int status, std::string_view reason, std::string_view body,
                   std::string_view fields) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  // `fields` goes in as it is, so each line in it must bring its own CRLF, as in "x: 1\r\n". The
  // content-length is added after them.
  bytes += fields;
  bytes += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return bytes;
}

Reply reply(int status, std::string_view body, std::string_view fields) {
  return Reply{answer(status, "Status", body, fields)};
}

// ---------------------------------------------------------------------------------------------

long Peer::receive(char* buffer, size_t size) {
  auto deadline = Clock::now() + kReadPatience;
  // Waiting in slices of 100 ms lets the thread notice stopping_ soon, even when the client stays
  // silent.
  while (!server_.stopping_) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could wait
    // for data that is at hand.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) break;
    pollfd poller{fd_, POLLIN, 0};
    int ready = ::poll(&poller, 1, 100);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
  }
  // The loop also ends when the server stops, and then nothing may be read.
  if (server_.stopping_) return -1;
  return read_some(fd_, ssl_, buffer, size);
}

bool Peer::receive_more() {
  char buffer[16384];
  long got = receive(buffer, sizeof buffer);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool Peer::read_request(Received* into) {
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_more()) return false;  // nothing usable arrived
  }
  Received request;
  request.head = pending_.substr(0, end);
  request.connection = connection_;
  request.peer = from_;
  size_t at = end + 4;
  bool chunked = false;
  for (const std::string& value : request.values("transfer-encoding")) {
    chunked = chunked || equals_ignoring_case(value, "chunked");
  }
  if (chunked) {
    std::optional<std::string> body;
    while (!(body = dechunked(pending_, at))) {
      if (!receive_more()) break;
    }
    request.complete = body.has_value();
    if (body) request.body = std::move(*body);
  } else {
    size_t length = 0;
    for (const std::string& value : request.values("content-length")) {
      length = std::strtoul(value.c_str(), nullptr, 10);
    }
    while (pending_.size() < at + length) {
      if (!receive_more()) break;
    }
    request.complete = pending_.size() >= at + length;
    request.body = pending_.substr(at, length);
    at += length;
  }
  pending_.erase(0, std::min(at, pending_.size()));
  server_.record(request);
  if (into != nullptr) *into = request;
  return request.complete;
}

bool Peer::send(std::string_view bytes) {
  if (server_.stopping_) return false;
  return write_all(fd_, ssl_, bytes);
}

void Peer::close() {
  // The close_notify has to go out before the FIN, after which nothing more can be sent. Reading
  // stays possible.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_WR);
}

void relay(int fd, SSL* ssl, uint16_t port) {
  // Copies bytes both ways between the client and the loopback port until either side ends or
  // fails; then the tunnel is over in both directions.
  int target = connect_loopback(port);
  if (target < 0) return;
  char buffer[65536];
  while (true) {
    // With decrypted bytes waiting, poll is skipped, as it could block while they sit there. Both
    // revents are then 0, so this round serves just the client's side.
    bool pending_tls = ssl != nullptr && SSL_pending(ssl) > 0;
    pollfd polls[2] = {{fd, POLLIN, 0}, {target, POLLIN, 0}};
    if (!pending_tls && ::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pending_tls || polls[0].revents != 0) {
      ssize_t got = read_some(fd, ssl, buffer, sizeof buffer);
      // `got` is tested first: cast to size_t, a negative value would become a huge length.
      if (got <= 0 ||
          !write_all(target, nullptr, std::string_view(buffer, static_cast<size_t>(got)))) {
        break;
      }
    }
    // Any event counts, a hang-up or an error too: the read that follows turns it into the end of
    // the relay.
    if (polls[1].revents != 0) {
      ssize_t got = read_some(target, nullptr, buffer, sizeof buffer);
      if (got <= 0 || !write_all(fd, ssl, std::string_view(buffer, static_cast<size_t>(got)))) {
        break;
      }
    }
  }
  ::close(target);
}

// ---------------------------------------------------------------------------------------------

int ScriptedServer::select_http11(SSL*, const unsigned char** out, unsigned char* out_length,
                                  const unsigned char* in, unsigned int in_length, void* self) {
  auto* server = static_cast<ScriptedServer*>(self);
  {
    std::lock_guard lock(server->mutex_);
    // Kept in wire form, each name behind its length byte.
    server->offered_alpn_.assign(reinterpret_cast<const char*>(in), in_length);
  }
  // Only HTTP/1.1 is spoken here.
  for (unsigned int i = 0; i < in_length; i += 1u + in[i]) {
    // For "\x02h2\x08http/1.1" the first entry has length 2, so the next starts at 3; there the
    // length is 8, and 3 + 9 = 12 bytes are present. The bound is checked before memcmp because
    // the client's list may claim more than it holds.
    if (in[i] == 8 && i + 9 <= in_length && std::memcmp(in + i + 1, "http/1.1", 8) == 0) {
      *out = in + i + 1;
      *out_length = 8;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  // Without a match the handshake goes on with no protocol agreed, instead of failing.
  return SSL_TLSEXT_ERR_NOACK;
}

// A context holds one ALPN callback and one argument, so a later server given the same context
// replaces the earlier one's.
ScriptedServer::Options ScriptedServer::listening_for_alpn(Options options, ScriptedServer* self) {
  // Before the acceptor starts: no handshake may run without the callback.
  if (options.tls) SSL_CTX_set_alpn_select_cb(options.tls.get(), select_http11, self);
  return options;
}

ScriptedServer::ScriptedServer(Script script, Options options)
    : ScriptedServer(std::move(script), nullptr, std::move(options)) {}

ScriptedServer::ScriptedServer(ConnectionScript script, Options options)
    : ScriptedServer(nullptr, std::move(script), std::move(options)) {}

ScriptedServer::ScriptedServer(Reply reply, Options options)
    : ScriptedServer([reply = std::move(reply)](const Received&, int) { return reply; },
                     std::move(options)) {}

ScriptedServer::ScriptedServer(Script script, ConnectionScript connection_script, Options options)
    : script_(std::move(script)),
      connection_script_(std::move(connection_script)),
      options_(listening_for_alpn(std::move(options), this)),
      acceptor_([this](int fd, int connection) { serve(fd, connection); },
                {.listen = options_.listen}) {}

ScriptedServer::~ScriptedServer() { stop(); }

std::string ScriptedServer::url(std::string_view path) const {
  std::string text = options_.tls ? "https://" : "http://";
  text += options_.listen == Listen::V6 ? "[::1]" : "127.0.0.1";
  text += ":" + std::to_string(port());
  text += path;
  return text;
}

std::vector<Received> ScriptedServer::received() const {
  // The caller gets a copy made under the lock, since connections may add requests at the same
  // time.
  std::lock_guard lock(mutex_);
  return received_;
}

std::string ScriptedServer::server_name() const {
  std::lock_guard lock(mutex_);
  return server_name_;
}

std::string ScriptedServer::offered_alpn() const {
  std::lock_guard lock(mutex_);
  return offered_alpn_;
}

void ScriptedServer::record(Received& request) {
  std::lock_guard lock(mutex_);
  // The index counts requests over all connections, from 0, and equals the position in received().
  request.index = static_cast<int>(received_.size());
  received_.push_back(request);
}

void ScriptedServer::stop() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise a Hold that has just tested it
    // and not yet gone to sleep could miss the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();  // ends every Hold
  acceptor_.stop();
}

void ScriptedServer::serve(int fd, int connection) {
  block_sigpipe_in_this_thread();
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
  bool tls = options_.tls != nullptr;
  if (tls && options_.plain_too) {
    unsigned char first = 0;
    ssize_t got;
    do got = ::recv(fd, &first, 1, MSG_PEEK);
    while (got < 0 && errno == EINTR);
    tls = got == 1 && first == 0x16;  // a handshake record
  }
  if (tls) {
    ssl.reset(SSL_new(options_.tls.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
      ++failed_handshakes_;
      ERR_clear_error();  // a client that refuses the certificate is an expected case
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(mutex_);
    server_name_ = name != nullptr ? name : "";
  }
  Peer peer(*this, fd, ssl.get(), connection, peer_of(fd));
  if (connection_script_) {
    connection_script_(peer);
    ERR_clear_error();
    ::shutdown(fd, SHUT_WR);
    return;
  }
  answer_requests(peer);
  // The descriptor itself is closed by the acceptor's stop(), so that the client can still read
  // what it was sent, and no number is closed under another thread's feet.
}

void ScriptedServer::answer_requests(Peer& peer) {
  const int fd = peer.fd_;
  SSL* ssl = peer.ssl_;
  while (!stopping_) {
    Received request;
    if (options_.answer_without_reading) {
      request.connection = peer.connection_;
      request.peer = peer.from_;
      record(request);
    } else if (!peer.read_request(&request)) {
      break;
    }
    Reply answer = script_(request, request.index);
    if (answer.after == Reply::After::Hold) {
      if (!answer.bytes.empty() && !write_all(fd, ssl, answer.bytes)) break;
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
    if (answer.piece == 0) {
      if (answer.after == Reply::After::Close || answer.after == Reply::After::Drop) {
        // Held back until the close, the last bytes and the FIN travel in one segment: the
        // client cannot read the answer without seeing the end behind it, as it could when
        // the FIN came a moment later.
        int cork = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
      }
      if (!write_all(fd, ssl, answer.bytes)) break;
    } else {
      bool written = true;
      for (size_t at = 0; written && at < answer.bytes.size(); at += answer.piece) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        written = write_all(fd, ssl, std::string_view(answer.bytes).substr(at, answer.piece));
      }
      if (!written) break;
    }
    if (ssl != nullptr && answer.later != Reply::Later::Nothing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (answer.later == Reply::Later::CloseNotify) {
        SSL_shutdown(ssl);
      } else {
        if (answer.later == Reply::Later::SessionTicket) SSL_new_session_ticket(ssl);
        if (answer.later == Reply::Later::TicketFlood) {
          for (int ticket = 0; ticket < 1000; ++ticket) {
            SSL_new_session_ticket(ssl);
            SSL_do_handshake(ssl);
          }
        }
        if (answer.later == Reply::Later::KeyUpdate) {
          SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
        }
        SSL_do_handshake(ssl);  // sends what was just queued
      }
      ERR_clear_error();
    }
    if (answer.after == Reply::After::Tunnel) {
      relay(fd, ssl, answer.tunnel_port);
      break;
    }
    if (answer.after == Reply::After::Reset) {
      // Closing with a zero linger sends RST.
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      acceptor_.close(fd);
      return;
    }
    if (answer.after == Reply::After::Drop) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    if (answer.after == Reply::After::Close || options_.answer_without_reading) break;
  }
  if (ssl != nullptr) SSL_shutdown(ssl);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace tovra::testing
