// Masking: every piece of 8 bytes or more of every secret, wherever the secrets meet in the text;
// and the password of a URL text.
#include "base/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra {
namespace {

TEST(Secrets, MaskEveryPiece) {
  struct Case {
    std::string label;
    std::vector<std::string> secrets;
    std::string text;
    std::string masked;
  };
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
       "tok-123 TOK-1234 x2345678",
       "tok-123 TOK-1234 x2345678"},
      {"a piece at the start",
       {"tk-Rb7Qw2Zx9Lm4Nd8Pv"},
       "jeton : tk-Rb7Qw2Zx9Lm4N…",
       "jeton : ***…"},
      {"a piece inside", {"tk-Rb7Qw2Zx9Lm4Nd8Pv"}, "(Qw2Zx9Lm4Nd)", "(***)"},
      {"a piece of exactly 8 bytes",
       {"tk-Rb7Qw2Zx9Lm4Nd8Pv"},
       "a Nd8Pv tk-Rb7Qw b",
       "a Nd8Pv *** b"},
      {"7 bytes of it are not", {"tk-Rb7Qw2Zx9Lm4Nd8Pv"}, "tk-Rb7Q w2Zx9Lm", "tk-Rb7Q w2Zx9Lm"},
      {"two pieces touching", {"abcdefghijklmnop"}, "abcdefghijklmnop-ijklmnopabcdefgh", "***-***"},
      {"a piece ending inside a character", {"clé-secrète-42"}, "clé-secré", "***"},
      {"empty text", {"tok-12345678"}, "", ""},
      {"non-ASCII around", {"clé-secrète-42"}, "«clé-secrète-42»", "«***»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Secrets secrets;
    for (const std::string& secret : c.secrets) secrets.add(secret);
    EXPECT_EQ(secrets.mask(c.text), c.masked);
  }
}

TEST(HideUrlPassword, Table) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://admin:S3cretPassw0rd@proxy.example", "https://admin:***@proxy.example"},
      {"http://:pw@h:1/p?q", "http://:***@h:1/p?q"},
      {"admin:S3cretPassw0rd@proxy.example:3000", "admin:***@proxy.example:3000"},
      {"https:\\\\u:p@h", "https:\\\\u:***@h"},
      {"http://a:b@c@h/x@y", "http://a:***@h/x@y"},
      {"http://user@h", "http://user@h"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hide_url_password(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace tovra
