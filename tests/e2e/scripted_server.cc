// The scripted server: one thread, one connection at a time, every wait bounded.
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace tovra::testing {

namespace {

using Clock = std::chrono::steady_clock;
// No test exchange takes anywhere near this long; it only keeps a broken case from hanging.
constexpr auto kConnectionLimit = std::chrono::seconds(10);

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int bind_loopback(bool listening, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Reads more bytes into `buffer`; false at the end of the stream, on an error or past `deadline`.
bool read_more(int fd, std::string& buffer, Clock::time_point deadline,
               const std::atomic<bool>& stopping) {
  while (!stopping) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char chunk[16384];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }
  return false;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// Removes chunked framing from `data` starting at `at`; false while incomplete.
bool dechunk(const std::string& data, size_t at, std::string& body) {
  body.clear();
  while (true) {
    size_t line_end = data.find("\r\n", at);
    if (line_end == std::string::npos) return false;
    size_t size = std::strtoul(data.substr(at, line_end - at).c_str(), nullptr, 16);
    at = line_end + 2;
    if (size == 0) return data.find("\r\n", at) != std::string::npos;
    if (data.size() < at + size + 2) return false;
    body.append(data, at, size);
    at += size + 2;
  }
}

}  // namespace

Reply http_reply(int status, std::string_view reason, std::string_view body,
                 std::string_view content_type, std::string_view extra_headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!content_type.empty()) bytes += "Content-Type: " + std::string(content_type) + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += extra_headers;
  bytes += "Connection: close\r\n\r\n";
  bytes += body;
  return {bytes};
}

Reply json_reply(std::string_view body, int status) {
  return http_reply(status, status == 200 ? "OK" : "Status", body);
}

Reply error_reply(int status, std::string_view message) {
  return http_reply(status, "Error", "{\"error\":{\"message\":\"" + std::string(message) + "\"}}");
}

Reply no_content_reply() { return {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}; }

Reply truncated_reply(std::string_view body, size_t announced) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(announced) + "\r\nConnection: close\r\n\r\n" + std::string(body)};
}

Reply closed_reply() { return {"", false}; }

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const std::string& line : header_lines) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && equal_ignoring_case(line.substr(0, colon), name)) {
      values.emplace_back(trim(std::string_view(line).substr(colon + 1)));
    }
  }
  return values;
}

ScriptedServer::ScriptedServer(Reply reply) : reply_(std::move(reply)) {
  listen_fd_ = bind_loopback(true, port_);
  if (listen_fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string ScriptedServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::serve() {
  while (!stopping_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) continue;
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    ::close(connection);
  }
}

void ScriptedServer::handle(int connection) {
  auto deadline = Clock::now() + kConnectionLimit;
  std::string data;
  RecordedRequest request;
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(connection, data, deadline, stopping_)) return;  // nothing usable arrived
  }
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  request.request_line = std::string(head.substr(0, line_end));
  size_t length = 0;
  bool chunked = false;
  while (line_end != std::string_view::npos) {
    size_t next = head.find("\r\n", line_end + 2);
    std::string_view line =
        head.substr(line_end + 2,
                    next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
    request.header_lines.emplace_back(line);
    line_end = next;
  }
  for (const std::string& value : request.header_values("content-length")) {
    length = std::strtoul(value.c_str(), nullptr, 10);
  }
  for (const std::string& value : request.header_values("transfer-encoding")) {
    chunked = chunked || equal_ignoring_case(value, "chunked");
  }
  size_t body_start = head_end + 4;
  bool complete = true;
  if (chunked) {
    while (!dechunk(data, body_start, request.body)) {
      if (!read_more(connection, data, deadline, stopping_)) {
        complete = false;
        break;
      }
    }
  } else {
    while (data.size() < body_start + length) {
      if (!read_more(connection, data, deadline, stopping_)) {
        complete = false;
        break;
      }
    }
    request.body = data.substr(body_start, length);
  }
  request.complete = complete;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (reply_.send) write_all(connection, reply_.bytes);
  // Stop writing, then wait for the client to hang up: closing with unread bytes would reset
  // the connection and could destroy the reply before the client has read it.
  ::shutdown(connection, SHUT_WR);
  std::string rest;
  while (read_more(connection, rest, deadline, stopping_)) rest.clear();
}

RefusingPort::RefusingPort() { fd_ = bind_loopback(false, port_); }
RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}
std::string RefusingPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace tovra::testing
