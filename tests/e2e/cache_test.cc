// End-to-end cases of the `cache` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Checks that each cache purge command turns into a DELETE on the right path and that the server's
// answer is printed. Purging everything and purging one entry differ only by a trailing segment,
// so the rows pin that boundary closely. Each row runs alone against its own server.
TEST(Cache, EverySubcommand) {
  const std::string purged = "{\n  \"purged\": 3\n}\n";
  // Copied into each row that uses it, since Case holds its Reply by value.
  const Reply answer = json_reply(R"({"purged":3})");
  // With an empty hash the path must stay /cache/semantic/ with its final slash; without it, the
  // request would be the one purge-semantic sends, which addresses the whole cache. In a/b?c#d%e f
  // the slash, question mark, hash sign, percent and space are all encoded, so the server sees one
  // segment with no query or fragment.
  const Case cases[] = {
      {"purge-semantic", answer, {"cache", "purge-semantic"}, "DELETE /tovra/admin/cache/semantic HTTP/1.1",
       std::nullopt, purged, "", 0},
      {"purge-semantic-one", answer, {"cache", "purge-semantic-one", "ab12"},
       "DELETE /tovra/admin/cache/semantic/ab12 HTTP/1.1", std::nullopt, purged, "", 0},
      {"purge-semantic-one, empty hash keeps the slash", answer, {"cache", "purge-semantic-one", ""},
       "DELETE /tovra/admin/cache/semantic/ HTTP/1.1", std::nullopt, purged, "", 0},
      {"purge-search", answer, {"cache", "purge-search"}, "DELETE /tovra/admin/cache/search HTTP/1.1",
       std::nullopt, purged, "", 0},
      {"purge-search-one, hash encoded", answer, {"cache", "purge-search-one", "a/b?c#d%e f"},
       "DELETE /tovra/admin/cache/search/a%2Fb%3Fc%23d%25e%20f HTTP/1.1", std::nullopt, purged, "", 0},
      {"purge-search-one, empty hash", answer, {"cache", "purge-search-one", ""},
       "DELETE /tovra/admin/cache/search/ HTTP/1.1", std::nullopt, purged, "", 0},
      {"json output", answer, {"--output", "json", "cache", "purge-search"},
       "DELETE /tovra/admin/cache/search HTTP/1.1", std::nullopt, purged, "", 0},
      {"empty array answer", json_reply("[]"), {"cache", "purge-semantic"},
       "DELETE /tovra/admin/cache/semantic HTTP/1.1", std::nullopt, "(vide)\n", "", 0},
      {"two hashes", answer, {"cache", "purge-semantic-one", "a", "b"}, "", std::nullopt, "", "error: ",
       2, Match::Prefix},
      {"purge-semantic takes no argument", answer, {"cache", "purge-semantic", "x"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
