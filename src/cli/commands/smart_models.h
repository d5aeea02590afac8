// The `smart-models` group: list, create and update smart models.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/smart_models_tree.h"

namespace tovra::cli::commands {

namespace smart_models {
struct List {};
struct Create {
  std::string name;
  std::string system_prompt;
  std::string model_name;
  std::optional<int32_t> max_parallel;
};
struct Update {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model_name;
  std::optional<int32_t> max_parallel;
  std::optional<bool> is_active;
};
}  // namespace smart_models

// One alternative per subcommand, in the order of the help listing.
using SmartModelsCommand =
    std::variant<smart_models::List, smart_models::Create, smart_models::Update>;

struct SmartModelsArgs {
  SmartModelsCommand command;
};

// The record of the `smart-models` level of a parse result; nothing when the parse is malformed.
std::optional<SmartModelsArgs> smart_models_args(const Matches& group);

// Sends the subcommand's one request and prints the answer. Absent options are left out of the
// body: the server's defaults apply, not ours.
Outcome run_smart_models(client::AdminClient& client, const SmartModelsArgs& args,
                         output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
