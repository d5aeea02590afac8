// The `audit-mode` group: switch the audit mode on for a model, off, or show its state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/audit_mode_tree.h"

namespace tovra::cli::commands {

namespace audit_mode {
struct Enable {
  std::string model;
  std::optional<uint64_t> timeout_secs;
};
struct Disable {};
struct Status {};
}  // namespace audit_mode

// One alternative per subcommand, in the order of the help listing.
using AuditModeCommand = std::variant<audit_mode::Enable, audit_mode::Disable, audit_mode::Status>;

struct AuditModeArgs {
  AuditModeCommand command;
};

// The record of the `audit-mode` level of a parse result; nothing when the parse is malformed.
std::optional<AuditModeArgs> audit_mode_args(const Matches& group);

// Sends the subcommand's one request to "/audit-mode" and prints the answer. The duration goes
// out unchanged, and only when given: its default and maximum are the server's.
Outcome run_audit_mode(client::AdminClient& client, const AuditModeArgs& args,
                       output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
