// Jaro similarity and the ordering of similar names.
#include "cli/suggest.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tovra::cli {

namespace {

// Splits UTF-8 into code points; a byte that does not start a well-formed sequence becomes one
// unit of its own, outside the Unicode range so that it equals only the same byte.
std::vector<uint32_t> characters(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p;
    // Continuation bytes (80 to BF) and the bytes C0, C1 and F5 to FF cannot start a sequence;
    // they get length 0 and are treated as invalid.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // The length check comes first so that a sequence cut off by the end of the text is not read
    // past it.
    bool well_formed = length > 0 && static_cast<size_t>(end - p) >= length;
    for (size_t i = 1; well_formed && i < length; ++i) well_formed = (p[i] & 0xC0) == 0x80;
    if (!well_formed) {
      // 0x110000 is one above the last code point, so byte FF becomes 0x1100FF and cannot equal a
      // decoded character.
      out.push_back(0x110000u + lead);
      ++p;
      continue;
    }
    // The shift leaves the payload bits of the lead byte: for length 2 the mask is 0x1F. C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3F);
    out.push_back(code);
    p += length;
  }
  return out;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  std::vector<uint32_t> a = characters(a_text);
  std::vector<uint32_t> b = characters(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  size_t window = std::max(a.size(), b.size()) / 2;
  // The guard keeps the unsigned value from wrapping when the longer text has one character. Six
  // characters give a window of 2.
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t low = i > window ? i - window : 0;
    size_t high = std::min(b.size(), i + window + 1);
    for (size_t j = low; j < high; ++j) {
      // A character of b is used once at most, and the first free one in the window is taken.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  // Half the number of matched characters that appear in a different order in the two texts.
  size_t out_of_order = 0;
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  double m = static_cast<double>(matches);
  // MARTHA and MARHTA match in all six characters with T and H swapped: two out of order, one
  // transposition, (1 + 1 + 5/6) / 3 = 0.944.
  double transpositions = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - transpositions) / m) /
         3.0;
}

std::vector<std::string_view> similar_names(std::string_view typed,
                                            std::span<const std::string_view> candidates) {
  std::vector<std::pair<double, std::string_view>> similar;
  for (std::string_view candidate : candidates) {
    double similarity = jaro_similarity(typed, candidate);
    if (similarity > 0.7) similar.emplace_back(similarity, candidate);
  }
  std::stable_sort(similar.begin(), similar.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string_view> names;
  names.reserve(similar.size());
  // The returned views refer to the candidates' own text, which has to outlive them.
  for (const auto& entry : similar) names.push_back(entry.second);
  return names;
}

}  // namespace tovra::cli
