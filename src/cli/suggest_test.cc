// Jaro similarity and the order in which similar names are proposed.
#include "cli/suggest.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::cli {
namespace {

TEST(JaroSimilarity, KnownValues) {
  struct Case {
    std::string_view a, b;
    double expected;
  };
  Case cases[] = {
      {"", "", 1.0},
      {"", "a", 0.0},
      {"abc", "", 0.0},
      {"same", "same", 1.0},
      {"MARTHA", "MARHTA", 0.944444},
      {"DIXON", "DICKSONX", 0.766667},
      {"JELLYFISH", "SMELLYFISH", 0.896296},
      {"jsno", "json", 0.916667},
      {"user", "users", 0.933333},
      {"JSON", "json", 0.0},  // case-sensitive
      {"list", "tools", 0.0},
      // One character each: the window is zero, only the same position matches.
      {"a", "a", 1.0},
      {"ab", "ba", 0.0},
      // Characters, not bytes: "é" is one character in both.
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9s", 0.916667},  // bytes would give 0.944
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_NEAR(jaro_similarity(c.a, c.b), c.expected, 1e-6);
    EXPECT_NEAR(jaro_similarity(c.b, c.a), c.expected, 1e-6);
  }
}

TEST(SimilarNames, IncreasingSimilarityTiesKeepCandidateOrder) {
  constexpr std::string_view cache[] = {"purge-semantic", "purge-semantic-one", "purge-search",
                                        "purge-search-one", "help"};
  EXPECT_EQ(similar_names("purge", cache),
            (std::vector<std::string_view>{"purge-semantic-one", "purge-search-one",
                                           "purge-semantic", "purge-search"}));
  // "abcx" and "abcy" are equally similar to "abcz": both kept, in candidate order, so the
  // last of them is the one a single-name tip proposes.
  constexpr std::string_view ties[] = {"abcy", "zzzz", "abcx"};
  EXPECT_EQ(similar_names("abcz", ties), (std::vector<std::string_view>{"abcy", "abcx"}));
  constexpr std::string_view none[] = {"table", "json"};
  EXPECT_TRUE(similar_names("JSON", none).empty());
}

TEST(SimilarNames, ThresholdIsStrictlyAboveSevenTenths) {
  // "abc" / "abd": (2/3 + 2/3 + 1) / 3 = 0.777...; "ab" / "ac": (1/2 + 1/2 + 1) / 3 = 0.666...
  constexpr std::string_view candidates[] = {"abd", "ac"};
  EXPECT_EQ(similar_names("abc", candidates), (std::vector<std::string_view>{"abd"}));
  EXPECT_TRUE(similar_names("ab", std::span(candidates).subspan(1)).empty());
}

}  // namespace
}  // namespace tovra::cli
