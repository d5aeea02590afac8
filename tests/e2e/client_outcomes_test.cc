// End-to-end rows of the admin client's outcome table: what each kind of answer becomes.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Pins down what the program prints and returns for each kind of answer to one fixed GET command.
// The first test is a table in which the command stays the same and the scripted reply varies,
// with run_cases checking the request, both outputs and the status. The second test has no server
// to script, so it starts the program itself and repeats by hand the checks it needs. Long bodies
// are built by repeating a piece, counted in pieces and not in bytes, which matters for `é`.
std::string repeat(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

// Must stay in step with kCommand: the `u1` in this path is the last word of that command, and
// every row of the table expects this line.
const std::string kRequest = "GET /tovra/admin/users/u1/quota HTTP/1.1";
const std::vector<std::string> kCommand = {"users", "quota", "u1"};

TEST(ClientOutcomes, EveryKindOfAnswer) {
  // 6 + 4994 = 5000 characters, but 9994 bytes, as `é` takes two in UTF-8. The expected error
  // keeps 6 + 1994 = 2000 characters before the truncation mark, so a limit counted in bytes would
  // fail the row; a page of exactly 2000 characters is printed whole.
  const std::string html = "<html>" + repeat("é", 4994);
  // A success is parsed and printed again: `1.50` becomes `1.5`, `1e2` becomes `100.0`, and the
  // byte FF becomes U+FFFD. An error status shows error.message only if it is a string; other JSON
  // gives `erreur inconnue`, and a body that is not JSON is quoted. A success that does not parse
  // is an error with a position: in `{} x` the stray character is at column 4, and of 128 nested
  // brackets the last one is refused. Literals are split after `\xff` and `\xBD` because a
  // following `b` would be read as another hex digit.
  const Case cases[] = {
      {.name = "success",
       .reply = json_reply(R"({"used":1})"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "{\n  \"used\": 1\n}\n",
       .err = "",
       .status = 0},
      {.name = "success, numbers rewritten",
       .reply = json_reply(R"({"a":1.50,"b":1e2,"c":7,"d":-3})"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "{\n  \"a\": 1.5,\n  \"b\": 100.0,\n  \"c\": 7,\n  \"d\": -3\n}\n",
       .err = "",
       .status = 0},
      {.name = "success with a trailing newline",
       .reply = json_reply("{}\n"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "{}\n",
       .err = "",
       .status = 0},
      {.name = "success with invalid UTF-8 inside a string",
       .reply = json_reply("{\"n\":\"a\xff"
                           "b\"}"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "{\n  \"n\": \"a\xEF\xBF\xBD"
              "b\"\n}\n",
       .err = "",
       .status = 0},
      {.name = "success, charset and content type ignored",
       .reply = http_reply(200, "OK", R"({"x":"é"})", "text/html; charset=latin1"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "{\n  \"x\": \"é\"\n}\n",
       .err = "",
       .status = 0},
      {.name = "error with a message",
       .reply = error_reply(404, "introuvable"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : API 404 : introuvable\n",
       .status = 1},
      {.name = "error member a string",
       .reply = http_reply(400, "Bad Request", R"({"error":"introuvable"})"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : API 400 : erreur inconnue\n",
       .status = 1},
      {.name = "top-level message only",
       .reply = http_reply(401, "Unauthorized", R"({"message":"jeton invalide"})"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : API 401 : erreur inconnue\n",
       .status = 1},
      {.name = "message not a string",
       .reply = http_reply(500, "Error", R"({"error":{"message":null}})"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : API 500 : erreur inconnue\n",
       .status = 1},
      {.name = "error with an empty body",
       .reply = http_reply(502, "Bad Gateway", "", ""),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : HTTP 502 (réponse non exploitable) : \n",
       .status = 1},
      {.name = "error with a long html page",
       .reply = http_reply(500, "Error", html, "text/html"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : HTTP 500 (réponse non exploitable) : <html>" + repeat("é", 1994) +
              "… (tronqué)\n",
       .status = 1},
      {.name = "error page of exactly 2000 characters",
       .reply = http_reply(503, "Unavailable", repeat("x", 2000), "text/plain"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : HTTP 503 (réponse non exploitable) : " + repeat("x", 2000) + "\n",
       .status = 1},
      {.name = "success without a body",
       .reply = no_content_reply(),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : échec de lecture de la réponse (HTTP 204)\n"
              "  causé par : EOF while parsing a value at line 1 column 0\n",
       .status = 1},
      {.name = "success with html",
       .reply = http_reply(200, "OK", "<html></html>", "text/html"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : échec de lecture de la réponse (HTTP 200)\n"
              "  causé par : expected value at line 1 column 1\n",
       .status = 1},
      {.name = "success with trailing characters",
       .reply = json_reply("{} x"),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : échec de lecture de la réponse (HTTP 200)\n"
              "  causé par : trailing characters at line 1 column 4\n",
       .status = 1},
      {.name = "success nested too deep",
       .reply = json_reply(repeat("[", 128) + repeat("]", 128)),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : échec de lecture de la réponse (HTTP 200)\n"
              "  causé par : recursion limit exceeded at line 1 column 128\n",
       .status = 1},
      {.name = "a truncated body",
       .reply = truncated_reply(R"({"used":)", 100),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : erreur réseau\n  causé par : ",
       .status = 1,
       .err_match = Match::Prefix},
      {.name = "connection closed before the answer",
       .reply = closed_reply(),
       .args = kCommand,
       .request = kRequest,
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : erreur réseau\n  causé par : ",
       .status = 1,
       .err_match = Match::Prefix},
  };
  // The last two rows compare only a prefix, leaving the wording of the network cause open. The
  // truncated one announces 100 bytes and sends 8, which must be reported as a network error and
  // not as bad JSON.
  run_cases(cases);
}

TEST(ClientOutcomes, ARefusedConnectionIsANetworkErrorWithItsCauses) {
  RefusingPort refusing;
  // Stops here when no port was obtained, since the run below would then prove nothing about a
  // refused connection.
  ASSERT_NE(refusing.port(), 0);
  RunOptions options;
  options.args = {"--url", refusing.url(), "users", "list"};
  // The address comes from --url here, so only the token is passed through the environment.
  options.env = {{"TOVRA_ADMIN_TOKEN", std::string(kToken)}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(result.err.rfind("Erreur : erreur réseau\n  causé par : ", 0), 0u) << result.err;
  // run_case makes this check for the table rows; a direct run has to make it itself.
  EXPECT_EQ(result.err.find(kToken), std::string::npos);
  // Every line after the first is a cause.
  size_t line = result.err.find('\n') + 1;
  // `line` is the offset where a line starts. After the final newline it equals the size and the
  // loop ends: for `a\nb\n` it goes from 2 to 4.
  while (line < result.err.size()) {
    const std::string_view prefix = "  causé par : ";
    // compare stops at the end of the text, so a last line shorter than the prefix is a mismatch
    // and not an overrun.
    EXPECT_EQ(result.err.compare(line, prefix.size(), prefix), 0) << result.err.substr(line);
    line = result.err.find('\n', line) + 1;
    // When no newline is left, find returns npos and adding 1 wraps to 0. Without this stop the
    // loop would start again from the first line and never end.
    ASSERT_NE(line, 0u) << "stderr must end with a newline";
  }
}

}  // namespace
}  // namespace tovra::testing
