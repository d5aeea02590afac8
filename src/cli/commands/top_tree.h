// The top level of the command tree: "tovra-ctl" and its three options, whose rows the entry
// reads the URL, the token and the output format through. The groups below it come from the
// registry (registry.h).
#pragma once

#include "cli/command_tree.h"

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
inline constexpr ArgRow<kTopArgs, 0> kTopUrl{};
inline constexpr ArgRow<kTopArgs, 1> kTopToken{};
inline constexpr ArgRow<kTopArgs, 2> kTopOutput{};

// The whole tree: the top level with every group of the registry below it, in its order.
const CommandSpec& command_tree();

}  // namespace tovra::cli::commands
