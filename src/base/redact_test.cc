// Masking: every occurrence of every secret, whole, wherever the secrets meet in the text.
#include "base/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra {
namespace {

TEST(Secrets, MaskEveryOccurrenceWhole) {
  struct Case {
    std::string label;
    std::vector<std::string> secrets;
    std::string text;
    std::string masked;
  };
  // The overlap rows pin down how ranges merge. In "0123456789abcd" the secrets cover bytes [1, 9)
  // and [5, 13), which join into [1, 13) and leave "0" and "d". In "xabababababy" the one secret
  // matches at 1 and at 3; a search resuming after the first match's end would miss the second and
  // leave "ab" showing.
  const Case cases[] = {
      {"nothing held", {}, "Bearer tok-12345678", "Bearer tok-12345678"},
      {"one occurrence", {"tok-12345678"}, "Bearer tok-12345678\n", "Bearer ***\n"},
      {"several", {"tok-12345678"}, "tok-12345678 a tok-12345678", "*** a ***"},
      {"side by side, one mask", {"tok-12345678"}, "tok-12345678tok-12345678.", "***."},
      {"overlapping occurrences of one", {"abababab"}, "xabababababy", "x***y"},
      {"one secret inside another",
       {"pr0xy-secret", "operator:pr0xy-secret-long"},
       "operator:pr0xy-secret-long and pr0xy-secret",
       "*** and ***"},
      {"two secrets overlapping", {"12345678", "56789abc"}, "0123456789abcd", "0***d"},
      {"shorter than 8 bytes: left alone", {"r", "1234567"}, "error 1234567", "error 1234567"},
      {"a repeat adds nothing", {"tok-12345678", "tok-12345678"}, "tok-12345678", "***"},
      {"a near miss is no secret",
       {"tok-12345678"},
       "tok-1234567 TOK-12345678",
       "tok-1234567 TOK-12345678"},
      {"empty text", {"tok-12345678"}, "", ""},
      {"non-ASCII around", {"clé-secrète-42"}, "«clé-secrète-42»", "«***»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh list for each row, since secrets held from an earlier row would also be masked in
    // later texts.
    Secrets secrets;
    // Going through add() puts its length and duplicate checks under test too: "1234567" is one
    // byte too short to be kept.
    for (const std::string& secret : c.secrets) secrets.add(secret);
    EXPECT_EQ(secrets.mask(c.text), c.masked);
  }
}

}  // namespace
}  // namespace tovra
