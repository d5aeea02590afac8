// Masking of secrets: every piece found in the whole text, then replaced at once, so that no
// secret is left in pieces by another one's mask or by a later cut of the text.
#include "base/redact.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tovra {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void Secrets::add(std::string_view secret) {
  if (secret.size() < kMinimumLength) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.emplace_back(secret);
}

std::string Secrets::mask(std::string_view text) const {
  if (secrets_.empty() || text.size() < kMinimumLength) return std::string(text);
  // Every run of kMinimumLength bytes or more that is a piece of a secret is covered by the
  // pieces of exactly kMinimumLength bytes that it holds.
  std::unordered_set<std::string_view> pieces;
  for (const std::string& secret : secrets_) {
    for (size_t at = 0; at + kMinimumLength <= secret.size(); ++at) {
      pieces.insert(std::string_view(secret).substr(at, kMinimumLength));
    }
  }
  std::string masked;
  masked.reserve(text.size());
  size_t copied = 0;
  for (size_t at = 0; at + kMinimumLength <= text.size();) {
    if (!pieces.contains(text.substr(at, kMinimumLength))) {
      ++at;
      continue;
    }
    size_t start = at, end = at + kMinimumLength;
    for (at = start + 1; at + kMinimumLength <= text.size() && at <= end; ++at) {
      if (pieces.contains(text.substr(at, kMinimumLength))) end = at + kMinimumLength;
    }
    while (start > copied && is_continuation(text[start])) --start;
    while (end < text.size() && is_continuation(text[end])) ++end;
    masked.append(text.substr(copied, start - copied));
    masked.append("***");
    copied = end;
    at = std::max(at, end);
  }
  masked.append(text.substr(copied));
  return masked;
}

std::string hide_url_password(std::string_view url) {
  size_t start = 0;
  size_t colon = url.find(':');
  if (colon != std::string_view::npos) {
    size_t slashes = colon + 1;
    while (slashes < url.size() && (url[slashes] == '/' || url[slashes] == '\\')) ++slashes;
    if (slashes > colon + 1) start = slashes;
  }
  size_t authority_end = url.find_first_of("/\\?#", start);
  std::string_view authority = url.substr(start, authority_end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t password = authority.substr(0, at).find(':');
  if (password == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, start + password + 1));
  shown += "***";
  shown += url.substr(start + at);
  return shown;
}

}  // namespace tovra
