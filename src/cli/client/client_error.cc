// The texts of ClientError, as the entry prints them after "Erreur : " and "  causé par : ".
#include "cli/client/client_error.h"

#include <string>
#include <type_traits>

namespace tovra::client {

// The visitor is compiled once for each alternative. The last branch takes what the others leave,
// which is Api; a new alternative lands there too and fails to compile unless it has `status` and
// `message`.
std::string error_text(const ClientError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Network>) {
          return "erreur réseau";
        } else if constexpr (std::is_same_v<E, Unreadable>) {
          return "HTTP " + std::to_string(e.status) + " (réponse non exploitable) : " + e.body;
        } else if constexpr (std::is_same_v<E, Undecodable>) {
          return "échec de lecture de la réponse (HTTP " + std::to_string(e.status) + ")";
        } else {
          return "API " + std::to_string(e.status) + " : " + e.message;
        }
      },
      error);
}

std::vector<std::string> error_causes(const ClientError& error) {
  std::vector<std::string> causes;
  if (const auto* network = std::get_if<Network>(&error)) {
    causes.reserve(1 + network->cause.causes.size());
    causes.push_back(network->cause.text);
    causes.insert(causes.end(), network->cause.causes.begin(), network->cause.causes.end());
  } else if (const auto* undecodable = std::get_if<Undecodable>(&error)) {
    causes.push_back(undecodable->cause.text());
  }
  return causes;
}

}  // namespace tovra::client
