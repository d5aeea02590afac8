/*
 * Copies an envp array, or takes ready-made pairs, into a vector kept in its original order, which
 * get() scans from the front.
 */
#include "base/environment.h"

#include <cstring>

namespace tovra {

Environment Environment::from_envp(const char* const* envp) {
  Environment environment;
  for (; envp != nullptr && *envp != nullptr; ++envp) {
    std::string_view entry(*envp);
    size_t equals = entry.find('=');
    // An entry without "=" is skipped; the cut is at the first "=", so "A=b=c" gives "A" and
    // "b=c".
    if (equals == std::string_view::npos) continue;
    environment.variables_.emplace_back(std::string(entry.substr(0, equals)),
                                        std::string(entry.substr(equals + 1)));
  }
  return environment;
}

Environment Environment::from_pairs(std::vector<std::pair<std::string, std::string>> pairs) {
  Environment environment;
  environment.variables_ = std::move(pairs);
  return environment;
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  // The C library's getenv takes the first entry of a repeated name; so do we.
  for (const auto& [key, value] : variables_) {
    // The view points into this table's own string, so it must not outlive the Environment.
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace tovra
