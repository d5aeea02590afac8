// End-to-end cases of the `smart-models` group.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Runs the smart-model commands against scripted replies and checks how flags become a JSON body,
// a path and an exit status. Creation and update differ in what may be left out: creation is
// refused without a model name, while an update accepts an id alone. The last cases separate an
// error answered by the server, status 1, from arguments refused before any request, status 2.
TEST(SmartModels, EverySubcommand) {
  // The reply holds an id and none of the values sent, so the expected output can come from the
  // answer alone and not from an echo of the arguments.
  const std::string model = R"({"id":"m1"})";
  const std::string printed = "{\n  \"id\": \"m1\"\n}\n";
  // Body members are in alphabetical order whatever the order of the flags, and the text is
  // compared as written here. A flag left out leaves its member out, not null, whereas
  // "--system-prompt=" sends an empty string. In "create with zero" the argument holds a real line
  // feed, but the raw string of the body holds its two-character JSON escape. The slash in "m 1/x"
  // must become %2F to stay within one path segment. The bounds of max-parallel are those of a
  // signed 32-bit integer at the top: 2147483647 is sent, 2147483648 is refused.
  const Case cases[] = {
      {.name = "list",
       .reply = json_reply(R"({"smart_models":[{"id":"m1","max_parallel":4}]})"),
       .args = {"smart-models", "list"},
       .request = "GET /tovra/admin/smart-models HTTP/1.1",
       .body = std::nullopt,
       .out = "id  │  max_parallel\n"
              "─────────────────────\n"
              "m1  │  4           \n",
       .err = "",
       .status = 0},
      {.name = "create without max-parallel sends three members",
       .reply = json_reply(model),
       .args = {"smart-models", "create", "--name", "tarquel:v1", "--system-prompt", "Tu es utile.",
                "--model-name", "qwen3.5:4b"},
       .request = "POST /tovra/admin/smart-models HTTP/1.1",
       .body = R"({"model_name":"qwen3.5:4b","name":"tarquel:v1","system_prompt":"Tu es utile."})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "create with a negative max-parallel attached",
       .reply = json_reply(model),
       .args = {"smart-models", "create", "--max-parallel=-1", "--model-name=m",
                "--system-prompt=", "--name=n"},
       .request = "POST /tovra/admin/smart-models HTTP/1.1",
       .body = R"({"max_parallel":-1,"model_name":"m","name":"n","system_prompt":""})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "create with zero",
       .reply = json_reply(model),
       .args = {"smart-models", "create", "--name", "n", "--system-prompt", "p\nq", "--model-name",
                "m", "--max-parallel", "0"},
       .request = "POST /tovra/admin/smart-models HTTP/1.1",
       .body = R"({"max_parallel":0,"model_name":"m","name":"n","system_prompt":"p\nq"})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "update with the id alone sends {}",
       .reply = json_reply(model),
       .args = {"smart-models", "update", "m1"},
       .request = "PATCH /tovra/admin/smart-models/m1 HTTP/1.1",
       .body = "{}",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "update is-active false",
       .reply = json_reply(model),
       .args = {"smart-models", "update", "m1", "--is-active", "false"},
       .request = "PATCH /tovra/admin/smart-models/m1 HTTP/1.1",
       .body = R"({"is_active":false})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "update everything",
       .reply = json_reply(model),
       .args = {"smart-models", "update", "m 1/x", "--name", "n", "--system-prompt", "p",
                "--model-name", "qwen3.5:8b", "--max-parallel", "2147483647", "--is-active",
                "true"},
       .request = "PATCH /tovra/admin/smart-models/m%201%2Fx HTTP/1.1",
       .body =
           R"({"is_active":true,"max_parallel":2147483647,"model_name":"qwen3.5:8b","name":"n","system_prompt":"p"})",
       .out = printed,
       .err = "",
       .status = 0},
      {.name = "server error",
       .reply = error_reply(422, "max_parallel invalide"),
       .args = {"smart-models", "update", "m1"},
       .request = "PATCH /tovra/admin/smart-models/m1 HTTP/1.1",
       .body = "{}",
       .out = "",
       .err = "Erreur : API 422 : max_parallel invalide\n",
       .status = 1},
      {.name = "max-parallel out of range",
       .reply = json_reply(model),
       .args = {"smart-models", "create", "--name", "n", "--system-prompt", "p", "--model-name",
                "m", "--max-parallel", "2147483648"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
      {.name = "create without model-name",
       .reply = json_reply(model),
       .args = {"smart-models", "create", "--name", "n", "--system-prompt", "p"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
  };
  // The refused cases still script a reply, but their empty request line and absent body say that
  // nothing should reach the server.
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
