// The loopback peers of the transport's tests, and checks that they behave as the tests assume.
#include "cli/client/http/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Runs the far side of a connection inside the test process: HTTP/1.1, HTTP/2, SOCKS and proxy
// servers on threads, backed by temporary directories, child processes and certificates made with
// the openssl tool. ScriptedServer accepts its own connections and RecordingProxy is a script on
// top of it, while ScriptedSocks and Http2Server pass their serve() to a LoopbackAcceptor. A
// connection gets a thread of its own, and what that thread records is shared with the test under
// a mutex or through counters. Teardown keeps one order: set the stopping flag, shut the sockets
// down to wake blocked threads, join them, then close the descriptors still listed.
extern char** environ;

namespace tovra::http::testing {

// Leaves path_ empty when the directory cannot be made; the destructor and Pki test for that.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tovra-http-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated copy
  // of the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_DEPTH visits a directory after its contents, so remove() finds it empty. FTW_PHYS keeps
  // the walk from following symbolic links, so what they point to outside the directory stays.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// Replaces a file of the same name. The path comes back even if the write failed, so a failure
// shows only when the file is used.
std::string TempDir::write(std::string_view name, std::string_view content) const {
  std::string path = file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

// The pointers borrow from `argv`, which must stay alive and unchanged until the spawn call has
// returned. The closing null pointer is the end mark that exec expects.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Waits for the program and returns its exit code, or -1 if it could not be started or was ended
// by a signal. Standard output is appended to `output`, or discarded when that is null; standard
// error is discarded either way.
int run_program(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    // Both pipe ends close on exec, so the child keeps just the copy that dup2 puts on descriptor
    // 1, and the pipe reaches its end when that copy is closed.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  auto args = c_argv(argv);
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    // The parent's own write end has to go before the read loop: while it is open, read() would
    // never report the end.
    close(pipe_fds[1]);
    if (spawned == 0) {
      char buffer[4096];
      ssize_t got;
      // The pipe is drained before waitpid, because a child that writes more than the pipe holds
      // blocks until someone reads.
      while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        output->append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program and returns without waiting for it. A name that cannot be spawned leaves pid_
// at -1, which running() and the destructor treat as no child.
Process::Process(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = c_argv(argv);
  // After a failed spawn the value stored in the pid is unspecified, so it is set to -1
  // explicitly.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

bool Process::running() {
  if (pid_ <= 0) return false;
  int status;
  // With WNOHANG the result is 0 while the child lives. The call that first sees the exit also
  // reaps the child and returns its pid, and later calls get -1; both count as not running.
  return waitpid(pid_, &status, WNOHANG) == 0;
}

Process::~Process() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Bounded: a child that ignores SIGTERM gets SIGKILL after two seconds.
  for (int i = 0; i < 200; ++i) {
    int status;
    // Any result but 0 ends the wait: the child has been reaped here, or there is none left to
    // wait for.
    if (waitpid(pid_, &status, WNOHANG) != 0) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

// Binds to port 0 so that the kernel picks a port, reads the choice back and closes the socket.
// Nothing reserves the port afterwards, so the caller should bind it soon. Returns 0 on failure.
uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Looks through this process's open descriptors for an IPv4 or IPv6 socket whose local port is
// `port`. Sockets of other families leave `bound` at 0, so the answer means something only for a
// nonzero port.
bool own_socket_on_port(uint16_t port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that opendir itself holds.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(fds)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // getsockname fails for files and pipes, which is how descriptors that are not sockets are
    // passed over.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      continue;
    }
    uint16_t bound = 0;
    if (address.ss_family == AF_INET) {
      bound = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
      bound = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    if (bound == port) found = true;
  }
  closedir(fds);
  return found;
}

// Tries to connect until something accepts. Only the sleeps are counted: with `max_ms` 25 it tries
// at 0, 10 and 20, and with 0 it returns false without trying. The successful probe is a real
// connection, so the listener sees one client that leaves without sending anything.
bool wait_for_port(uint16_t port, int max_ms) {
  for (int waited = 0; waited < max_ms; waited += 10) {
    // Each attempt takes a new socket, since the state of a socket after a failed connect is
    // unspecified.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    usleep(10000);
  }
  return false;
}

// Builds a small certificate authority with the openssl tool and signs the test certificates with
// it. ok_ becomes true only if every step succeeds; after the first failure the && chain skips the
// rest. The configuration, the empty database and the serial file come first because the later
// commands read them.
Pki::Pki() {
  const std::string& d = dir_.path();
  if (d.empty()) return;
  dir_.write("index.txt", "");
  dir_.write("serial", "1000\n");
  // The [ test_ca ] section serves `openssl ca`. With copy_extensions set to none, extensions in a
  // signing request are ignored, so a leaf's names come only from the .ext file that make_leaf()
  // writes.
  dir_.write("ca.cnf",
             "[ req ]\n"
             "distinguished_name = dn\n"
             "prompt = no\n"
             "[ dn ]\n"
             "CN = Tovra Test CA\n"
             "[ ca_ext ]\n"
             "basicConstraints = critical, CA:TRUE\n"
             "keyUsage = critical, keyCertSign, cRLSign\n"
             "subjectKeyIdentifier = hash\n"
             "[ ca ]\n"
             "default_ca = test_ca\n"
             "[ test_ca ]\n"
             "database = " +
                 d +
                 "/index.txt\n"
                 "new_certs_dir = " +
                 d +
                 "\n"
                 "serial = " +
                 d +
                 "/serial\n"
                 "default_md = sha256\n"
                 "policy = any\n"
                 "unique_subject = no\n"
                 "copy_extensions = none\n"
                 "[ any ]\n"
                 "commonName = supplied\n");
  // The authority must exist before any make_leaf() call, which signs with ca.pem and ca.key.
  ok_ = run_program({"openssl", "req", "-x509", "-config", d + "/ca.cnf", "-extensions", "ca_ext",
                     "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "3650"}) == 0;
  ok_ = ok_ && make_leaf("server", "DNS:localhost,IP:127.0.0.1,IP:::1", false);
  // Carries the same names as the server certificate, so its dates are what a client should object
  // to.
  ok_ = ok_ && make_leaf("expired", "DNS:localhost,IP:127.0.0.1,IP:::1", true);
  // Signed by the same authority and within its dates, but for a host that no loopback URL names.
  ok_ = ok_ && make_leaf("wrong", "DNS:other.example", false);
  // Names localhost and the loopback addresses but is signed with its own key, so a client that
  // trusts only ca.pem finds no chain to it.
  ok_ = ok_ && run_program({"openssl",
                            "req",
                            "-x509",
                            "-config",
                            d + "/ca.cnf",
                            "-newkey",
                            "ec",
                            "-pkeyopt",
                            "ec_paramgen_curve:prime256v1",
                            "-nodes",
                            "-keyout",
                            d + "/self.key",
                            "-out",
                            d + "/self.pem",
                            "-days",
                            "365",
                            "-subj",
                            "/CN=localhost",
                            "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"}) == 0;
}

// Makes a key and a signing request, then has the authority sign it into `name`.pem. The subject
// must carry a common name, because the authority's policy demands one.
bool Pki::make_leaf(const std::string& name, const std::string& subject_alt_names, bool expired) {
  const std::string& d = dir_.path();
  dir_.write(name + ".ext",
             "[ leaf ]\n"
             "basicConstraints = critical, CA:FALSE\n"
             "keyUsage = critical, digitalSignature\n"
             "extendedKeyUsage = serverAuth\n"
             "subjectAltName = " +
                 subject_alt_names + "\n");
  if (run_program({"openssl", "req", "-new", "-config", d + "/ca.cnf", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/" + name + ".key",
                   "-out", d + "/" + name + ".csr", "-subj", "/CN=" + name}) != 0) {
    return false;
  }
  std::vector<std::string> sign = {"openssl",     "ca",
                                   "-batch",      "-notext",
                                   "-config",     d + "/ca.cnf",
                                   "-cert",       d + "/ca.pem",
                                   "-keyfile",    d + "/ca.key",
                                   "-in",         d + "/" + name + ".csr",
                                   "-out",        d + "/" + name + ".pem",
                                   "-extfile",    d + "/" + name + ".ext",
                                   "-extensions", "leaf"};
  // An expired leaf gets a fixed validity that ended in 2021, so it has run out whenever the tests
  // run; the others count 365 days from now.
  if (expired) {
    sign.insert(sign.end(), {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"});
  } else {
    sign.insert(sign.end(), {"-days", "365"});
  }
  return run_program(sign) == 0;
}

// Returns null if a file cannot be loaded or the key does not belong to the certificate. The
// certificate is loaded first, so that loading the key can check the two against each other.
std::shared_ptr<SSL_CTX> server_tls(const std::string& cert, const std::string& key) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Errors left in this thread's OpenSSL queue would confuse a later SSL_get_error call.
    ERR_clear_error();
    return nullptr;
  }
  return context;
}

// A head without a line break is returned whole, since substr then gets npos as its length.
std::string Received::request_line() const { return head.substr(0, head.find("\r\n")); }

// Returns the first field of that name, matched without regard to case. A missing field gives
// nullopt, a field without a value an empty string. The walk starts at the first line break, which
// leaves out the request line.
std::optional<std::string> Received::field(std::string_view name) const {
  size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    size_t begin = at + 2;
    size_t end = head.find("\r\n", begin);
    std::string line =
        head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    size_t colon = line.find(':');
    // The lengths must match as well as the characters before the colon, or "Hos: x" would pass
    // for "Host". With "Host: x" and the name "HOST", the colon is at 4, both tests hold and the
    // value starts at 6.
    if (colon != std::string::npos &&
        strncasecmp(line.c_str(), std::string(name).c_str(), colon) == 0 && colon == name.size()) {
      size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    at = end;
  }
  return std::nullopt;
}

// Counts repeats, where field() stops at the first.
int Received::count(std::string_view name) const {
  int found = 0;
  size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    size_t begin = at + 2;
    size_t colon = head.find(':', begin);
    size_t end = head.find("\r\n", begin);
    // The search for the colon is not limited to the current line, so a line without one finds a
    // colon further down; the comparison with `end` rules that out.
    if (colon != std::string::npos && colon - begin == name.size() &&
        strncasecmp(head.c_str() + begin, std::string(name).c_str(), name.size()) == 0 &&
        (end == std::string::npos || colon < end)) {
      ++found;
    }
    at = end;
  }
  return found;
}

// `extra_fields` goes in unchanged ahead of Content-Length, so each field in it must bring its own
// CRLF. A body of "abc" yields "Content-Length: 3". The rest of the Reply keeps its defaults.
Reply reply(int status, std::string_view body, std::string_view extra_fields) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  bytes += extra_fields;
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return Reply{std::move(bytes)};
}

namespace {

// One server-side connection, plain or TLS.
struct Peer {
  int fd = -1;
  // Null means plain TCP. Peer owns neither the descriptor nor the SSL object; whoever made them
  // releases them.
  SSL* ssl = nullptr;

  // Returns the byte count, 0 at an orderly end and -1 on failure. Over TLS only a close_notify
  // counts as orderly; a connection that just stops gives -1.
  ssize_t read(char* data, size_t size) {
    if (ssl == nullptr) {
      ssize_t got;
      do got = recv(fd, data, size, 0);
      while (got < 0 && errno == EINTR);
      return got;
    }
    int got = SSL_read(ssl, data, static_cast<int>(size));
    return got > 0 ? got : (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  // Sends everything or returns false. Empty data succeeds without touching the socket.
  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t sent;
      if (ssl == nullptr) {
        // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a
        // SIGPIPE. SSL_write has no such flag, so the serving threads that use TLS block the
        // signal.
        sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      } else {
        sent =
            SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      }
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
};

// Reads one request (head and Content-Length body) from `peer`, keeping extra bytes in `pending`.
bool read_request(Peer& peer, std::string& pending, Received& request) {
  char buffer[16384];
  size_t end;
  // `pending` is searched before any read: a client may send two requests at once, and the second
  // is then already here, with nothing more on the socket to wait for.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = peer.read(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
  }
  request.head = pending.substr(0, end);
  // Drops the head and the four bytes of the blank line. The stored head therefore has no CRLF
  // after its last field.
  pending.erase(0, end + 4);
  size_t length = 0;
  // Without Content-Length the body is taken as empty, and whatever follows the head counts as the
  // next request.
  if (auto value = request.field("content-length")) length = std::stoul(*value);
  while (pending.size() < length) {
    ssize_t got = peer.read(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
  }
  request.body = pending.substr(0, length);
  // What remains is the start of the next request and stays for the next call.
  pending.erase(0, length);
  return true;
}

// Relays bytes both ways between `peer` and a new connection to 127.0.0.1:`port`.
void relay(Peer& peer, uint16_t port) {
  // The relay opens and closes this socket itself; `peer` stays with the caller.
  int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(target);
    return;
  }
  Peer other{target, nullptr};
  char buffer[65536];
  while (true) {
    // Bytes that OpenSSL has already decrypted no longer show up in poll(), so waiting on the
    // socket could hang with data in hand. In that case poll() is skipped, both revents stay 0 and
    // only `peer` is read in this round.
    bool pending_tls = peer.ssl != nullptr && SSL_pending(peer.ssl) > 0;
    pollfd polls[2] = {{peer.fd, POLLIN, 0}, {target, POLLIN, 0}};
    if (!pending_tls && poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event leads to a read, hangups and errors included, so that the read reports the end.
    // The first end or failure on either side stops the relay in both directions.
    if (pending_tls || polls[0].revents != 0) {
      ssize_t got = peer.read(buffer, sizeof buffer);
      if (got <= 0 || !other.write(std::string_view(buffer, static_cast<size_t>(got)))) break;
    }
    if (polls[1].revents != 0) {
      ssize_t got = other.read(buffer, sizeof buffer);
      if (got <= 0 || !peer.write(std::string_view(buffer, static_cast<size_t>(got)))) break;
    }
  }
  close(target);
}

}  // namespace

// Binds a loopback port chosen by the kernel, prepares TLS if asked, and starts the accepting
// thread. If binding fails port_ stays 0, the socket never listens, and the accepting thread ends
// at its first accept4.
ScriptedServer::ScriptedServer(Script script, Options options)
    : script_(std::move(script)), options_(std::move(options)) {
  if (options_.ipv6) {
    listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin6_port);
    }
  } else {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  // An unbound socket would listen on every interface: without a loopback port, no listening.
  if (port_ != 0) listen(listener_, 64);
  if (options_.tls) {
    // The callback and its `this` are stored in the context itself, so a context given to two
    // servers reports to the one constructed last.
    SSL_CTX_set_alpn_select_cb(
        options_.tls.get(),
        [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
           unsigned int in_length, void* self) {
          auto* server = static_cast<ScriptedServer*>(self);
          std::lock_guard lock(server->mutex_);
          // Keeps the offer in its wire form, each name preceded by a length byte. A client that
          // offers no protocols never triggers the callback.
          server->offered_alpn_.assign(reinterpret_cast<const char*>(in), in_length);
          // Only HTTP/1.1 is spoken here.
          for (unsigned int i = 0; i < in_length; i += 1u + in[i]) {
            // For an offer of 12 bytes, "h2" then "http/1.1", the walk reads length 2 at 0, moves
            // on to 3, finds length 8 there, and 3 + 9 <= 12 holds, so the name at 4 is chosen.
            // The bound keeps the comparison inside the offer.
            if (in[i] == 8 && i + 9 <= in_length && std::memcmp(in + i + 1, "http/1.1", 8) == 0) {
              *out = in + i + 1;
              *out_length = 8;
              return SSL_TLSEXT_ERR_OK;
            }
          }
          // The handshake goes on without an agreed protocol, so a client that offers only others
          // still connects.
          return SSL_TLSEXT_ERR_NOACK;
        },
        this);
  }
  // Started last, because the new thread uses the listener, the options and the script at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

// `path` is appended as it stands and should begin with a slash. The host is a literal address,
// which the server certificate from Pki also covers.
std::string ScriptedServer::url(std::string_view path) const {
  std::string text = options_.tls ? "https://" : "http://";
  text += options_.ipv6 ? "[::1]" : "127.0.0.1";
  text += ":" + std::to_string(port_);
  text += path;
  return text;
}

// Returns a copy, because serving threads may append while the test reads.
std::vector<Received> ScriptedServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Holds the name from the latest completed TLS handshake, empty if that client sent none.
std::string ScriptedServer::server_name() const {
  std::lock_guard lock(mutex_);
  return server_name_;
}

std::string ScriptedServer::offered_alpn() const {
  std::lock_guard lock(mutex_);
  return offered_alpn_;
}

void ScriptedServer::accept_loop() {
  while (!stopping_) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The check of stopping_ and both insertions happen under one lock. Either stop() finds this
    // descriptor in the list and shuts it down, or this thread sees the flag and closes it here;
    // no connection slips between.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    int index = connections_++;
    threads_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

// Serves one connection: an optional TLS handshake, then read, record, ask the script and act on
// its Reply until the script or the client ends it. Except after a reset, the descriptor stays in
// open_fds_ for stop() to close.
void ScriptedServer::serve(int fd, int connection) {
  // OpenSSL's own socket BIO writes without MSG_NOSIGNAL: a client gone before our close_notify
  // would raise SIGPIPE. Blocked in this thread only, so the client's threads keep the default
  // action and a SIGPIPE of the client's own still ends the test run.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  Peer peer{fd, nullptr};
  // Freed when this thread leaves the function. SSL_set_fd does not pass ownership of the
  // descriptor, so freeing the object leaves the socket open.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
  bool tls = options_.tls != nullptr;
  if (tls && options_.plain_too) {
    unsigned char first = 0;
    ssize_t got;
    // MSG_PEEK leaves the byte in the socket, so the handshake or read_request() still sees it.
    // This waits until the client has sent something or gone.
    do got = recv(fd, &first, 1, MSG_PEEK);
    while (got < 0 && errno == EINTR);
    tls = got == 1 && first == 0x16;  // a handshake record
  }
  if (tls) {
    ssl.reset(SSL_new(options_.tls.get()));
    SSL_set_fd(ssl.get(), fd);
    // A client that rejects the certificate ends up here. It is counted, and no request is
    // recorded.
    if (SSL_accept(ssl.get()) != 1) {
      ++failed_handshakes_;
      ERR_clear_error();
      shutdown(fd, SHUT_RDWR);
      return;
    }
    peer.ssl = ssl.get();
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(mutex_);
    server_name_ = name != nullptr ? name : "";
  }
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  uint16_t peer_port = 0;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&from), &from_length) == 0) {
    peer_port = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&from)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&from)->sin_port);
  }
  std::string pending;
  while (!stopping_) {
    Received request;
    request.connection = connection;
    request.peer_port = peer_port;
    // With answer_without_reading the script is called with an empty head and body, and the loop
    // ends after that one answer.
    if (!options_.answer_without_reading && !read_request(peer, pending, request)) break;
    int index;
    {
      std::lock_guard lock(mutex_);
      // The index counts requests over all connections, while `connection` tells which one a
      // request came on.
      index = index_++;
      received_.push_back(request);
    }
    // Called without the lock, so a script may call received(). Scripts of several connections can
    // run at the same time and must guard any state they share.
    Reply answer = script_(request, index);
    if (answer.after == Reply::After::Hold) {
      if (!answer.bytes.empty() && !peer.write(answer.bytes)) break;
      std::unique_lock lock(mutex_);
      // stop() sets stopping_ while holding the same mutex, so its notification cannot fall
      // between this check and the wait.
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
      if (!peer.write(answer.bytes)) break;
    } else {
      bool written = true;
      // Ten bytes with a piece of 4 go out as 4, 4 and 2, a millisecond apart; over TLS each piece
      // is a record of its own.
      for (size_t at = 0; written && at < answer.bytes.size(); at += answer.piece) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        written = peer.write(std::string_view(answer.bytes).substr(at, answer.piece));
      }
      if (!written) break;
    }
    // Sends one more TLS record after a short pause, so that it reaches a client that may already
    // have finished with the answer. The connection is kept unless `after` says otherwise.
    if (peer.ssl != nullptr && answer.later != Reply::Later::Nothing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (answer.later == Reply::Later::CloseNotify) {
        SSL_shutdown(peer.ssl);
      } else {
        if (answer.later == Reply::Later::SessionTicket) SSL_new_session_ticket(peer.ssl);
        if (answer.later == Reply::Later::KeyUpdate) {
          SSL_key_update(peer.ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
        }
        SSL_do_handshake(peer.ssl);  // sends what was just queued
      }
      ERR_clear_error();
    }
    if (answer.after == Reply::After::Tunnel) {
      relay(peer, answer.tunnel_port);
      break;
    }
    if (answer.after == Reply::After::Reset) {
      // Closing with a zero linger sends RST; the descriptor leaves the list first so that
      // stop() does not close a number that may have been reused meanwhile.
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      std::lock_guard lock(mutex_);
      // The entry is blanked, not erased, and the lock is held until after close(), so stop() sees
      // either the live descriptor or -1.
      for (int& open : open_fds_) {
        if (open == fd) open = -1;
      }
      close(fd);
      return;
    }
    // Ends the TCP stream without a close_notify, which a TLS client sees as a cut connection.
    // Close takes the path below the loop and sends one.
    if (answer.after == Reply::After::Drop) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
    if (answer.after == Reply::After::Close || options_.answer_without_reading) break;
  }
  if (peer.ssl != nullptr) SSL_shutdown(peer.ssl);
  shutdown(fd, SHUT_WR);
  // The descriptor itself is closed by stop(), so that it cannot be reused under its feet.
}

// Ends every connection and returns once all threads are gone; a second call does nothing. It must
// not be called from a script, since it joins the thread the script runs on. What was recorded
// stays readable afterwards.
void ScriptedServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopped_flag_) return;
    stopped_flag_ = true;
    stopping_ = true;
    // Shutting down, unlike closing, wakes a thread blocked in accept4, recv or poll and keeps the
    // descriptor number taken until the threads are joined.
    shutdown(listener_, SHUT_RDWR);
    for (int fd : open_fds_) {
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
  }
  stopped_.notify_all();
  // The acceptor is joined first: after that nothing can add to threads_ or open_fds_.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  // Joined without the mutex, because a serving thread may need it to finish.
  for (std::thread& thread : threads) thread.join();
  for (int fd : open_fds_) {
    if (fd >= 0) close(fd);
  }
  close(listener_);
}

// The script reads options_ through `this`, so the server must be gone before options_ is
// destroyed.
RecordingProxy::RecordingProxy(Options options) : options_(std::move(options)) {
  ScriptedServer::Options server_options;
  server_options.tls = options_.tls;
  server_ = std::make_unique<ScriptedServer>(
      [this](const Received& request, int) {
        std::string line = request.request_line();
        // Requests other than CONNECT are answered by the proxy itself with the configured reply.
        if (line.rfind("CONNECT ", 0) != 0) return options_.plain_reply;
        if (options_.refuse_status != 0) {
          Reply refused = reply(options_.refuse_status, "refused");
          refused.after = Reply::After::Close;
          return refused;
        }
        // "CONNECT host:port HTTP/1.1": every tunnel leads to loopback, whatever the host.
        size_t end = line.rfind(' ');
        // Searching backwards finds the port's colon even when the host has colons of its own. In
        // "CONNECT [::1]:8443 HTTP/1.1" the space is at 18 and the colon at 13, so four characters
        // from 14 give 8443.
        size_t colon = line.rfind(':', end);
        Reply open{"HTTP/1.1 200 Connection established\r\n\r\n", Reply::After::Tunnel};
        open.tunnel_port =
            static_cast<uint16_t>(std::stoi(line.substr(colon + 1, end - colon - 1)));
        return open;
      },
      server_options);
}

// Joins the server's threads while options_, which its script uses, still exists.
RecordingProxy::~RecordingProxy() { server_.reset(); }

// Runs `serve` on a new thread for each connection. The descriptor remains the acceptor's: `serve`
// may shut it down but must not close it, and must return once reads on it end. The accepting
// thread starts only if bind and listen succeed.
LoopbackAcceptor::LoopbackAcceptor(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      listen(listener_, 16) == 0) {
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
}

// Returns only after every `serve` call has returned, so an owner's members must outlive its
// acceptor.
LoopbackAcceptor::~LoopbackAcceptor() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    threads = std::move(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  for (int fd : open_fds_) close(fd);
  if (listener_ >= 0) close(listener_);
}

void LoopbackAcceptor::accept_loop() {
  while (!stopping_) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // As in ScriptedServer, one lock covers the check and the insertions, so the destructor misses
    // no connection.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve_(fd); });
  }
}

std::string ScriptedSocks::socks5_granted() {
  // The length is passed because the bytes include NULs, at which a plain C string would end.
  return std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10);
}

std::string ScriptedSocks::socks4_granted() {
  // This literal starts with a NUL, so without the length the string would be empty.
  return std::string("\x00\x5A\x04\x38\x7F\x00\x00\x01", 8);
}

// The acceptor can start threads as soon as it is constructed, so whatever serve() uses must be
// declared ahead of it.
ScriptedSocks::ScriptedSocks(Script script)
    : script_(std::move(script)), acceptor_([this](int fd) { serve(fd); }) {}

std::vector<ScriptedSocks::Seen> ScriptedSocks::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// Plays the server side of a SOCKS4 or SOCKS5 handshake with the scripted replies, records the
// client's messages, and relays if the scripted reply grants the request.
void ScriptedSocks::serve(int fd) {
  size_t index;
  {
    std::lock_guard lock(mutex_);
    // The entry is claimed before anything is read, so a client that says nothing still shows up
    // in seen().
    index = seen_.size();
    seen_.emplace_back();
  }
  // Appends exactly `size` bytes from the client to `into`; false at its end.
  auto take = [fd](std::string& into, size_t size) {
    while (size > 0) {
      char buffer[512];
      // Never asks for more than is still needed: bytes behind the handshake stay in the socket
      // for relay().
      ssize_t got = recv(fd, buffer, std::min(size, sizeof buffer), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      into.append(buffer, static_cast<size_t>(got));
      size -= static_cast<size_t>(got);
    }
    return true;
  };
  // Appends bytes up to and including a NUL, at most 1024.
  auto take_string = [&take](std::string& into) {
    for (int i = 0; i < 1024; ++i) {
      if (!take(into, 1)) return false;
      if (into.back() == '\0') return true;
    }
    return false;
  };
  auto answer = [fd](const std::string& bytes) {
    // An empty scripted reply counts as a failure, so the connection then ends without an answer.
    return !bytes.empty() &&
           send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  auto keep = [this, index](std::string Seen::*field, const std::string& bytes) {
    // The lock also covers the lookup, because another connection's emplace_back may move the
    // vector's elements.
    std::lock_guard lock(mutex_);
    seen_[index].*field = bytes;
  };

  // Whether the script's reply granted the request.
  auto handshake = [&]() {
    std::string message;
    if (!take(message, 1)) return false;
    // The first byte is the protocol version and decides which handshake follows.
    if (message[0] == '\x04') {
      // A SOCKS4 request is eight fixed bytes, with the address in bytes 4 to 7, followed by a
      // user id that ends in NUL.
      if (!take(message, 7) || !take_string(message)) return false;
      bool by_name =
          message[4] == '\0' && message[5] == '\0' && message[6] == '\0' && message[7] != '\0';
      if (by_name && !take_string(message)) return false;
      keep(&Seen::request, message);
      const std::string& reply = script_.connect_reply;
      return answer(reply) && reply.size() >= 2 && reply[1] == '\x5A';
    }
    if (message[0] != '\x05') return false;
    // The second byte says how many methods follow, and it can be indexed only once the first
    // take() has succeeded. Bytes 05 02 00 02 announce two methods, so two more are read.
    if (!take(message, 1) || !take(message, static_cast<unsigned char>(message[1]))) {
      return false;
    }
    keep(&Seen::greeting, message);
    const std::string& choice = script_.method_reply;
    // Goes on only if the script picks method 0, no authentication, or 2, user name and password.
    if (!answer(choice) || choice.size() < 2 || (choice[1] != '\x00' && choice[1] != '\x02')) {
      return false;
    }
    if (choice[1] == '\x02') {
      message.clear();
      // Version and name length, the name, the password length, the password. message.back() is
      // the length byte just read, so the order of these calls matters.
      if (!take(message, 2) || !take(message, static_cast<unsigned char>(message[1])) ||
          !take(message, 1) || !take(message, static_cast<unsigned char>(message.back()))) {
        return false;
      }
      keep(&Seen::auth, message);
      const std::string& status = script_.auth_reply;
      if (!answer(status) || status.size() < 2 || status[1] != '\x00') {
        return false;
      }
    }
    message.clear();
    if (!take(message, 4)) return false;
    // Type 1 is an IPv4 address of 4 bytes and type 4 an IPv6 address of 16. A type 3 name brings
    // its own length byte: for "abc" that is 3, and 5 bytes are read with the port.
    size_t address = message[3] == '\x01' ? 4 : message[3] == '\x04' ? 16 : 0;
    if (message[3] == '\x03') {
      if (!take(message, 1)) return false;
      address = static_cast<unsigned char>(message.back());
    }
    if (!take(message, address + 2)) return false;
    keep(&Seen::request, message);
    const std::string& reply = script_.connect_reply;
    return answer(reply) && reply.size() >= 2 && reply[1] == '\x00';
  };
  // A relay_port of 0 ends the connection right after the handshake, even when the request was
  // granted.
  if (handshake() && script_.relay_port != 0) {
    Peer peer{fd, nullptr};
    relay(peer, script_.relay_port);
  }
  shutdown(fd, SHUT_RDWR);
}

// One HTTP/2 connection of Http2Server: an nghttp2 server session over a TLS socket.
struct Http2Server::Connection {
  Http2Server& server;
  SSL* ssl;
  nghttp2_session* session = nullptr;
  int answered = 0;
  // What to send once `due` has passed.
  Then then = Then::Nothing;
  std::chrono::steady_clock::time_point due;
  // Set once this side has ended its stream; from then on input is read and thrown away.
  bool closing = false;

  // nghttp2 calls this from nghttp2_session_mem_recv, on the connection's own thread. It only
  // queues the answer; flush() sends it on the next turn of the loop in serve().
  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Connection*>(user);
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      ++self->server.ping_acks_;
    }
    // A request is complete at the frame that carries END_STREAM: its HEADERS if it has no body,
    // otherwise its last DATA.
    bool request_done = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!request_done) return 0;
    int index = self->server.requests_++;
    nghttp2_nv status{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                      reinterpret_cast<uint8_t*>(const_cast<char*>("200")), 7, 3,
                      NGHTTP2_NV_FLAG_NONE};
    nghttp2_data_provider provider{};
    provider.source.ptr = self;
    // Runs later, from flush(), so it reaches the body through the Connection, which outlives the
    // session.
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
    // The delay lets the answer leave before the scripted action. A later request on the
    // connection replaces an action still waiting.
    self->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    return 0;
  }

  // Sends everything nghttp2 has queued; false once the client is gone.
  bool flush() {
    while (true) {
      const uint8_t* data = nullptr;
      // The returned bytes belong to nghttp2 and are valid only until the next call, so they are
      // written at once.
      ssize_t length = nghttp2_session_mem_send(session, &data);
      if (length < 0) return false;
      if (length == 0) return true;
      if (SSL_write(ssl, data, static_cast<int>(length)) <= 0) return false;
    }
  }
};

// The server speaks only HTTP/2, so the ALPN callback accepts "h2" and nothing else. The acceptor
// is ready when the constructor returns.
Http2Server::Http2Server(std::shared_ptr<SSL_CTX> tls, std::string body, Script script)
    : tls_(std::move(tls)),
      body_(std::move(body)),
      script_(std::move(script)),
      acceptor_([this](int fd) { serve(fd); }) {
  if (!tls_) return;
  SSL_CTX_set_alpn_select_cb(
      tls_.get(),
      [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
         unsigned int in_length, void*) {
        for (unsigned int i = 0; i < in_length; i += 1u + in[i]) {
          if (in[i] == 2 && i + 3 <= in_length && std::memcmp(in + i + 1, "h2", 2) == 0) {
            *out = in + i + 1;
            *out_length = 2;
            return SSL_TLSEXT_ERR_OK;
          }
        }
        // Unlike ScriptedServer, a client whose offer lacks "h2" fails the handshake.
        return SSL_TLSEXT_ERR_ALERT_FATAL;
      },
      nullptr);
}

std::string Http2Server::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port()) + std::string(path);
}

// One loop drives the session: send what is queued, carry out a scripted action that is due, then
// wait briefly for input and feed it to nghttp2.
void Http2Server::serve(int fd) {
  ++connections_;
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // SSL_write can raise SIGPIPE when the client has gone, so the signal is blocked, in this thread
  // only.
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
  // The session keeps its own copy of the callbacks.
  nghttp2_session_callbacks_del(callbacks);
  // HTTP/2 requires SETTINGS as the server's first frame, so it is queued before the first
  // flush().
  nghttp2_submit_settings(connection.session, NGHTTP2_FLAG_NONE, nullptr, 0);
  char buffer[16384];
  while (!acceptor_.stopping() && connection.flush()) {
    if (connection.then != Then::Nothing && std::chrono::steady_clock::now() >= connection.due) {
      // Cleared before it is carried out, so an action runs once.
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
          // Nine bytes make a bare HTTP/2 frame header, and the length is given because most of
          // them are NUL. A block of 1024 such frames is 9216 bytes.
          std::string one("\0\0\0\xFA\0\0\0\0\0", 9);
          std::string many;
          for (int i = 0; i < 1024; ++i) many += one;
          return many;
        }();
        // Goes on until the client closes or the server is being stopped; nothing else ends it.
        while (!acceptor_.stopping() &&
               SSL_write(ssl.get(), frames.data(), static_cast<int>(frames.size())) > 0) {
        }
        break;
      }
      if (then == Then::Close) {
        SSL_shutdown(ssl.get());
        // Only the sending side is closed. Reading continues until the client ends too, since
        // closing with unread input could send a reset.
        shutdown(fd, SHUT_WR);
        connection.closing = true;
      }
      continue;
    }
    pollfd poller{fd, POLLIN, 0};
    // Bytes already decrypted are read without polling. Otherwise the 5 ms limit brings the loop
    // back to check `due` and the stopping flag while the client is silent.
    if (SSL_pending(ssl.get()) == 0 && poll(&poller, 1, 5) <= 0) continue;
    int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    // Input is not passed to nghttp2 any more, because it could queue replies that can no longer
    // be sent.
    if (connection.closing) continue;
    if (nghttp2_session_mem_recv(connection.session, reinterpret_cast<uint8_t*>(buffer),
                                 static_cast<size_t>(got)) < 0) {
      break;
    }
  }
  // Deleted while the Connection and the SSL object it points to still exist.
  nghttp2_session_del(connection.session);
  ERR_clear_error();
  shutdown(fd, SHUT_RDWR);
}

namespace {

// ok() reflects only the exit codes of openssl. Loading each pair also shows that the files parse
// and that key and certificate belong together.
TEST(TestSupport, PkiMakesEveryCertificate) {
  Pki pki;
  ASSERT_TRUE(pki.ok());
  for (const auto& [cert, key] : std::vector<std::pair<std::string, std::string>>{
           {pki.server_cert(), pki.server_key()},
           {pki.expired_cert(), pki.expired_key()},
           {pki.wrong_host_cert(), pki.wrong_host_key()},
           {pki.self_signed_cert(), pki.self_signed_key()}}) {
    SCOPED_TRACE(cert);
    EXPECT_NE(server_tls(cert, key), nullptr);
  }
}

TEST(TestSupport, ScriptedServerRecordsRequestsPerConnection) {
  ScriptedServer server(
      [](const Received&, int index) { return reply(200, std::to_string(index)); });
  std::string answer;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Both requests go out in one send, so the second has to be served from the bytes left over by
  // the first.
  std::string two =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
  char buffer[1024];
  // The bodies are the indexes 0 and 1, so a blank line followed by 1 marks the second answer. One
  // recv may bring either part of an answer or both answers.
  for (int i = 0; i < 100 && answer.find("\r\n\r\n1") == std::string::npos; ++i) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Joins the serving threads, so the records are final before they are examined.
  server.stop();
  auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].request_line(), "GET /a HTTP/1.1");
  EXPECT_EQ(received[1].body, "abc");
  EXPECT_EQ(received[1].connection, 0);
  // Asked for in capitals although sent as "Host", to show that case does not matter.
  EXPECT_EQ(received[0].field("HOST"), "x");
}

}  // namespace
}  // namespace tovra::http::testing
