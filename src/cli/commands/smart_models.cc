// The `smart-models` group's requests and bodies.
#include "cli/commands/smart_models.h"

#include <vector>

#include "json/value.h"

namespace tovra::cli::commands {

// Maps the parsed smart-models subcommand to a record, and that record to one request on
// /smart-models. Required values are checked while the record is built, so run_smart_models can
// use them directly. Optional ones travel as std::optional from the parse to the body, where
// presence alone decides whether a member is added. The registry drives both steps, building first
// and running second.
std::optional<SmartModelsArgs> smart_models_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kSmartModelsList)) return SmartModelsArgs{smart_models::List{}};
  if (leaf->is(kSmartModelsCreate)) {
    auto name = leaf->value(kSmartModelsCreateName);
    auto prompt = leaf->value(kSmartModelsCreateSystemPrompt);
    auto brain = leaf->value(kSmartModelsCreateModelName);
    if (!name || !prompt || !brain) return std::nullopt;
    // The maximum is passed on without a check because leaving it out is valid; the three values
    // tested above are dereferenced here and must be present.
    return SmartModelsArgs{
        smart_models::Create{*name, *prompt, *brain, leaf->value(kSmartModelsCreateMaxParallel)}};
  }
  if (leaf->is(kSmartModelsUpdate)) {
    auto id = leaf->value(kSmartModelsUpdateId);
    if (!id) return std::nullopt;
    return SmartModelsArgs{smart_models::Update{
        *id, leaf->value(kSmartModelsUpdateName), leaf->value(kSmartModelsUpdateSystemPrompt),
        leaf->value(kSmartModelsUpdateModelName), leaf->value(kSmartModelsUpdateMaxParallel),
        leaf->value(kSmartModelsUpdateIsActive)}};
  }
  return std::nullopt;
}

Outcome run_smart_models(client::AdminClient& client, const SmartModelsArgs& args,
                         output::OutputFormat format, Console& console) {
  // Declared outside the visitor, so it stays alive until the answer is printed, well past the
  // request whose body it builds.
  json::Document document;
  client::Answer answer = std::visit(
      Overloaded{
          [&](const smart_models::List&) { return client.get("/smart-models"); },
          [&](const smart_models::Create& create) {
            std::vector<json::Member> members = {
                {"name", json::Value::string_view(create.name)},
                {"system_prompt", json::Value::string_view(create.system_prompt)},
                {"model_name", json::Value::string_view(create.model_name)},
            };
            // This tests presence, not value: --max-parallel 0 still adds the member with 0.
            if (create.max_parallel) {
              members.push_back({"max_parallel", json::Value::integer(*create.max_parallel)});
            }
            return client.post("/smart-models", document.object(std::move(members)));
          },
          [&](const smart_models::Update& update) {
            // Unlike create, the list starts empty and holds just the options given. With none
            // given, the PATCH still goes out, with an object that has no members. The id goes in
            // the path, not in the body.
            std::vector<json::Member> members;
            if (update.name) members.push_back({"name", json::Value::string_view(*update.name)});
            if (update.system_prompt) {
              members.push_back({"system_prompt", json::Value::string_view(*update.system_prompt)});
            }
            if (update.model_name) {
              members.push_back({"model_name", json::Value::string_view(*update.model_name)});
            }
            if (update.max_parallel) {
              members.push_back({"max_parallel", json::Value::integer(*update.max_parallel)});
            }
            // --is-active false gives an optional that holds false, which counts as present here,
            // so the member is sent as false. Testing the held value instead would make
            // deactivation impossible.
            if (update.is_active) {
              members.push_back({"is_active", json::Value::boolean(*update.is_active)});
            }
            return client.patch("/smart-models/" + client::encode_component(update.id),
                                document.object(std::move(members)));
          },
      },
      args.command);
  return print_answer(answer, format, console);
}

}  // namespace tovra::cli::commands
