// End-to-end rows of the admin client's outcome table: what each kind of answer becomes.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Fixes what the program prints and returns for each kind of server answer, using one harmless GET
// command so that only the reply varies. The table covers successes, API errors, unusable bodies
// and broken connections through run_cases. A separate test handles a refused connection, which
// needs a port where nothing answers, and so calls run directly and repeats the checks it needs.
std::string repeat(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

const std::string kRequest = "GET /tovra/admin/users/u1/quota HTTP/1.1";
// Shared by all rows of the table and matched by kRequest; changing one means changing the other.
const std::vector<std::string> kCommand = {"users", "quota", "u1"};

TEST(ClientOutcomes, EveryKindOfAnswer) {
  // 6 characters of <html> plus 4994 é make 5000 characters but 9994 bytes, since é takes two
  // bytes in UTF-8. The expected cut keeps 6 + 1994 = 2000 characters, which shows that the limit
  // counts characters and not bytes.
  const std::string html = "<html>" + repeat("é", 4994);
  // An error body that is JSON with a string at error.message gives that message; JSON of another
  // shape gives "erreur inconnue"; a body that is not JSON is quoted, with the truncation mark
  // only beyond 2000 characters. Successful answers are parsed and printed anew, so 1.50 becomes
  // 1.5, 1e2 becomes 100.0 and the invalid byte FF becomes U+FFFD. Parse errors give the position:
  // in "{} x" the x is column 4, and the 128th bracket is at column 128. The two network rows
  // compare only a prefix, leaving the wording of the cause open.
  const Case cases[] = {
      {"success", json_reply(R"({"used":1})"), kCommand, kRequest, std::nullopt,
       "{\n  \"used\": 1\n}\n", "", 0},
      {"success, numbers rewritten", json_reply(R"({"a":1.50,"b":1e2,"c":7,"d":-3})"), kCommand,
       kRequest, std::nullopt, "{\n  \"a\": 1.5,\n  \"b\": 100.0,\n  \"c\": 7,\n  \"d\": -3\n}\n",
       "", 0},
      {"success with a trailing newline", json_reply("{}\n"), kCommand, kRequest, std::nullopt,
       "{}\n", "", 0},
      {"success with invalid UTF-8 inside a string",
       json_reply("{\"n\":\"a\xff"
                  "b\"}"),
       kCommand, kRequest, std::nullopt,
       "{\n  \"n\": \"a\xEF\xBF\xBD"
       "b\"\n}\n",
       "", 0},
      {"success, charset and content type ignored",
       http_reply(200, "OK", R"({"x":"é"})", "text/html; charset=latin1"), kCommand, kRequest,
       std::nullopt, "{\n  \"x\": \"é\"\n}\n", "", 0},
      {"error with a message", error_reply(404, "introuvable"), kCommand, kRequest, std::nullopt,
       "", "Erreur : API 404 : introuvable\n", 1},
      {"error member a string", http_reply(400, "Bad Request", R"({"error":"introuvable"})"),
       kCommand, kRequest, std::nullopt, "", "Erreur : API 400 : erreur inconnue\n", 1},
      {"top-level message only", http_reply(401, "Unauthorized", R"({"message":"jeton invalide"})"),
       kCommand, kRequest, std::nullopt, "", "Erreur : API 401 : erreur inconnue\n", 1},
      {"message not a string", http_reply(500, "Error", R"({"error":{"message":null}})"), kCommand,
       kRequest, std::nullopt, "", "Erreur : API 500 : erreur inconnue\n", 1},
      {"error with an empty body", http_reply(502, "Bad Gateway", "", ""), kCommand, kRequest,
       std::nullopt, "", "Erreur : HTTP 502 (réponse non exploitable) : \n", 1},
      {"error with a long html page", http_reply(500, "Error", html, "text/html"), kCommand,
       kRequest, std::nullopt, "",
       "Erreur : HTTP 500 (réponse non exploitable) : <html>" + repeat("é", 1994) + "… (tronqué)\n",
       1},
      {"error page of exactly 2000 characters",
       http_reply(503, "Unavailable", repeat("x", 2000), "text/plain"), kCommand, kRequest,
       std::nullopt, "",
       "Erreur : HTTP 503 (réponse non exploitable) : " + repeat("x", 2000) + "\n", 1},
      {"success without a body", no_content_reply(), kCommand, kRequest, std::nullopt, "",
       "Erreur : échec de lecture de la réponse (HTTP 204)\n"
       "  causé par : EOF while parsing a value at line 1 column 0\n",
       1},
      {"success with html", http_reply(200, "OK", "<html></html>", "text/html"), kCommand, kRequest,
       std::nullopt, "",
       "Erreur : échec de lecture de la réponse (HTTP 200)\n"
       "  causé par : expected value at line 1 column 1\n",
       1},
      {"success with trailing characters", json_reply("{} x"), kCommand, kRequest, std::nullopt, "",
       "Erreur : échec de lecture de la réponse (HTTP 200)\n"
       "  causé par : trailing characters at line 1 column 4\n",
       1},
      {"success nested too deep", json_reply(repeat("[", 128) + repeat("]", 128)), kCommand,
       kRequest, std::nullopt, "",
       "Erreur : échec de lecture de la réponse (HTTP 200)\n"
       "  causé par : recursion limit exceeded at line 1 column 128\n",
       1},
      {"a truncated body", truncated_reply(R"({"used":)", 100), kCommand, kRequest, std::nullopt,
       "", "Erreur : erreur réseau\n  causé par : ", 1, Match::Prefix},
      {"connection closed before the answer", closed_reply(), kCommand, kRequest, std::nullopt, "",
       "Erreur : erreur réseau\n  causé par : ", 1, Match::Prefix},
  };
  run_cases(cases);
}

// run_case cannot be used here, because it always starts a server that accepts the connection.
TEST(ClientOutcomes, ARefusedConnectionIsANetworkErrorWithItsCauses) {
  RefusingPort refusing;
  // Ends the test before a URL is built from an unusable port.
  ASSERT_NE(refusing.port(), 0);
  RunOptions options;
  // The address comes from --url alone, since TOVRA_URL is not among the variables given.
  options.args = {"--url", refusing.url(), "users", "list"};
  options.env = {{"TOVRA_ADMIN_TOKEN", std::string(kToken)}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that does not scan the rest.
  EXPECT_EQ(result.err.rfind("Erreur : erreur réseau\n  causé par : ", 0), 0u) << result.err;
  EXPECT_EQ(result.err.find(kToken), std::string::npos);
  // Every line after the first is a cause.
  size_t line = result.err.find('\n') + 1;
  // line is the offset of the current line's first character, and the loop ends once it reaches
  // the end of the text.
  while (line < result.err.size()) {
    const std::string_view prefix = "  causé par : ";
    EXPECT_EQ(result.err.compare(line, prefix.size(), prefix), 0) << result.err.substr(line);
    // If no newline is left, find returns npos and adding 1 wraps to 0.
    line = result.err.find('\n', line) + 1;
    // Catches that 0 and has to be fatal: otherwise the loop would start over from the first line
    // and not end.
    ASSERT_NE(line, 0u) << "stderr must end with a newline";
  }
}

}  // namespace
}  // namespace tovra::testing
