// The secrets a run holds (the administrator token, proxy credentials) and their masking in
// every text that came from outside the program.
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
  // nonsense without protecting anything worth the name. A piece of a secret this long is
  // masked as the whole secret is.
  static constexpr size_t kMinimumLength = 8;

  // Adds `secret`; one shorter than kMinimumLength, or already held, is ignored.
  void add(std::string_view secret);

  // `text` with every run of kMinimumLength bytes or more that is a piece of a secret shown as
  // "***", widened to whole UTF-8 characters; runs that overlap or touch become one "***". A
  // server that quotes part of the token back gives away that part otherwise.
  std::string mask(std::string_view text) const;

  bool empty() const { return secrets_.empty(); }

 private:
  std::vector<std::string> secrets_;
};

// A URL text with the password of its user information shown as "***": after "scheme://" (any
// slashes, either way), or from the start when no slash follows a scheme, since
// "admin:password@host:3000" is read with "admin" as a scheme and the password in its path. A
// text without "@" in its authority is returned as it is.
std::string hide_url_password(std::string_view url);

}  // namespace tovra
