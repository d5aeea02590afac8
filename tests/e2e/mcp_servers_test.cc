// End-to-end cases of the `mcp-servers` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Drives one command group through a table of command lines, each paired with the scripted reply
// it gets and the exact request line, body, output, error text and exit status expected. The table
// mixes reads, sent as GET without a body, with the refresh command, sent as POST. It also covers
// empty ids, an id with reserved characters, both output formats and a command line with one
// argument too many. All of it is handed to run_cases in one call.
TEST(McpServers, EverySubcommand) {
  // An object wrapping the array: the table output shows the rows inside "tools", while the JSON
  // output keeps the wrapper.
  const Reply answer = json_reply(R"({"tools":[{"name":"search"}]})");
  // Columns are as wide as their widest cell: "search" takes 6, so "name" is padded with two
  // spaces and the rule has 6 strokes.
  const std::string table = "name  \n──────\nsearch\n";
  // An empty id still sends the request, leaving two slashes in a row in the path.
  const Case cases[] = {
      {.name = "list",
       .reply = json_reply(R"([{"id":"m1"}])"),
       .args = {"mcp-servers", "list"},
       .request = "GET /tovra/admin/mcp-servers HTTP/1.1",
       .body = std::nullopt,
       .out = "id\n──\nm1\n",
       .err = "",
       .status = 0},
      {.name = "refresh posts {}",
       .reply = json_reply(R"({"refreshed":true})"),
       .args = {"mcp-servers", "refresh", "m1"},
       .request = "POST /tovra/admin/mcp-servers/m1/refresh HTTP/1.1",
       .body = "{}",
       .out = "{\n  \"refreshed\": true\n}\n",
       .err = "",
       .status = 0},
      {.name = "refresh of an empty id",
       .reply = json_reply(R"({"refreshed":true})"),
       .args = {"mcp-servers", "refresh", ""},
       .request = "POST /tovra/admin/mcp-servers//refresh HTTP/1.1",
       .body = "{}",
       .out = "{\n  \"refreshed\": true\n}\n",
       .err = "",
       .status = 0},
      {.name = "list-tools",
       .reply = answer,
       .args = {"mcp-servers", "list-tools", "m1"},
       .request = "GET /tovra/admin/mcp-servers/m1/tools HTTP/1.1",
       .body = std::nullopt,
       .out = table,
       .err = "",
       .status = 0},
      {.name = "list-tools of an empty id",
       .reply = answer,
       .args = {"mcp-servers", "list-tools", ""},
       .request = "GET /tovra/admin/mcp-servers//tools HTTP/1.1",
       .body = std::nullopt,
       .out = table,
       .err = "",
       .status = 0},
      {.name = "list-tools, id encoded",
       .reply = answer,
       .args = {"mcp-servers", "list-tools", "a/b?c"},
       .request = "GET /tovra/admin/mcp-servers/a%2Fb%3Fc/tools HTTP/1.1",
       .body = std::nullopt,
       .out = table,
       .err = "",
       .status = 0},
      {.name = "list-tools json",
       .reply = answer,
       .args = {"--output", "json", "mcp-servers", "list-tools", "m1"},
       .request = "GET /tovra/admin/mcp-servers/m1/tools HTTP/1.1",
       .body = std::nullopt,
       .out = "{\n  \"tools\": [\n    {\n      \"name\": \"search\"\n    }\n  ]\n}\n",
       .err = "",
       .status = 0},
      {.name = "list takes no argument",
       .reply = answer,
       .args = {"mcp-servers", "list", "m1"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
