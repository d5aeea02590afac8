// The admin client's pure parts (URLs, encoding, excerpts, answer decoding) and its refusal to
// send a token that cannot form a header value.
#include "cli/client/admin_client.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/write.h"
#include "support/loopback.h"

namespace tovra::client {
namespace {

TEST(EncodeComponent, KeepsUnreservedAndEncodesEveryOtherByteInUpperCaseHex) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  // Encoding works on bytes: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". ".." comes back unchanged
  // because the dot is unreserved, so encoding does not stop an identifier from forming a dot
  // segment; AdminClient has to refuse that. The row with a NUL gives its length, 3, since a view
  // of the bare literal would be empty.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
      {"a/b", "a%2Fb"},
      {"?#&=+%: ", "%3F%23%26%3D%2B%25%3A%20"},
      {"é", "%C3%A9"},
      {"..", ".."},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
      {"\"\\'", "%22%5C%27"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_component(c.text), c.encoded);
  }
}

TEST(AdminUrl, JoinsBasePrefixAndPathWithNothingInsertedOrRemoved) {
  EXPECT_EQ(admin_url("http://h:3000", "/users"), "http://h:3000/tovra/admin/users");
  // Plain concatenation shows here: a base that ends in "/" gives a double slash, and in the next
  // row the spaces around the base stay. Whoever wants a tidy base must supply one.
  EXPECT_EQ(admin_url("http://h:3000/", "/users"), "http://h:3000//tovra/admin/users");
  EXPECT_EQ(admin_url(" http://h ", "/x?a=1"), " http://h /tovra/admin/x?a=1");
  EXPECT_EQ(admin_url("", ""), "/tovra/admin");
}

// Counts pieces, not bytes: repeat("€", 2001) is 2001 characters but 6003 bytes, which lets the
// rows below tell the two measures apart.
std::string repeat(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

TEST(ShortenBody, CutsAfterTwoThousandCharactersNotBytes) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The limit is inclusive and the suffix comes on top of it: 2001 letters give 2000 plus the 11
  // characters of "… (tronqué)". In the row of 5000, 666 × 3 + 2 = 2000 characters stay, so the
  // cut falls inside a "<p>". In the last row the first emoji is character 2000 and keeps its four
  // bytes.
  const Case cases[] = {
      {"empty", "", ""},
      {"exactly 2000 kept", repeat("a", 2000), repeat("a", 2000)},
      {"2001 cut", repeat("a", 2001), repeat("a", 2000) + "… (tronqué)"},
      {"5000 cut", repeat("<p>", 1666) + "xx", repeat("<p>", 666) + "<p" + "… (tronqué)"},
      // 2000 two-byte characters are 4000 bytes and still whole.
      {"2000 multi-byte kept", repeat("é", 2000), repeat("é", 2000)},
      {"2001 multi-byte cut", repeat("€", 2001), repeat("€", 2000) + "… (tronqué)"},
      {"cut never splits a character", repeat("a", 1999) + "😀😀",
       repeat("a", 1999) + "😀" + "… (tronqué)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shorten_body(c.text), c.expected);
  }
}

// What the user reads for an answer: the compact JSON of a success, or the error's text and
// its causes.
struct Outcome {
  std::string value;  // compact JSON on success
  // Empty on success, as `value` is on an error, so comparing both also checks that the answer
  // took one side only.
  std::string error;
  std::vector<std::string> causes;
};

Outcome outcome_of(uint16_t status, std::string_view body) {
  Answer answer = read_answer(status, body);
  if (answer) return {json::compact(answer->root()), "", {}};
  return {"", error_text(answer.error()), error_causes(answer.error())};
}

TEST(ReadAnswer, EveryRowOfTheOutcomeTable) {
  struct Case {
    std::string name;
    uint16_t status;
    std::string body;
    Outcome expected;
  };
  // 6 + 4994 = 5000 characters, well past the excerpt's 2000. The page is plain ASCII, so
  // html.substr(0, 2000) in its row cuts by bytes where the code cuts by characters, with the same
  // result.
  const std::string html = "<html>" + repeat("x", 4994);
  const Case cases[] = {
      {"success object", 200, R"({"b":1,"a":[true,null]})", {R"({"a":[true,null],"b":1})"}},
      {"success at the range's ends", 299, "[]", {"[]"}},
      {"201 created", 201, R"({"id":"u1"})", {R"({"id":"u1"})"}},
      {"trailing newline accepted", 200, "{}\n", {"{}"}},
      {"surrounding whitespace accepted", 200, " \t\r\n42 \r\n", {"42"}},
      {"trailing characters",
       200,
       "{} x",
       {"",
        "échec de lecture de la réponse (HTTP 200)",
        {"trailing characters at line 1 column 4"}}},
      {"empty 204",
       204,
       "",
       {"",
        "échec de lecture de la réponse (HTTP 204)",
        {"EOF while parsing a value at line 1 column 0"}}},
      {"whitespace only",
       200,
       "  \n",
       {"",
        "échec de lecture de la réponse (HTTP 200)",
        {"EOF while parsing a value at line 2 column 0"}}},
      {"html on success",
       200,
       "<html></html>",
       {"", "échec de lecture de la réponse (HTTP 200)", {"expected value at line 1 column 1"}}},
      {"invalid UTF-8 replaced then decoded",
       200,
       "\"a\xff"
       "b\"",
       {"\"a\xEF\xBF\xBD"
        "b\""}},
      {"error with message",
       404,
       R"({"error":{"message":"introuvable","code":7}})",
       {"", "API 404 : introuvable", {}}},
      {"error message kept verbatim",
       500,
       R"({"error":{"message":"a \"b\"\nc"}})",
       {"", "API 500 : a \"b\"\nc", {}}},
      {"error is a string",
       400,
       R"({"error":"introuvable"})",
       {"", "API 400 : erreur inconnue", {}}},
      {"top-level message only",
       400,
       R"({"message":"introuvable"})",
       {"", "API 400 : erreur inconnue", {}}},
      {"message is a number",
       400,
       R"({"error":{"message":3}})",
       {"", "API 400 : erreur inconnue", {}}},
      {"message is null",
       400,
       R"({"error":{"message":null}})",
       {"", "API 400 : erreur inconnue", {}}},
      {"error body is an array",
       400,
       R"([{"error":{"message":"x"}}])",
       {"", "API 400 : erreur inconnue", {}}},
      {"error body is a string", 503, R"("down")", {"", "API 503 : erreur inconnue", {}}},
      {"below the range", 199, "{}", {"", "API 199 : erreur inconnue", {}}},
      {"above the range", 300, "{}", {"", "API 300 : erreur inconnue", {}}},
      {"status zero", 0, "{}", {"", "API 0 : erreur inconnue", {}}},
      {"error with empty body", 502, "", {"", "HTTP 502 (réponse non exploitable) : ", {}}},
      {"error with plain text", 500, "boom", {"", "HTTP 500 (réponse non exploitable) : boom", {}}},
      {"error with long html",
       500,
       html,
       {"", "HTTP 500 (réponse non exploitable) : " + html.substr(0, 2000) + "… (tronqué)", {}}},
      {"error with invalid UTF-8",
       500,
       "bad \xC3(",
       {"", "HTTP 500 (réponse non exploitable) : bad \xEF\xBF\xBD(", {}}},
      {"error with invalid UTF-8 in JSON",
       418,
       "{\"error\":{\"message\":\"\xE2\x82\"}}",
       {"", "API 418 : \xEF\xBF\xBD", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = outcome_of(c.status, c.body);
    EXPECT_EQ(got.value, c.expected.value);
    EXPECT_EQ(got.error, c.expected.error);
    EXPECT_EQ(got.causes, c.expected.causes);
  }
}

// A page that quotes a secret near the 2000th character: the excerpt is cut after masking, so it
// holds either the whole mask or the text before the secret, never a piece of the secret.
TEST(ReadAnswer, SecretsAreMaskedBeforeTheExcerptIsCut) {
  const std::string token = "tok-" + repeat("0123456789", 7);  // 74 bytes
  const std::string basic = "cHJveHl1c2VyOnByb3h5c2VjcmV0";
  Secrets secrets;
  secrets.add(token);
  secrets.add(basic);
  for (const std::string& secret : {token, basic}) {
    // Moves the secret across the cut. The 74-byte token still ends within the 2000 characters at
    // 1926, would be split by a cut of the raw page from 1927 to 1999, and lies past the limit at
    // 2000 and 2001. At 1998 and 1999 the cut falls in the mask instead, leaving two stars or one.
    for (size_t start = 1900; start <= 2001; ++start) {
      SCOPED_TRACE(secret.substr(0, 4) + " at character " + std::to_string(start));
      // The two-byte "é" before the secret keeps character and byte offsets apart: after 1900
      // characters the secret begins at byte 3800.
      std::string page = repeat("é", start) + secret + repeat("x", 3000);
      Answer answer = read_answer(502, page, secrets);
      ASSERT_FALSE(answer);
      const auto* unreadable = std::get_if<Unreadable>(&answer.error());
      ASSERT_NE(unreadable, nullptr);
      EXPECT_EQ(unreadable->body, shorten_body(repeat("é", start) + "***" + repeat("x", 3000)));
      // Slides a window of kMinimumLength bytes over the secret, up to the one that ends at its
      // last byte, so a leftover piece of that length or longer is found wherever it was cut.
      for (size_t at = 0; at + Secrets::kMinimumLength <= secret.size(); ++at) {
        ASSERT_EQ(unreadable->body.find(secret.substr(at, Secrets::kMinimumLength)),
                  std::string::npos);
      }
    }
  }
}

TEST(ClientErrorText, NetworkCarriesTheClientErrorThenItsCauses) {
  // error_text() gives just the general "erreur réseau", and the HTTP client's own text moves to
  // the head of the causes, so the list has three entries for the two given here.
  ClientError error = Network{{"error sending request for url (http://h/)",
                               {"client error (Connect)", "tcp connect error"}}};
  EXPECT_EQ(error_text(error), "erreur réseau");
  EXPECT_EQ(error_causes(error),
            (std::vector<std::string>{"error sending request for url (http://h/)",
                                      "client error (Connect)", "tcp connect error"}));
  EXPECT_EQ(error_text(Api{0, "--issuer ou --clear requis"}), "API 0 : --issuer ou --clear requis");
  EXPECT_TRUE(error_causes(Api{0, "x"}).empty());
  EXPECT_TRUE(error_causes(Unreadable{500, "x"}).empty());
}

using tovra::testing::SilentPort;

TEST(AdminClient, TokenWithAControlCharacterFailsAsNetworkBeforeAnythingIsSent) {
  // The view with a NUL needs its explicit length; built from the literal alone it would be just
  // "a", which has no control character.
  const std::string_view tokens[] = {"secret\nX-Evil: 1", "sec\rret", std::string_view("a\0b", 3),
                                     "del\x7f",           "esc\x1b",  "unit\x1f"};
  for (std::string_view token : tokens) {
    SCOPED_TRACE(::testing::PrintToString(std::string(token)));
    SilentPort listener;
    ASSERT_NE(listener.port(), 0);
    auto http = http::Client::build(Environment());
    ASSERT_TRUE(http.has_value());
    AdminClient client("http://127.0.0.1:" + std::to_string(listener.port()), std::string(token),
                       std::move(http).value());
    json::Document body;
    // One call through each of the four request methods, as a check placed in just one of them
    // would let the others reach the listener.
    const Answer answers[] = {
        client.get("/users"), client.post("/users", json::Value::empty_object()),
        client.patch("/users/x", json::Value::empty_object()), client.del("/users/x")};
    for (const Answer& answer : answers) {
      ASSERT_FALSE(answer.has_value());
      ASSERT_TRUE(std::holds_alternative<Network>(answer.error()));
      std::vector<std::string> causes = error_causes(answer.error());
      ASSERT_FALSE(causes.empty());
      // rfind() with position 0 tries the start of the text alone, so this is a starts-with test.
      // The front cause is the HTTP client's own text, as error_causes() puts it first.
      EXPECT_EQ(causes.front().rfind("builder error", 0), 0u) << causes.front();
      for (const std::string& cause : causes) {
        // The first token begins with "secret", so a cause that quoted the header value would show
        // here.
        EXPECT_EQ(cause.find("secret"), std::string::npos) << cause;
      }
    }
    EXPECT_FALSE(listener.was_contacted());
  }
}

TEST(AdminClient, DotSegmentsAreRefusedBeforeAnythingIsSent) {
  SilentPort listener;
  ASSERT_NE(listener.port(), 0);
  auto http = http::Client::build(Environment());
  ASSERT_TRUE(http.has_value());
  AdminClient client("http://127.0.0.1:" + std::to_string(listener.port()), "t",
                     std::move(http).value());
  // A dot may be written "." or "%2e" in either case, alone or mixed, and the segment may end at
  // "/", "?", "#" or the end of the path. URL parsing would fold "/backends/../refresh" into
  // "/refresh", another resource.
  const std::string_view refused[] = {
      "/users/..",     "/users/.",      "/backends/../refresh", "/mcp-servers/./tools",
      "/users/%2e%2E", "/users/.%2e/x", "/users/..?page=1",     "/users/..#x"};
  for (std::string_view path : refused) {
    SCOPED_TRACE(path);
    Answer answer = client.del(path);
    ASSERT_FALSE(answer.has_value());
    ASSERT_TRUE(std::holds_alternative<Api>(answer.error()));
    EXPECT_EQ(std::get<Api>(answer.error()).status, 0);
    EXPECT_EQ(error_text(answer.error()),
              "API 0 : chemin refusé : un identifiant « . » ou « .. » désignerait une autre "
              "ressource");
  }
  EXPECT_FALSE(listener.was_contacted());
}

}  // namespace
}  // namespace tovra::client
