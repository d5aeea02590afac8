// The `sessions` group: list sessions page by page, show one, delete one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/sessions_tree.h"

namespace tovra::cli::commands {

namespace sessions {
struct List {
  uint32_t page;
  uint32_t limit;
};
struct Get {
  std::string id;
};
struct Delete {
  std::string id;
};
}  // namespace sessions

// One alternative per subcommand, in the order of the help listing.
using SessionsCommand = std::variant<sessions::List, sessions::Get, sessions::Delete>;

struct SessionsArgs {
  SessionsCommand command;
};

// The record of the `sessions` level of a parse result; nothing when the parse is malformed.
std::optional<SessionsArgs> sessions_args(const Matches& group);

// Sends the subcommand's one request and prints the answer; delete asks for no confirmation.
Outcome run_sessions(client::AdminClient& client, const SessionsArgs& args,
                     output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
