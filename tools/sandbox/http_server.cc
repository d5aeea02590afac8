// The HTTP/1.1 side of the sandbox: the listening socket, libmicrohttpd's settings, and the turn
// of one request's callbacks into one call of the sandbox.
#include "http_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "clock.h"
#include "text/ascii.h"
#include "text/terminal.h"
#include "text/utf8.h"

namespace tovra::sandbox {
namespace {

// At most this many connections at once; more wait in the kernel's backlog until one ends.
constexpr unsigned kMaxConnections = 500;
// A connection that sends nothing and takes nothing for this long is closed: idle between
// requests, silent within one, or not reading its answer.
constexpr unsigned kIdleSeconds = 5;
// The memory of one connection: its request line and headers must fit, so this bounds their
// size (and count) before any of them is looked at; bodies are copied out as they arrive.
constexpr size_t kConnectionMemory = 32 * 1024;
// More header fields than this is a flood, not a client.
constexpr unsigned kMaxHeaderFields = 100;
// A chunked body over the limit is read to its end, to be answered, up to this many bytes.
constexpr size_t kMaxDroppedBytes = 8 * kMaxBodyBytes;

// Request lines go to a terminal: what a client sent is shown in the visible form of tovra-ctl's
// own terminal texts, so that no escape sequence, C1 control or direction override of a
// client's reaches it, and its first 200 characters only.
std::string printable(std::string_view text) {
  std::string_view kept = text::first_characters(text, 200);
  std::string shown = text::terminal_text(kept);
  if (kept.size() < text.size()) shown += "…";
  return shown;
}

// One request, from its first byte to its answer.
struct Exchange {
  std::string target;  // as sent, still percent-encoded
  std::string body;
  size_t dropped = 0;  // bytes of a body over the limit, read and not kept
  bool head_seen = false;
  bool too_large = false;
  bool answered = false;
};

std::string_view header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// The Content-Length a request announces, when it is a plain decimal number.
std::optional<uint64_t> announced_length(MHD_Connection* connection) {
  std::string_view text = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  return length;
}

// What makes a request's head ambiguous: a NUL byte in a field, which a reader of C strings
// cuts there ("Bearer TOKEN\0anything" read as the token); Content-Length fields that
// disagree; or Content-Length beside Transfer-Encoding. Each of the last two lets a peer in
// front of the sandbox frame the body otherwise (RFC 9112, section 6.3).
struct HeadCheck {
  struct Field {
    const char* key;
    const char* value;
    size_t value_size;
  };
  std::vector<Field> fields;
  std::optional<std::string_view> length;  // the first Content-Length field
  bool lengths_differ = false;
  bool transfer_encoding = false;
};

MHD_Result check_field(void* context, MHD_ValueKind, const char* key, size_t key_size,
                       const char* value, size_t value_size) {
  auto& check = *static_cast<HeadCheck*>(context);
  if (value == nullptr) return MHD_YES;
  check.fields.push_back({key, value, value_size});
  std::string_view name(key, key_size), text(value, value_size);
  if (text::equals_ignoring_ascii_case(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    check.transfer_encoding = true;
  }
  if (text::equals_ignoring_ascii_case(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    if (check.length && *check.length != text) check.lengths_differ = true;
    if (!check.length) check.length = text;
  }
  return MHD_YES;
}

// libmicrohttpd gives each field as a C string cut in its read buffer, where the line's end
// (CR LF, or LF alone) is overwritten with NUL bytes and the next field starts right after: a
// value followed by anything else than a second NUL or the next field held a NUL byte of its
// own, and the rest of its line is hidden. The head always ends with an empty line, so the byte
// after a value's end is still the head's.
bool hides_bytes(const HeadCheck& check) {
  for (size_t i = 0; i < check.fields.size(); ++i) {
    const HeadCheck::Field& field = check.fields[i];
    const char* after = field.value + field.value_size + 1;
    const char* next = i + 1 < check.fields.size() ? check.fields[i + 1].key : nullptr;
    if (*after != '\0' && after != next) return true;
  }
  return false;
}

std::optional<std::string> head_problem(MHD_Connection* connection) {
  HeadCheck check;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &check_field, &check);
  if (hides_bytes(check)) return "requête mal formée : octet NUL dans un champ d'en-tête";
  if (check.lengths_differ) return "requête mal formée : champs Content-Length contradictoires";
  if (check.length && check.transfer_encoding) {
    return "requête mal formée : Content-Length et Transfer-Encoding ensemble";
  }
  return std::nullopt;
}

bool announces_body(MHD_Connection* connection) {
  if (!header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty()) return true;
  if (header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).empty()) return false;
  auto length = announced_length(connection);
  return !length || *length > 0;
}

}  // namespace

struct HttpServer::State {
  Sandbox& sandbox;
  bool quiet;
  std::mutex log_mutex;
  std::string last_log;  // libmicrohttpd's last message, to explain a failed start
};

namespace {

void log_library_message(void* context, const char* format, va_list arguments) {
  auto* state = static_cast<HttpServer::State*>(context);
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string_view message = text;
  while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::lock_guard lock(state->log_mutex);
  state->last_log = std::string(message);
  if (!state->quiet) {
    std::fprintf(stderr, "tovra-sandbox : libmicrohttpd : %s\n", printable(message).c_str());
  }
}

// Called once the request line is in, before its headers: the only place that sees the target
// exactly as sent. What it returns is the request's state in every later callback.
void* begin_exchange(void*, const char* uri, MHD_Connection*) {
  try {
    return new Exchange{uri};
  } catch (...) {
    return nullptr;  // the request is then refused and its connection closed
  }
}

void end_exchange(void*, MHD_Connection*, void** request_state, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*request_state);
  *request_state = nullptr;
}

MHD_Result send_answer(HttpServer::State& state, MHD_Connection* connection, Exchange& exchange,
                       std::string_view method, const ApiResponse& answer) {
  exchange.answered = true;
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  bool headers_set =
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json") ==
          MHD_YES &&
      (answer.status != 401 ||
       MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer") == MHD_YES) &&
      (answer.allow.empty() ||
       MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, answer.allow.c_str()) == MHD_YES);
  MHD_Result queued =
      headers_set ? MHD_queue_response(connection, static_cast<unsigned>(answer.status), response)
                  : MHD_NO;
  MHD_destroy_response(response);
  if (!state.quiet) {
    std::fprintf(stderr, "%s %s -> %d\n", printable(method).c_str(),
                 printable(exchange.target).c_str(), answer.status);
  }
  return queued;
}

// libmicrohttpd calls this once the headers are in, once per piece of the body, and once the
// body is complete; an answer may be queued at any of these turns.
MHD_Result serve_exchange(HttpServer::State& state, MHD_Connection* connection, const char* method,
                          const char* upload_data, size_t* upload_data_size, Exchange& exchange) {
  if (exchange.answered) {
    *upload_data_size = 0;  // what comes after an early answer is not kept
    return MHD_YES;
  }
  if (!exchange.head_seen) {
    exchange.head_seen = true;
    if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) >
        static_cast<int>(kMaxHeaderFields)) {
      return send_answer(state, connection, exchange, method,
                         error_response(431, "trop de champs d'en-tête (" +
                                                 std::to_string(kMaxHeaderFields) + " au plus)"));
    }
    if (auto problem = head_problem(connection)) {
      return send_answer(state, connection, exchange, method, error_response(400, *problem));
    }
    // A request without a body is answered on the next turn: an answer queued now would close
    // its connection, since the library then takes the body as never to be read.
    if (!announces_body(connection)) return MHD_YES;
    // With a body, refusals that the head decides are sent before any of it is read, so that a
    // client without the token never has the server hold one.
    if (auto refusal = state.sandbox.screen(method, exchange.target,
                                            header(connection, MHD_HTTP_HEADER_AUTHORIZATION))) {
      return send_answer(state, connection, exchange, method, *refusal);
    }
    if (auto length = announced_length(connection); length && *length > kMaxBodyBytes) {
      return send_answer(state, connection, exchange, method, body_too_large());
    }
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    size_t size = *upload_data_size;
    *upload_data_size = 0;
    if (!exchange.too_large && exchange.body.size() + size <= kMaxBodyBytes) {
      exchange.body.append(upload_data, size);
      return MHD_YES;
    }
    // The library cannot answer in the middle of a body whose length was not announced (a
    // chunked one): the rest is read and dropped, and the 413 sent once it ends. A client that
    // goes on far beyond the limit is cut off instead.
    exchange.too_large = true;
    std::string().swap(exchange.body);
    exchange.dropped += size;
    return exchange.dropped <= kMaxDroppedBytes ? MHD_YES : MHD_NO;
  }
  if (exchange.too_large) return send_answer(state, connection, exchange, method, body_too_large());
  ApiRequest request{
      method, exchange.target, std::string(header(connection, MHD_HTTP_HEADER_AUTHORIZATION)),
      std::string(header(connection, MHD_HTTP_HEADER_CONTENT_TYPE)), std::move(exchange.body)};
  return send_answer(state, connection, exchange, method, state.sandbox.handle(request, now()));
}

MHD_Result on_request(void* context, MHD_Connection* connection, const char*, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** request_state) {
  auto& state = *static_cast<HttpServer::State*>(context);
  auto* exchange = static_cast<Exchange*>(*request_state);
  if (exchange == nullptr) return MHD_NO;
  try {
    return serve_exchange(state, connection, method, upload_data, upload_data_size, *exchange);
  } catch (...) {
    // Out of memory, most likely: this request fails, the server goes on.
    if (exchange->answered) return MHD_NO;
    try {
      return send_answer(state, connection, *exchange, method,
                         error_response(500, "erreur interne du sandbox"));
    } catch (...) {
      return MHD_NO;
    }
  }
}

// As many connections as the descriptors allow, up to kMaxConnections, the soft limit raised
// first as far as the hard one lets it.
unsigned connection_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 64;
  constexpr rlim_t kWanted = kMaxConnections + 64;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < kWanted) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, files.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= kWanted) return kMaxConnections;
  return files.rlim_cur > 96 ? static_cast<unsigned>(files.rlim_cur - 64) : 32;
}

}  // namespace

std::string host_and_port(const std::string& host, int port) {
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

Expected<int, std::string> listen_on(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    return unexpected("impossible de résoudre " + host + " (" + ::gai_strerror(resolved) + ")");
  }
  int error = EADDRNOTAVAIL;
  int listening = -1;
  for (addrinfo* address = found; address != nullptr && listening < 0; address = address->ai_next) {
    int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // SO_REUSEADDR lets a restarted sandbox take its port back from connections still in
    // TIME_WAIT; on Linux it never lets a second socket listen beside a first, as SO_REUSEPORT
    // would (requests would then be split between the two).
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, address->ai_addr, address->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listening = fd;
      break;
    }
    error = errno;
    ::close(fd);
    // The next address of the name is tried only when this one cannot exist here; a port in use
    // on one of them is an error, not a reason to serve the name on another family.
    if (error == EADDRINUSE || error == EACCES) break;
  }
  ::freeaddrinfo(found);
  if (listening >= 0) return listening;
  std::string reason = error == EADDRINUSE
                           ? "adresse déjà utilisée : un autre serveur écoute sur ce port "
                             "(--port 0 en choisit un libre)"
                           : std::strerror(error);
  return unexpected("impossible d'écouter sur " + host_and_port(host, port) + " (" + reason + ")");
}

int bound_port(int listen_fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

Expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(Sandbox& sandbox,
                                                                     int listen_fd, bool quiet) {
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->state_.reset(new State{sandbox, quiet, {}, {}});
  State* state = server->state_.get();
  server->daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr,
                                     nullptr, &on_request, state, MHD_OPTION_EXTERNAL_LOGGER,
                                     &log_library_message, state,  // first, as the library asks
                                     MHD_OPTION_LISTEN_SOCKET, listen_fd,                    //
                                     MHD_OPTION_CONNECTION_LIMIT, connection_limit(),        //
                                     MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,            //
                                     MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,  //
                                     MHD_OPTION_URI_LOG_CALLBACK, &begin_exchange, nullptr,  //
                                     MHD_OPTION_NOTIFY_COMPLETED, &end_exchange, nullptr,    //
                                     MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    ::close(listen_fd);
    std::lock_guard lock(state->log_mutex);
    return unexpected("le serveur HTTP n'a pas démarré" +
                      (state->last_log.empty() ? std::string() : " (" + state->last_log + ")"));
  }
  return server;
}

HttpServer::~HttpServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace tovra::sandbox
