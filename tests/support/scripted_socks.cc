// The scripted SOCKS server: each message read whole, byte by byte where its length is not known.
#include "support/scripted_socks.h"

#include <sys/socket.h>

#include <cerrno>

#include "support/scripted_server.h"

namespace tovra::testing {

std::string ScriptedSocks::socks5_granted() {
  return std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10);
}

std::string ScriptedSocks::socks4_granted() {
  // SOCKS4 puts the port before the address, and its reply begins with a NUL: without the length
  // the string would be empty.
  return std::string("\x00\x5A\x04\x38\x7F\x00\x00\x01", 8);
}

ScriptedSocks::ScriptedSocks(Script script)
    : script_(std::move(script)), acceptor_([this](int fd, int) { serve(fd); }) {}

std::vector<ScriptedSocks::Seen> ScriptedSocks::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void ScriptedSocks::serve(int fd) {
  size_t index;
  {
    // The slot exists before the first byte is read, so a client that sends nothing still shows in
    // seen(). An index is kept, not a reference, because another connection's emplace_back may
    // move the elements.
    std::lock_guard lock(mutex_);
    index = seen_.size();
    seen_.emplace_back();
  }
  // Appends exactly `size` bytes from the client to `into`; false at its end.
  auto take = [fd](std::string& into, size_t size) {
    while (size > 0) {
      char buffer[512];
      // Asks for no more than the message still needs: bytes after it stay in the socket for
      // relay().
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
    return !bytes.empty() &&
           send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  auto keep = [this, index](std::string Seen::*field, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    seen_[index].*field = bytes;
  };

  // Whether the script's reply granted the request.
  auto handshake = [&]() {
    std::string message;
    if (!take(message, 1)) return false;
    if (message[0] == '\x04') {
      if (!take(message, 7) || !take_string(message)) return false;
      // SOCKS4a: an address 0.0.0.x with x not 0 says that a host name follows the user id, itself
      // ended by a NUL.
      bool by_name =
          message[4] == '\0' && message[5] == '\0' && message[6] == '\0' && message[7] != '\0';
      if (by_name && !take_string(message)) return false;
      keep(&Seen::request, message);
      const std::string& reply = script_.connect_reply;
      return answer(reply) && reply.size() >= 2 && reply[1] == '\x5A';
    }
    if (message[0] != '\x05') return false;
    // The second byte counts the methods that follow. The cast matters where char is signed: 0x80
    // would turn into a huge size_t.
    if (!take(message, 1) || !take(message, static_cast<unsigned char>(message[1]))) {
      return false;
    }
    keep(&Seen::greeting, message);
    const std::string& choice = script_.method_reply;
    if (!answer(choice) || choice.size() < 2 || (choice[1] != '\x00' && choice[1] != '\x02')) {
      return false;
    }
    if (choice[1] == '\x02') {
      message.clear();
      // Length and user name, then length and password; back() is the length byte just read, even
      // when the name is empty.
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
    size_t address = message[3] == '\x01' ? 4 : message[3] == '\x04' ? 16 : 0;
    if (message[3] == '\x03') {
      if (!take(message, 1)) return false;
      address = static_cast<unsigned char>(message.back());
    }
    // Two more bytes for the port: a name of 11 bytes makes this take 13.
    if (!take(message, address + 2)) return false;
    keep(&Seen::request, message);
    const std::string& reply = script_.connect_reply;
    return answer(reply) && reply.size() >= 2 && reply[1] == '\x00';
  };
  if (handshake() && script_.relay_port != 0) relay(fd, nullptr, script_.relay_port);
  shutdown(fd, SHUT_RDWR);
}

}  // namespace tovra::testing
