// End-to-end cases of the `smart-models` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Covers list, create and update, chiefly which members reach the JSON body. An option left out is
// absent from the body rather than null, while zero, false and an empty string are sent as given.
TEST(SmartModels, EverySubcommand) {
  // One reply serves the successful create and update cases: what is printed comes from the
  // server's answer, not from the options sent.
  const std::string model = R"({"id":"m1"})";
  // The same object as the program prints it, indented by two spaces and ended by a newline.
  const std::string printed = "{\n  \"id\": \"m1\"\n}\n";
  // Body members are expected in alphabetical order, whatever the order of the options. For
  // max-parallel the edge is the signed 32-bit maximum: 2147483647 is sent, 2147483648 ends with
  // status 2 and no request. A negative value is attached with "=", as in --max-parallel=-1. The
  // id "m 1/x" becomes m%201%2Fx, so its slash does not start another path segment. An empty
  // request line with no body marks the command lines refused during parsing; the 422 case does
  // expect its request, and fails with status 1.
  const Case cases[] = {
      {"list", json_reply(R"({"smart_models":[{"id":"m1","max_parallel":4}]})"), {"smart-models", "list"},
       "GET /tovra/admin/smart-models HTTP/1.1", std::nullopt,
       "id  │  max_parallel\n"
       "─────────────────────\n"
       "m1  │  4           \n",
       "", 0},
      {"create without max-parallel sends three members", json_reply(model),
       {"smart-models", "create", "--name", "tarquel:v1", "--system-prompt", "Tu es utile.",
        "--model-name", "qwen3.5:4b"},
       "POST /tovra/admin/smart-models HTTP/1.1",
       R"({"model_name":"qwen3.5:4b","name":"tarquel:v1","system_prompt":"Tu es utile."})", printed, "", 0},
      {"create with a negative max-parallel attached", json_reply(model),
       {"smart-models", "create", "--max-parallel=-1", "--model-name=m", "--system-prompt=", "--name=n"},
       "POST /tovra/admin/smart-models HTTP/1.1",
       R"({"max_parallel":-1,"model_name":"m","name":"n","system_prompt":""})", printed, "", 0},
      {"create with zero", json_reply(model),
       {"smart-models", "create", "--name", "n", "--system-prompt", "p\nq", "--model-name", "m",
        "--max-parallel", "0"},
       "POST /tovra/admin/smart-models HTTP/1.1",
       R"({"max_parallel":0,"model_name":"m","name":"n","system_prompt":"p\nq"})", printed, "", 0},
      {"update with the id alone sends {}", json_reply(model), {"smart-models", "update", "m1"},
       "PATCH /tovra/admin/smart-models/m1 HTTP/1.1", "{}", printed, "", 0},
      {"update is-active false", json_reply(model), {"smart-models", "update", "m1", "--is-active", "false"},
       "PATCH /tovra/admin/smart-models/m1 HTTP/1.1", R"({"is_active":false})", printed, "", 0},
      {"update everything", json_reply(model),
       {"smart-models", "update", "m 1/x", "--name", "n", "--system-prompt", "p", "--model-name", "qwen3.5:8b",
        "--max-parallel", "2147483647", "--is-active", "true"},
       "PATCH /tovra/admin/smart-models/m%201%2Fx HTTP/1.1",
       R"({"is_active":true,"max_parallel":2147483647,"model_name":"qwen3.5:8b","name":"n","system_prompt":"p"})",
       printed, "", 0},
      {"server error", error_reply(422, "max_parallel invalide"), {"smart-models", "update", "m1"},
       "PATCH /tovra/admin/smart-models/m1 HTTP/1.1", "{}", "", "Erreur : API 422 : max_parallel invalide\n", 1},
      {"max-parallel out of range", json_reply(model),
       {"smart-models", "create", "--name", "n", "--system-prompt", "p", "--model-name", "m",
        "--max-parallel", "2147483648"},
       "", std::nullopt, "", "error: ", 2, Match::Prefix},
      {"create without model-name", json_reply(model),
       {"smart-models", "create", "--name", "n", "--system-prompt", "p"}, "", std::nullopt, "",
       "error: ", 2, Match::Prefix},
  };
  // A new case belongs in the table above; leaving out the trailing Match member, as the cases
  // with a full stderr text do, keeps the default comparison.
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
