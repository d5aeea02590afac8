// End-to-end cases of the `tools` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Rows go from the plain table through the two PATCH bodies to names that could bend the path. A
// request the API rejects ends with exit code 1; a refused command line ends with 2 and expects no
// request line.
TEST(Tools, EverySubcommand) {
  const Reply tool = json_reply(R"({"is_enabled":true,"name":"web"})");
  // The object of `tool` indented by two spaces and closed by a newline, since a single object is
  // printed as JSON even without an output option.
  const std::string printed = "{\n  \"is_enabled\": true,\n  \"name\": \"web\"\n}\n";
  // A name is encoded as one path segment: in `mcp:web/search #1` the colon gives %3A, the slash
  // %2F, the space %20 and the hash %23. Left raw, the slash would add a segment.
  const Case cases[] = {
      {"list",
       json_reply(R"([{"is_enabled":false,"name":"web"}])"),
       {"tools", "list"},
       "GET /tovra/admin/tools HTTP/1.1",
       std::nullopt,
       "is_enabled  │  name\n"
       "─────────────────────\n"
       "false       │  web \n",
       "",
       0},
      {"enable",
       tool,
       {"tools", "enable", "web"},
       "PATCH /tovra/admin/tools/web HTTP/1.1",
       R"({"is_enabled":true})",
       printed,
       "",
       0},
      {"disable sends false, never {}",
       tool,
       {"tools", "disable", "web"},
       "PATCH /tovra/admin/tools/web HTTP/1.1",
       R"({"is_enabled":false})",
       printed,
       "",
       0},
      {"an empty name is not the list path",
       tool,
       {"tools", "enable", ""},
       "PATCH /tovra/admin/tools/ HTTP/1.1",
       R"({"is_enabled":true})",
       printed,
       "",
       0},
      {"name encoded",
       tool,
       {"tools", "disable", "mcp:web/search #1"},
       "PATCH /tovra/admin/tools/mcp%3Aweb%2Fsearch%20%231 HTTP/1.1",
       R"({"is_enabled":false})",
       printed,
       "",
       0},
      {"unknown tool",
       error_reply(404, "tool inconnu"),
       {"tools", "enable", "nope"},
       "PATCH /tovra/admin/tools/nope HTTP/1.1",
       R"({"is_enabled":true})",
       "",
       "Erreur : API 404 : tool inconnu\n",
       1},
      {"list takes no argument",
       tool,
       {"tools", "list", "web"},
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
