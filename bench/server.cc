// Loopback HTTP/1.1 and HTTPS server of the benchmarks: canned answers served from memory.
//
// Usage: bench-server READY_FILE USERS [CERT KEY]
//        bench-server --write DIR USERS
// Listens on 127.0.0.1 on two ephemeral ports (plain and, with CERT and KEY, TLS) and writes
// "PLAIN_PORT TLS_PORT" to READY_FILE once both accept. Every answer is prepared before the
// first connection, so a client measures its own work, not the server's. With --write, it
// writes the bodies of the large answers of every shape (pages.h) as files into DIR, for a
// static server, and ends.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback.h"

#include "pages.h"
#include "shapes.h"

namespace {

using namespace tovra::bench;

constexpr std::string_view kBackends =
    R"([{"healthy":true,"id":"llama-main","kind":"vllm","models":["llama-3.1-70b"],)"
    R"("pods":3,"url":"http://10.0.0.11:8000"},)"
    R"({"healthy":true,"id":"mistral-fast","kind":"vllm","models":["mistral-small"],)"
    R"("pods":2,"url":"http://10.0.0.12:8000"},)"
    R"({"healthy":false,"id":"embed","kind":"tei","models":["bge-m3"],"pods":1,)"
    R"("url":"http://10.0.0.13:8080"}])";
constexpr std::string_view kNotFound = R"({"error":{"message":"not found"}})";

std::string response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\ncontent-type: application/json\r\ncontent-length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

std::string g_backends;
std::string g_users;
std::string g_not_found;
SSL_CTX* g_tls = nullptr;

// A connection, plain or TLS, with the two calls the request loop needs.
struct Peer {
  int fd;
  SSL* ssl = nullptr;

  ssize_t read(char* buffer, size_t size) {
    if (ssl == nullptr) return ::recv(fd, buffer, size, 0);
    int n = SSL_read(ssl, buffer, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl == nullptr) {
        n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      } else {
        size_t chunk = data.size() < (1u << 30) ? data.size() : (1u << 30);
        n = SSL_write(ssl, data.data(), static_cast<int>(chunk));
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

const std::string& answer_for(std::string_view head) {
  size_t space = head.find(' ');
  if (space == std::string_view::npos) return g_not_found;
  std::string_view rest = head.substr(space + 1);
  std::string_view target = rest.substr(0, rest.find(' '));
  if (target == "/tovra/admin/backends") return g_backends;
  if (target.starts_with("/tovra/admin/users") && !g_users.empty()) return g_users;
  return g_not_found;
}

// Serves requests on one connection until the client closes it. Requests carry no body here
// beyond what Content-Length announces, which is skipped.
void serve(Peer peer) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > (1u << 20)) return;
      ssize_t n = peer.read(chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string_view head(buffer.data(), end);
    size_t body_length = 0;
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        body_length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
      }
    }
    size_t consumed = end + 4 + body_length;
    while (buffer.size() < consumed) {
      ssize_t n = peer.read(chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string& answer = answer_for(head);
    buffer.erase(0, consumed);
    if (!peer.write_all(answer)) return;
  }
}

void run_connection(int fd, bool tls) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Peer peer{fd};
  if (tls) {
    peer.ssl = SSL_new(g_tls);
    SSL_set_fd(peer.ssl, fd);
    if (SSL_accept(peer.ssl) == 1) serve(peer);
    SSL_shutdown(peer.ssl);
    SSL_free(peer.ssl);
  } else {
    serve(peer);
  }
}

// Only HTTP/1.1 is spoken; a client offering h2 first falls back to it.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned in_length, void*) {
  for (unsigned at = 0; at < in_length; at += 1u + in[at]) {
    if (in[at] == 8 && at + 9 <= in_length && std::memcmp(in + at + 1, "http/1.1", 8) == 0) {
      *out = in + at + 1;
      *out_length = 8;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// The large answers of every shape, about 100 MB each for 400,000 users, as files in `dir`.
int write_pages(const std::string& dir, uint64_t users) {
  struct Page {
    const char* name;
    std::string body;
  } pages[] = {
      {"users-page1.json", users_page(users)},
      {"users-page2.json", mixed_users_page(users)},
      {"audit-log.json", audit_log_page(users * 21 / 20)},
      {"sessions.json", sessions_page(users * 31 / 400)},
      // The shapes of another generator, at sizes of their own.
      {"mcp-tools.json", mcp_tool_schemas(users * 17 / 80)},
      {"audit-logvaried.json", varied_audit_log(users * 3 / 2)},
      {"users-page3.json", indented(mixed_users_page(users * 3 / 5))},
  };
  for (const Page& page : pages) {
    std::string path = dir + "/" + page.name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(page.body.data(), 1, page.body.size(), file) != page.body.size()) {
      std::perror(path.c_str());
      return 1;
    }
    std::fclose(file);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--write") {
    return write_pages(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s READY_FILE USERS [CERT KEY] | --write DIR USERS\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  g_backends = response("200 OK", kBackends);
  g_not_found = response("404 Not Found", kNotFound);
  uint64_t users = std::strtoull(argv[2], nullptr, 10);
  if (users > 0) g_users = response("200 OK", users_page(users));

  if (argc == 5) {
    g_tls = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(g_tls, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(g_tls, argv[3]) != 1 ||
        SSL_CTX_use_PrivateKey_file(g_tls, argv[4], SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
    SSL_CTX_set_alpn_select_cb(g_tls, select_alpn, nullptr);
  }

  // Each connection is closed as soon as it is served: a run makes thousands of them.
  using tovra::testing::LoopbackAcceptor;
  const LoopbackAcceptor::Options options{.close_when_served = true};
  LoopbackAcceptor plain([](int fd, int) { run_connection(fd, false); }, options);
  std::optional<LoopbackAcceptor> secure;
  if (g_tls != nullptr) secure.emplace([](int fd, int) { run_connection(fd, true); }, options);
  uint16_t plain_port = plain.port(), tls_port = secure ? secure->port() : 0;
  if (plain_port == 0 || (secure && tls_port == 0)) {
    std::perror("listen");
    return 1;
  }
  std::string ready_path = argv[1];
  std::string temporary = ready_path + ".tmp";
  FILE* ready = std::fopen(temporary.c_str(), "w");
  if (ready == nullptr) return 1;
  std::fprintf(ready, "%u %u\n", plain_port, tls_port);
  std::fclose(ready);
  std::rename(temporary.c_str(), ready_path.c_str());  // readers never see half a line
  std::fprintf(stderr,
               "bench-server: http on 127.0.0.1:%u, https on 127.0.0.1:%u, users page %zu bytes\n",
               plain_port, tls_port, g_users.size());

  for (;;) ::pause();  // until the harness stops it by its pid
}
