// A SOCKS server on loopback (SOCKS5 and SOCKS4, told by the client's first byte) that plays a
// script: it keeps each message the client sends, answers it with the script's bytes, and once
// its reply grants the request, relays the connection to 127.0.0.1 at `relay_port` whatever the
// client asked for. An empty reply, or one that refuses, closes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace tovra::testing {

class ScriptedSocks {
 public:
  struct Script {
    std::string method_reply = std::string("\x05\x00", 2);  // to the SOCKS5 greeting
    std::string auth_reply = std::string("\x01\x00", 2);    // to user name and password
    std::string connect_reply;                              // to the CONNECT request
    uint16_t relay_port = 0;
  };
  // What the client sent on one connection: each message whole, "" for those it never sent.
  struct Seen {
    std::string greeting;  // SOCKS5 only
    std::string auth;
    std::string request;
  };
  explicit ScriptedSocks(Script script);
  uint16_t port() const { return acceptor_.port(); }
  std::vector<Seen> seen() const;

  // Replies that grant a request, with the bound address the proxy reports.
  static std::string socks5_granted();
  static std::string socks4_granted();

 private:
  void serve(int fd);

  Script script_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  LoopbackAcceptor acceptor_;  // last: its threads end before the rest goes
};

}  // namespace tovra::testing
