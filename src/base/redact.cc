// Masking of secrets: every occurrence found in the whole text, then replaced at once, so that
// no secret is left in pieces by another one's mask or by a later cut of the text.
#include "base/redact.h"

#include <algorithm>
#include <utility>

namespace tovra {

void Secrets::add(std::string_view secret) {
  if (secret.size() < kMinimumLength) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.emplace_back(secret);
}

std::string Secrets::mask(std::string_view text) const {
  // The byte ranges that hold a secret, every occurrence of each (overlapping ones included).
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const std::string& secret : secrets_) {
    for (size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + 1)) {
      ranges.emplace_back(at, at + secret.size());
    }
  }
  if (ranges.empty()) return std::string(text);
  std::sort(ranges.begin(), ranges.end());
  std::string masked;
  masked.reserve(text.size());
  size_t copied = 0;
  for (size_t i = 0; i < ranges.size();) {
    size_t start = ranges[i].first, end = ranges[i].second;
    for (++i; i < ranges.size() && ranges[i].first <= end; ++i) {
      end = std::max(end, ranges[i].second);
    }
    masked.append(text.substr(copied, start - copied));
    masked.append("***");
    copied = end;
  }
  masked.append(text.substr(copied));
  return masked;
}

}  // namespace tovra
