// The top level of the command tree: "tovra-ctl", its three options, whose rows the entry reads
// the URL, the token and the output format through, and its groups. The registry of groups
// (registry.h) gives each of them its record and its handler.
#pragma once

#include "cli/command_tree.h"
#include "cli/commands/tree/audit_log_tree.h"
#include "cli/commands/tree/audit_mode_tree.h"
#include "cli/commands/tree/backends_tree.h"
#include "cli/commands/tree/cache_tree.h"
#include "cli/commands/tree/cleanup_tree.h"
#include "cli/commands/tree/mcp_servers_tree.h"
#include "cli/commands/tree/sessions_tree.h"
#include "cli/commands/tree/smart_models_tree.h"
#include "cli/commands/tree/tools_tree.h"
#include "cli/commands/tree/users_tree.h"

namespace tovra::cli::commands {

inline constexpr std::string_view kOutputValues[] = {"table", "json"};

inline constexpr ArgSpec kTopArgs[] = {
    {.id = "url",
     .long_name = "url",
     .value_name = "URL",
     .default_value = "http://localhost:3000",
     .env = "TOVRA_URL",
     .env_value = EnvValue::PasswordHidden},
    {.id = "token",
     .long_name = "token",
     .value_name = "TOKEN",
     .required = true,
     .env = "TOVRA_ADMIN_TOKEN",
     .env_value = EnvValue::Hidden},
    {.id = "output",
     .long_name = "output",
     .value_name = "OUTPUT",
     .type = ValueType::Choice,
     .default_value = "table",
     .env = "TOVRA_OUTPUT",
     .possible_values = kOutputValues},
};
inline constexpr ArgRow<kTopArgs, "url"> kTopUrl{};
inline constexpr ArgRow<kTopArgs, "token"> kTopToken{};
inline constexpr ArgRow<kTopArgs, "output"> kTopOutput{};

// In the order of the help listing, which is also the order of the `Command` alternatives.
inline constexpr const CommandSpec* kGroupTrees[] = {
    &kUsersTree, &kBackendsTree,   &kSmartModelsTree, &kSessionsTree,  &kCacheTree,
    &kToolsTree, &kMcpServersTree, &kAuditLogTree,    &kAuditModeTree, &kCleanupTree,
};

// The whole tree: the top level with every group below it.
const CommandSpec& command_tree();

}  // namespace tovra::cli::commands
