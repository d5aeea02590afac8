// Masking of secrets: every piece found in the whole text, then replaced at once, so that no
// secret is left in pieces by another one's mask or by a later cut of the text.
#include "base/redact.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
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
  // pieces of exactly kMinimumLength bytes that it holds, each read as one 64-bit word. A bit
  // per bucket of words rules out almost every place of the text at once: an excerpt of a
  // large error page is masked at the pace of a copy.
  static_assert(kMinimumLength == sizeof(uint64_t));
  auto word_at = [](const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  auto bucket = [](uint64_t word) { return (word * 0x9E3779B97F4A7C15u) >> 48; };
  std::vector<uint64_t> pieces;
  std::bitset<size_t{1} << 16> buckets;
  for (const std::string& secret : secrets_) {
    for (size_t at = 0; at + kMinimumLength <= secret.size(); ++at) {
      pieces.push_back(word_at(secret.data() + at));
      buckets.set(bucket(pieces.back()));
    }
  }
  std::sort(pieces.begin(), pieces.end());
  auto piece_at = [&](size_t at) {
    uint64_t word = word_at(text.data() + at);
    return buckets.test(bucket(word)) && std::binary_search(pieces.begin(), pieces.end(), word);
  };
  std::string masked;
  masked.reserve(text.size());
  size_t copied = 0;
  for (size_t at = 0; at + kMinimumLength <= text.size();) {
    if (!piece_at(at)) {
      ++at;
      continue;
    }
    size_t start = at, end = at + kMinimumLength;
    for (at = start + 1; at + kMinimumLength <= text.size() && at <= end; ++at) {
      if (piece_at(at)) end = at + kMinimumLength;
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
