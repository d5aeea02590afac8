// The `backends` group: the LLM backends, their health and pods, refresh and warm-up.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/backends_tree.h"

namespace tovra::cli::commands {

namespace backends {
struct List {};
struct Health {
  std::string id;
};
struct Pods {
  std::string id;
};
struct Refresh {
  std::string id;
};
struct Warmup {
  std::string id;
};
}  // namespace backends

// One alternative per subcommand, in the order of the help listing.
using BackendsCommand = std::variant<backends::List, backends::Health, backends::Pods,
                                     backends::Refresh, backends::Warmup>;

struct BackendsArgs {
  BackendsCommand command;
};

// The record of the `backends` level of a parse result; nothing when the parse is malformed.
std::optional<BackendsArgs> backends_args(const Matches& group);

// Sends the subcommand's one request and prints the answer.
Outcome run_backends(client::AdminClient& client, const BackendsArgs& args,
                     output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
