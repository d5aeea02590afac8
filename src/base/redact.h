// The secrets a run holds (the administrator token, proxy credentials) and their masking in
// every text the program shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// A list that each holder of a credential adds its own to; what is shown passes through mask().
class Secrets {
 public:
  // Shorter texts are left alone: hiding a one-letter token would turn every message into
  // nonsense without protecting anything worth the name.
  static constexpr size_t kMinimumLength = 8;

  // Adds `secret`; one shorter than kMinimumLength, or already held, is ignored.
  void add(std::string_view secret);

  // `text` with every occurrence of a secret shown as "***"; occurrences that overlap or touch
  // become one "***".
  std::string mask(std::string_view text) const;

  bool empty() const { return secrets_.empty(); }

 private:
  std::vector<std::string> secrets_;
};

}  // namespace tovra
