// The top level of the command tree: three options and the ten groups.
#include "cli/command_spec.h"
#include "cli/commands/audit_log_spec.h"
#include "cli/commands/audit_mode_spec.h"
#include "cli/commands/backends_spec.h"
#include "cli/commands/cache_spec.h"
#include "cli/commands/cleanup_spec.h"
#include "cli/commands/mcp_servers_spec.h"
#include "cli/commands/sessions_spec.h"
#include "cli/commands/smart_models_spec.h"
#include "cli/commands/tools_spec.h"
#include "cli/commands/users_spec.h"

namespace tovra::cli {
namespace {

// Defines the root command as compile-time constants and hands it out through command_tree. The
// root joins its own options with the group specs, which come from their own headers; the tables
// are declared before the root that uses them.
constexpr std::string_view kOutputValues[] = {"table", "json"};

// url and output carry a default, while token is marked required and has none. The default of
// output, "table", has to remain one of kOutputValues.
constexpr ArgSpec kTopArgs[] = {
    {.id = "url",
     .long_name = "url",
     .value_name = "URL",
     .default_value = "http://localhost:3000",
     .env = "TOVRA_URL"},
    {.id = "token",
     .long_name = "token",
     .value_name = "TOKEN",
     .required = true,
     .env = "TOVRA_ADMIN_TOKEN",
     .hide_env_value = true},
    {.id = "output",
     .long_name = "output",
     .value_name = "OUTPUT",
     .type = ValueType::Choice,
     .default_value = "table",
     .env = "TOVRA_OUTPUT",
     .possible_values = kOutputValues},
};

// A new group needs its header included above and an entry here, and its spec must be usable in a
// constant expression.
constexpr CommandSpec kGroups[] = {
    commands::kUsersSpec,      commands::kBackendsSpec, commands::kSmartModelsSpec,
    commands::kSessionsSpec,   commands::kCacheSpec,    commands::kToolsSpec,
    commands::kMcpServersSpec, commands::kAuditLogSpec, commands::kAuditModeSpec,
    commands::kCleanupSpec,
};

constexpr CommandSpec kTop = {.name = "tovra-ctl",
                              .about = "CLI d'administration tovra-ai-proxy",
                              .args = kTopArgs,
                              .subcommands = kGroups};

}  // namespace

// The reference is to a constant with static storage, so it stays valid for the whole run and is
// the same object at each call.
const CommandSpec& command_tree() { return kTop; }

}  // namespace tovra::cli
