// End-to-end cases of the `sessions` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Runs the session commands against scripted replies and pins the request sent, both output
// streams and the exit status. The cases cover listing, fetching and deleting, then an answer that
// cannot be parsed and an argument refused before any request. Failures after a request exit with
// 1, refused arguments with 2.
TEST(Sessions, EverySubcommand) {
  // The replies carry this object as compact JSON, so matching this text shows that the program
  // parses and reindents it. Get prints the same with and without --output json.
  const std::string session = "{\n  \"id\": \"s1\"\n}\n";
  // Values reach the URL as given: limit 0 is sent, not replaced by the default 50, and page comes
  // before limit even when the flags are reversed. The "?" of "s?1" must become %3F, or it would
  // start a query. The list's rule has 13 marks for 11 visible columns, 2 + 7 + 4, because the bar
  // between cells takes three bytes in UTF-8.
  const Case cases[] = {
      {.name = "list with defaults",
       .reply = json_reply(R"({"page":1,"sessions":[{"id":"s1","user":"é"}]})"),
       .args = {"sessions", "list"},
       .request = "GET /tovra/admin/sessions?page=1&limit=50 HTTP/1.1",
       .body = std::nullopt,
       // The width counts bytes, the padding characters: "é" is padded to four characters.
       .out = "id  │  user\n"
              "─────────────\n"
              "s1  │  é   \n",
       .err = "",
       .status = 0},
      {.name = "list with limit zero",
       .reply = json_reply("[]"),
       .args = {"sessions", "list", "--limit", "0", "--page", "3"},
       .request = "GET /tovra/admin/sessions?page=3&limit=0 HTTP/1.1",
       .body = std::nullopt,
       .out = "(vide)\n",
       .err = "",
       .status = 0},
      {.name = "get",
       .reply = json_reply(R"({"id":"s1"})"),
       .args = {"sessions", "get", "s1"},
       .request = "GET /tovra/admin/sessions/s1 HTTP/1.1",
       .body = std::nullopt,
       .out = session,
       .err = "",
       .status = 0},
      {.name = "get, json output",
       .reply = json_reply(R"({"id":"s1"})"),
       .args = {"--output", "json", "sessions", "get", "s?1"},
       .request = "GET /tovra/admin/sessions/s%3F1 HTTP/1.1",
       .body = std::nullopt,
       .out = session,
       .err = "",
       .status = 0},
      {.name = "get an empty id is the collection without its query",
       .reply = json_reply(R"({"id":"s1"})"),
       .args = {"sessions", "get", ""},
       .request = "GET /tovra/admin/sessions/ HTTP/1.1",
       .body = std::nullopt,
       .out = session,
       .err = "",
       .status = 0},
      {.name = "delete sends no body and asks nothing",
       .reply = json_reply(R"({"id":"s1"})"),
       .args = {"sessions", "delete", "s1"},
       .request = "DELETE /tovra/admin/sessions/s1 HTTP/1.1",
       .body = std::nullopt,
       .out = session,
       .err = "",
       .status = 0},
      {.name = "delete with an empty success answer",
       .reply = no_content_reply(),
       .args = {"sessions", "delete", "s1"},
       .request = "DELETE /tovra/admin/sessions/s1 HTTP/1.1",
       .body = std::nullopt,
       .out = "",
       .err = "Erreur : échec de lecture de la réponse (HTTP 204)\n"
              "  causé par : EOF while parsing a value at line 1 column 0\n",
       .status = 1},
      {.name = "negative limit",
       .reply = json_reply("[]"),
       .args = {"sessions", "list", "--limit=-1"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
  };
  // The array's size is deduced, so a new case needs no other change.
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
