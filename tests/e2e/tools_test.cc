// End-to-end cases of the `tools` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Runs each `tools` subcommand against a canned reply and checks the request line, the JSON body,
// the printed text and the exit status. The rows for enable and disable share one reply and one
// printed form, so they differ in the name and in the body sent. An API error ends with status 1,
// a usage error with status 2 and no request.
TEST(Tools, EverySubcommand) {
  const Reply tool = json_reply(R"({"is_enabled":true,"name":"web"})");
  // The compact reply comes out indented by two spaces, with its keys in the same order.
  const std::string printed = "{\n  \"is_enabled\": true,\n  \"name\": \"web\"\n}\n";
  // The tool name fills one path segment, so its reserved characters are escaped: in
  // "mcp:web/search #1" the colon becomes %3A, the slash %2F, the space %20 and the hash %23. An
  // unescaped slash would add a segment, and an unescaped hash would cut the path.
  const Case cases[] = {
      {.name = "list",
       .reply = json_reply(R"([{"is_enabled":false,"name":"web"}])"),
       .args = {"tools", "list"},
       .request = "GET /tovra/admin/tools HTTP/1.1",
       .body = std::nullopt,
       .out = "is_enabled  │  name\n"
              "─────────────────────\n"
              "false       │  web \n",
       .err = "",
       .status = 0},
      {.name = "enable",
       .reply = tool,
       .args = {"tools", "enable", "web"},
       .request = "PATCH /tovra/admin/tools/web HTTP/1.1",
       .body = R"({"is_enabled":true})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "disable sends false, never {}",
       .reply = tool,
       .args = {"tools", "disable", "web"},
       .request = "PATCH /tovra/admin/tools/web HTTP/1.1",
       .body = R"({"is_enabled":false})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "an empty name is not the list path",
       .reply = tool,
       .args = {"tools", "enable", ""},
       .request = "PATCH /tovra/admin/tools/ HTTP/1.1",
       .body = R"({"is_enabled":true})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "name encoded",
       .reply = tool,
       .args = {"tools", "disable", "mcp:web/search #1"},
       .request = "PATCH /tovra/admin/tools/mcp%3Aweb%2Fsearch%20%231 HTTP/1.1",
       .body = R"({"is_enabled":false})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "unknown tool",
       .reply = error_reply(404, "tool inconnu"),
       .args = {"tools", "enable", "nope"},
       .request = "PATCH /tovra/admin/tools/nope HTTP/1.1",
       .body = R"({"is_enabled":true})",
       .out = "",
       .err = "Erreur : API 404 : tool inconnu\n",
       .status = 1},
      {.name = "list takes no argument",
       .reply = tool,
       .args = {"tools", "list", "web"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
  };
  // The usage row matches only the prefix "error: ", so the parser's wording may change without
  // breaking it.
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
