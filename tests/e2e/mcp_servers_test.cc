// End-to-end cases of the `mcp-servers` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

TEST(McpServers, EverySubcommand) {
  const Reply answer = json_reply(R"({"tools":[{"name":"search"}]})");
  const std::string table = "name  \n──────\nsearch\n";
  const Case cases[] = {
      {"list",
       json_reply(R"([{"id":"m1"}])"),
       {"mcp-servers", "list"},
       "GET /tovra/admin/mcp-servers HTTP/1.1",
       std::nullopt,
       "id\n──\nm1\n",
       "",
       0},
      {"refresh posts {}",
       json_reply(R"({"refreshed":true})"),
       {"mcp-servers", "refresh", "m1"},
       "POST /tovra/admin/mcp-servers/m1/refresh HTTP/1.1",
       "{}",
       "{\n  \"refreshed\": true\n}\n",
       "",
       0},
      {"refresh of an empty id",
       json_reply(R"({"refreshed":true})"),
       {"mcp-servers", "refresh", ""},
       "POST /tovra/admin/mcp-servers//refresh HTTP/1.1",
       "{}",
       "{\n  \"refreshed\": true\n}\n",
       "",
       0},
      {"list-tools",
       answer,
       {"mcp-servers", "list-tools", "m1"},
       "GET /tovra/admin/mcp-servers/m1/tools HTTP/1.1",
       std::nullopt,
       table,
       "",
       0},
      {"list-tools of an empty id",
       answer,
       {"mcp-servers", "list-tools", ""},
       "GET /tovra/admin/mcp-servers//tools HTTP/1.1",
       std::nullopt,
       table,
       "",
       0},
      {"list-tools, id encoded",
       answer,
       {"mcp-servers", "list-tools", "a/b?c"},
       "GET /tovra/admin/mcp-servers/a%2Fb%3Fc/tools HTTP/1.1",
       std::nullopt,
       table,
       "",
       0},
      {"list-tools json",
       answer,
       {"--output", "json", "mcp-servers", "list-tools", "m1"},
       "GET /tovra/admin/mcp-servers/m1/tools HTTP/1.1",
       std::nullopt,
       "{\n  \"tools\": [\n    {\n      \"name\": \"search\"\n    }\n  ]\n}\n",
       "",
       0},
      {"list takes no argument",
       answer,
       {"mcp-servers", "list", "m1"},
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
