// End-to-end cases of the `sessions` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Each case ties one command line to the request it must produce and to the output and exit status
// the canned reply must lead to. Status 1 goes with an answer the program cannot use, such as an
// empty 204 body, and status 2 with a command line refused before any request.
TEST(Sessions, EverySubcommand) {
  // JSON objects are printed with two-space indentation and a final newline, with or without
  // --output json, so the get and delete cases share this text.
  const std::string session = "{\n  \"id\": \"s1\"\n}\n";
  // Members are positional: name, reply, arguments, request line, request body, stdout, stderr,
  // status. The query has page before limit whatever the option order, and an id is
  // percent-encoded, so "s?1" stays in the path as s%3F1. The table's rule counts bytes too: 2 + 7
  // for the separator + 4 = 13 dashes under 11 visible characters.
  const Case cases[] = {
      {"list with defaults",
       json_reply(R"({"page":1,"sessions":[{"id":"s1","user":"é"}]})"),
       {"sessions", "list"},
       "GET /tovra/admin/sessions?page=1&limit=50 HTTP/1.1",
       std::nullopt,
       // The width counts bytes, the padding characters: "é" is padded to four characters.
       "id  │  user\n"
       "─────────────\n"
       "s1  │  é   \n",
       "",
       0},
      {"list with limit zero",
       json_reply("[]"),
       {"sessions", "list", "--limit", "0", "--page", "3"},
       "GET /tovra/admin/sessions?page=3&limit=0 HTTP/1.1",
       std::nullopt,
       "(vide)\n",
       "",
       0},
      {"get",
       json_reply(R"({"id":"s1"})"),
       {"sessions", "get", "s1"},
       "GET /tovra/admin/sessions/s1 HTTP/1.1",
       std::nullopt,
       session,
       "",
       0},
      {"get, json output",
       json_reply(R"({"id":"s1"})"),
       {"--output", "json", "sessions", "get", "s?1"},
       "GET /tovra/admin/sessions/s%3F1 HTTP/1.1",
       std::nullopt,
       session,
       "",
       0},
      {"get an empty id is the collection without its query",
       json_reply(R"({"id":"s1"})"),
       {"sessions", "get", ""},
       "GET /tovra/admin/sessions/ HTTP/1.1",
       std::nullopt,
       session,
       "",
       0},
      {"delete sends no body and asks nothing",
       json_reply(R"({"id":"s1"})"),
       {"sessions", "delete", "s1"},
       "DELETE /tovra/admin/sessions/s1 HTTP/1.1",
       std::nullopt,
       session,
       "",
       0},
      {"delete with an empty success answer",
       no_content_reply(),
       {"sessions", "delete", "s1"},
       "DELETE /tovra/admin/sessions/s1 HTTP/1.1",
       std::nullopt,
       "",
       "Erreur : échec de lecture de la réponse (HTTP 204)\n"
       "  causé par : EOF while parsing a value at line 1 column 0\n",
       1},
      {"negative limit",
       json_reply("[]"),
       {"sessions", "list", "--limit=-1"},
       "",
       std::nullopt,
       "",
       "error: ",
       2,
       Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
