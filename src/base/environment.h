// The process environment as an immutable lookup table, so that every consumer can be tested.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

// Variables are held as raw bytes: a value need not be valid UTF-8.
class Environment {
 public:
  Environment() = default;
  // Reads a NULL-terminated "NAME=VALUE" array such as the third argument of main.
  static Environment from_envp(const char* const* envp);
  // Builds one from explicit pairs (tests).
  static Environment from_pairs(std::vector<std::pair<std::string, std::string>> pairs);

  // The value of a set variable (possibly empty), or nothing when unset.
  std::optional<std::string_view> get(std::string_view name) const;
  bool is_set(std::string_view name) const { return get(name).has_value(); }
  // Set and not empty.
  bool is_set_non_empty(std::string_view name) const {
    auto value = get(name);
    return value && !value->empty();
  }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

}  // namespace tovra
