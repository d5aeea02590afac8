// The one error type of the commands, and the texts the entry prints for it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "http/client.h"
#include "json/decode.h"

namespace tovra::client {

// The HTTP client failed: connection, TLS, protocol, redirects, body, or a rejected URL/header.
struct Network {
  http::Error cause;
};
// An error status whose body is not JSON; `body` is already shortened.
struct Unreadable {
  uint16_t status;
  std::string body;
};
// A success status whose body is not JSON.
struct Undecodable {
  uint16_t status;
  json::DecodeError cause;
};
// An error answer of the server, or a check a command made itself (status 0).
struct Api {
  uint16_t status;
  std::string message;
};

using ClientError = std::variant<Network, Unreadable, Undecodable, Api>;

// What follows "Erreur : ".
std::string error_text(const ClientError& error);
// The lines that follow as "  causé par : …", outermost first; empty for Unreadable and Api.
std::vector<std::string> error_causes(const ClientError& error);

}  // namespace tovra::client
