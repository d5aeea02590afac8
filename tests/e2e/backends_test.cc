// End-to-end cases of the `backends` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Checks each backends subcommand from command line to HTTP request and back to printed text. The
// id typed by the user becomes one path segment, so most of the care goes into ids that are empty,
// need encoding or would change the path. The rows also fix how list prints its answers and that
// the POST subcommands send "{}" as their body.
TEST(Backends, EverySubcommand) {
  // The expected text is the same with and without --output json, because an object like this one
  // is printed as indented JSON either way.
  const std::string health = "{\n  \"status\": \"ok\"\n}\n";
  const Case cases[] = {
      {"list as a table", json_reply(R"([{"id":"b1","url":"http://llm:8000"},{"id":"b2"}])"),
       {"backends", "list"}, "GET /tovra/admin/backends HTTP/1.1", std::nullopt,
       "id  │  url            \n"
       "────────────────────────\n"
       "b1  │  http://llm:8000\n"
       "b2  │                 \n",
       "", 0},
      {"list empty", json_reply("[]"), {"backends", "list"}, "GET /tovra/admin/backends HTTP/1.1",
       std::nullopt, "(vide)\n", "", 0},
      {"list, empty object", json_reply("{}"), {"backends", "list"}, "GET /tovra/admin/backends HTTP/1.1",
       std::nullopt, "{}\n", "", 0},
      {"health", json_reply(R"({"status":"ok"})"), {"backends", "health", "b1"},
       "GET /tovra/admin/backends/b1/health HTTP/1.1", std::nullopt, health, "", 0},
      {"health of an empty id", json_reply(R"({"status":"ok"})"), {"backends", "health", ""},
       "GET /tovra/admin/backends//health HTTP/1.1", std::nullopt, health, "", 0},
      {"pods, id encoded", json_reply(R"({"status":"ok"})"), {"backends", "pods", "a/b c?#%"},
       "GET /tovra/admin/backends/a%2Fb%20c%3F%23%25/pods HTTP/1.1", std::nullopt, health, "", 0},
      {"refresh", json_reply(R"({"status":"ok"})"), {"backends", "refresh", "b1"},
       "POST /tovra/admin/backends/b1/refresh HTTP/1.1", "{}", health, "", 0},
      {"warmup", json_reply(R"({"status":"ok"})"), {"backends", "warmup", "b1"},
       "POST /tovra/admin/backends/b1/warmup HTTP/1.1", "{}", health, "", 0},
      {"warmup json output", json_reply(R"({"status":"ok"})"), {"--output", "json", "backends", "warmup", "b1"},
       "POST /tovra/admin/backends/b1/warmup HTTP/1.1", "{}", health, "", 0},
      {"refresh of .. would reach /refresh: refused", json_reply("{}"), {"backends", "refresh", ".."},
       "", std::nullopt, "", "Erreur : API 0 : " + kDotRefused + "\n", 1},
      {"empty answer", no_content_reply(), {"backends", "refresh", "b1"},
       "POST /tovra/admin/backends/b1/refresh HTTP/1.1", "{}", "",
       "Erreur : échec de lecture de la réponse (HTTP 204)\n"
       "  causé par : EOF while parsing a value at line 1 column 0\n",
       1},
      {"list takes no argument", json_reply("[]"), {"backends", "list", "x"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
      {"health needs an id", json_reply("[]"), {"backends", "health"}, "", std::nullopt, "", "error: ",
       2, Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
