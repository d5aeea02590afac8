// The HTTP/2 test server: an nghttp2 server session fed from a TLS socket.
#include "support/http2_server.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace tovra::testing {

// One HTTP/2 connection of Http2Server: an nghttp2 server session over a TLS socket.
struct Http2Server::Connection {
  // The server outlives the connection: serve runs on a thread of the acceptor, which is destroyed
  // before the members used here.
  Http2Server& server;
  SSL* ssl;
  nghttp2_session* session = nullptr;
  // The next step waits in a single slot: a later request on the same connection overwrites a step
  // that has not run yet.
  int answered = 0;
  // What to send once `due` has passed.
  Then then = Then::Nothing;
  // Read only while `then` is not Nothing, so it needs no initial value.
  std::chrono::steady_clock::time_point due;
  bool closing = false;

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Connection*>(user);
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      ++self->server.ping_acks_;
    }
    // A request without a body ends with its HEADERS frame, one with a body with its last DATA
    // frame; END_STREAM marks either, so each request is answered once.
    bool request_done = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!request_done) return 0;
    // The counter is shared by all connections, so the index given to the script counts requests
    // over the whole server, starting at 0.
    int index = self->server.requests_++;
    nghttp2_nv status{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                      reinterpret_cast<uint8_t*>(const_cast<char*>("200")), 7, 3,
                      NGHTTP2_NV_FLAG_NONE};
    nghttp2_data_provider provider{};
    provider.source.ptr = self;
    // nghttp2 calls this later, from flush, when it builds the DATA frame. It therefore reaches
    // the body through source->ptr and not through captured locals, which would be gone by then.
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                                uint32_t* flags, nghttp2_data_source* source, void*) {
      auto* connection = static_cast<Connection*>(source->ptr);
      const std::string& body = connection->server.body_;
      size_t count = std::min(length, body.size());
      std::memcpy(buffer, body.data(), count);
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(count);
    };
    nghttp2_submit_response(session, frame->hd.stream_id, &status, 1, &provider);
    self->then = self->server.script_ ? self->server.script_(index) : Then::Nothing;
    // The delay lets the answer leave first, on the next flush, so the step meets an idle
    // connection.
    self->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    return 0;
  }

  // Sends everything nghttp2 has queued; false once the client is gone.
  bool flush() {
    // nghttp2 hands out its queue piece by piece: a length of 0 means that it is empty, a negative
    // one an error. Each piece stays valid only until the next call, so it is written at once.
    while (true) {
      const uint8_t* data = nullptr;
      ssize_t length = nghttp2_session_mem_send(session, &data);
      if (length < 0) return false;
      if (length == 0) return true;
      if (SSL_write(ssl, data, static_cast<int>(length)) <= 0) return false;
    }
  }
};

namespace {

// Sets the context to choose "h2" or fail; before the acceptor starts, so that no handshake runs
// without it.
std::shared_ptr<SSL_CTX> choosing_h2(std::shared_ptr<SSL_CTX> tls) {
  if (!tls) return tls;
  SSL_CTX_set_alpn_select_cb(
      tls.get(),
      [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
         unsigned int in_length, void*) {
        // The offer is a list of names, each after a length byte. With "http/1.1" then "h2", i
        // starts at 0, skips 1 + 8 bytes to 9, finds length 2 there, and 9 + 3 fits the 12 bytes
        // in all. The bound is tested before memcmp reads the name.
        for (unsigned int i = 0; i < in_length; i += 1u + in[i]) {
          if (in[i] == 2 && i + 3 <= in_length && std::memcmp(in + i + 1, "h2", 2) == 0) {
            *out = in + i + 1;
            *out_length = 2;
            return SSL_TLSEXT_ERR_OK;
          }
        }
        // The fatal alert ends the handshake, so a client that offers only other protocols gets no
        // connection.
        return SSL_TLSEXT_ERR_ALERT_FATAL;
      },
      nullptr);
  return tls;
}

}  // namespace

// The acceptor comes last because its threads may call serve as soon as it is built, and serve
// uses the context, the body and the script. Listening on both families matters since "localhost"
// may resolve to either address.
Http2Server::Http2Server(std::shared_ptr<SSL_CTX> tls, std::string body, Script script)
    : tls_(choosing_h2(std::move(tls))),
      body_(std::move(body)),
      script_(std::move(script)),
      acceptor_([this](int fd, int) { serve(fd); }, {.listen = Listen::Both}) {}

std::string Http2Server::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port()) + std::string(path);
}

void Http2Server::serve(int fd) {
  ++connections_;
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Writing to a socket the client has closed raises SIGPIPE, which would end the whole test
  // process. Blocked in this thread, it leaves the write to fail with an error, which ends the
  // loop.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    shutdown(fd, SHUT_RDWR);
    return;
  }
  Connection connection{*this, ssl.get()};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Connection::on_frame_recv);
  nghttp2_session_server_new(&connection.session, callbacks, &connection);
  // The session keeps its own copy of the callbacks, so they can go at once.
  nghttp2_session_callbacks_del(callbacks);
  // An HTTP/2 server must open with a SETTINGS frame, an empty one being allowed; it is queued
  // here and sent by the first flush.
  nghttp2_submit_settings(connection.session, NGHTTP2_FLAG_NONE, nullptr, 0);
  char buffer[16384];
  // Flushing at the top of each turn sends whatever the previous turn queued, be it answers,
  // acknowledgements or a ping, before the loop waits again.
  while (!acceptor_.stopping() && connection.flush()) {
    if (connection.then != Then::Nothing && std::chrono::steady_clock::now() >= connection.due) {
      // Cleared as it is taken, so each step runs once.
      Then then = std::exchange(connection.then, Then::Nothing);
      if (then == Then::Ping) nghttp2_submit_ping(connection.session, NGHTTP2_FLAG_NONE, nullptr);
      if (then == Then::Goaway) {
        nghttp2_submit_goaway(connection.session, NGHTTP2_FLAG_NONE,
                              nghttp2_session_get_last_proc_stream_id(connection.session),
                              NGHTTP2_NO_ERROR, nullptr, 0);
      }
      if (then == Then::Flood) {
        // Empty frames of type 0xFA on stream 0, written past nghttp2's back.
        const std::string frames = [] {
          std::string one("\0\0\0\xFA\0\0\0\0\0", 9);
          std::string many;
          for (int i = 0; i < 1024; ++i) many += one;
          return many;
        }();
        while (!acceptor_.stopping() &&
               SSL_write(ssl.get(), frames.data(), static_cast<int>(frames.size())) > 0) {
        }
        break;
      }
      if (then == Then::Close) {
        // Sends close_notify and then FIN, but leaves the reading side open: later input is read
        // and dropped until the client closes too.
        SSL_shutdown(ssl.get());
        shutdown(fd, SHUT_WR);
        connection.closing = true;
      }
      continue;
    }
    pollfd poller{fd, POLLIN, 0};
    // Bytes that OpenSSL has already decrypted do not show in poll, hence SSL_pending first. The 5
    // ms limit lets the loop notice a due step or a stop while the client is silent.
    if (SSL_pending(ssl.get()) == 0 && poll(&poller, 1, 5) <= 0) continue;
    int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    if (connection.closing) continue;
    if (nghttp2_session_mem_recv(connection.session, reinterpret_cast<uint8_t*>(buffer),
                                 static_cast<size_t>(got)) < 0) {
      break;
    }
  }
  nghttp2_session_del(connection.session);
  ERR_clear_error();
  shutdown(fd, SHUT_RDWR);
}

}  // namespace tovra::testing
