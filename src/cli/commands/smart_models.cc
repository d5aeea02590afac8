// The `smart-models` group's requests and bodies.
#include "cli/commands/smart_models.h"

#include <vector>

#include "json/value.h"

namespace tovra::cli::commands {

std::optional<SmartModelsArgs> smart_models_args(const Matches& group) {
  const Matches* leaf = leaf_of(group);
  if (leaf == nullptr) return std::nullopt;
  std::string_view name = leaf->command().name;
  if (name == "list") return SmartModelsArgs{smart_models::List{}};
  if (name == "create") {
    auto model = text_arg(*leaf, "name");
    auto prompt = text_arg(*leaf, "system_prompt");
    auto brain = text_arg(*leaf, "model_name");
    if (!model || !prompt || !brain) return std::nullopt;
    return SmartModelsArgs{
        smart_models::Create{*model, *prompt, *brain, signed32_arg(*leaf, "max_parallel")}};
  }
  if (name == "update") {
    auto id = text_arg(*leaf, "id");
    if (!id) return std::nullopt;
    return SmartModelsArgs{
        smart_models::Update{*id, text_arg(*leaf, "name"), text_arg(*leaf, "system_prompt"),
                             text_arg(*leaf, "model_name"), signed32_arg(*leaf, "max_parallel"),
                             boolean_arg(*leaf, "is_active")}};
  }
  return std::nullopt;
}

Outcome run_smart_models(client::AdminClient& client, const SmartModelsArgs& args,
                         output::OutputFormat format, Console& console) {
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
            if (create.max_parallel) {
              members.push_back({"max_parallel", json::Value::integer(*create.max_parallel)});
            }
            return client.post("/smart-models", document.object(std::move(members)));
          },
          [&](const smart_models::Update& update) {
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
