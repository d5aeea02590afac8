// "Did you mean" candidates: names whose Jaro similarity to a typed text exceeds 0.7.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace tovra::cli {

// The Jaro similarity of two texts, compared character by character (Unicode scalar values;
// an invalid byte counts as one character of its own): 1 for equal texts, 0 when nothing matches.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidates similar to `typed` (similarity strictly above 0.7), by increasing similarity,
// candidates of equal similarity keeping their order. The most similar one is the last.
std::vector<std::string_view> similar_names(std::string_view typed,
                                            std::span<const std::string_view> candidates);

}  // namespace tovra::cli
