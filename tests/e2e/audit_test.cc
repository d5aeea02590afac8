// End-to-end cases of the `audit-log` command and the `audit-mode` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Runs the program's audit-log command and audit-mode group through tables of cases, each tying
// one command line to the request line, body, output and exit status it must give. run_cases
// starts a new server for each row, so rows share only constant values and their order does not
// matter. In rows with an empty request string, the command line must be refused before anything
// is sent, with status 2 and a stderr that starts with "error: ".
TEST(AuditLog, QueryOrderIsFixed) {
  // One answer serves the table rows and the JSON row, so the difference in output comes from
  // --output alone.
  const Reply answer = json_reply(R"({"entries":[{"action":"delete"}]})");
  // The rule under the header is as wide as the column: "action" and "delete" both have six
  // characters, so no padding appears.
  const std::string table = "action\n──────\ndelete\n";
  // The query pieces come out as limit, since, action, resource_type whatever the order typed, and
  // limit=100 is sent when the option is absent. Values are percent-encoded so they cannot add
  // pieces of their own: a&b=c#d e becomes a%26b%3Dc%23d%20e, and the + of +02:00 becomes %2B. An
  // option given an empty value still sends its name, unlike an absent one. 4294967296 is 2^32,
  // one more than an unsigned 32-bit limit can hold.
  const Case cases[] = {
      {"no option", answer, {"audit-log"}, "GET /tovra/admin/audit-log?limit=100 HTTP/1.1", std::nullopt,
       table, "", 0},
      {"every option in another order", answer,
       {"audit-log", "--resource-type", "user", "--limit", "5", "--action", "delete", "--since",
        "2024-01-01T00:00:00+02:00"},
       "GET /tovra/admin/audit-log?limit=5&since=2024-01-01T00%3A00%3A00%2B02%3A00&action=delete"
       "&resource_type=user HTTP/1.1",
       std::nullopt, table, "", 0},
      {"limit zero and one filter", answer, {"audit-log", "--limit=0", "--action", "a&b=c#d e"},
       "GET /tovra/admin/audit-log?limit=0&action=a%26b%3Dc%23d%20e HTTP/1.1", std::nullopt, table, "", 0},
      {"empty values still add their piece", answer, {"audit-log", "--since=", "--resource-type="},
       "GET /tovra/admin/audit-log?limit=100&since=&resource_type= HTTP/1.1", std::nullopt, table, "", 0},
      {"dots in a query value are sent", answer, {"audit-log", "--action", ".."},
       "GET /tovra/admin/audit-log?limit=100&action=.. HTTP/1.1", std::nullopt, table, "", 0},
      {"json output", answer, {"--output", "json", "audit-log"},
       "GET /tovra/admin/audit-log?limit=100 HTTP/1.1", std::nullopt,
       "{\n  \"entries\": [\n    {\n      \"action\": \"delete\"\n    }\n  ]\n}\n", "", 0},
      {"limit out of range", answer, {"audit-log", "--limit", "4294967296"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
      {"option given twice", answer, {"audit-log", "--action", "a", "--action", "b"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
  };
  run_cases(cases);
}

TEST(AuditMode, EverySubcommand) {
  // The same answer is returned to enable, disable and status, so what distinguishes these rows is
  // the method and the body.
  const Reply answer = json_reply(R"({"enabled":true,"model":"qwen3:0.6b"})");
  const std::string printed = "{\n  \"enabled\": true,\n  \"model\": \"qwen3:0.6b\"\n}\n";
  // timeout_secs is left out of the body when the option is absent but sent when it is 0, and
  // model comes first even when typed last. 18446744073709551615 is 2^64-1 and must arrive digit
  // for digit, which a detour through a double would round; one more is refused locally.
  const Case cases[] = {
      {"enable with the model alone", answer, {"audit-mode", "enable", "--model", "qwen3:0.6b"},
       "POST /tovra/admin/audit-mode HTTP/1.1", R"({"model":"qwen3:0.6b"})", printed, "", 0},
      {"enable with a duration beyond the server's maximum", answer,
       {"audit-mode", "enable", "--timeout-secs", "3601", "--model", "m"},
       "POST /tovra/admin/audit-mode HTTP/1.1", R"({"model":"m","timeout_secs":3601})", printed, "", 0},
      {"enable with zero and the largest duration", answer,
       {"audit-mode", "enable", "--model=m\"\\", "--timeout-secs=18446744073709551615"},
       "POST /tovra/admin/audit-mode HTTP/1.1", R"({"model":"m\"\\","timeout_secs":18446744073709551615})",
       printed, "", 0},
      {"enable with zero", answer, {"audit-mode", "enable", "--model", "", "--timeout-secs", "0"},
       "POST /tovra/admin/audit-mode HTTP/1.1", R"({"model":"","timeout_secs":0})", printed, "", 0},
      {"disable", answer, {"audit-mode", "disable"}, "DELETE /tovra/admin/audit-mode HTTP/1.1", std::nullopt,
       printed, "", 0},
      {"status", answer, {"audit-mode", "status"}, "GET /tovra/admin/audit-mode HTTP/1.1", std::nullopt,
       printed, "", 0},
      {"status, json output", answer, {"--output", "json", "audit-mode", "status"},
       "GET /tovra/admin/audit-mode HTTP/1.1", std::nullopt, printed, "", 0},
      {"enable without a model", answer, {"audit-mode", "enable"}, "", std::nullopt, "", "error: ", 2,
       Match::Prefix},
      {"duration too large", answer, {"audit-mode", "enable", "--model", "m", "--timeout-secs",
       "18446744073709551616"}, "", std::nullopt, "", "error: ", 2, Match::Prefix},
      {"disable takes no model", answer, {"audit-mode", "disable", "--model", "m"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
