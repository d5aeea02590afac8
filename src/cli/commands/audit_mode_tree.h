// The command tree of the `audit-mode` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// Describes the `audit-mode` group as constant data and names the parts that the code reads back.
// The rows feed the subcommands and these feed the group, while the named rows and references let
// audit_mode_args() ask for a value or test which subcommand was given.
inline constexpr ArgSpec kAuditModeEnableArgs[] = {
    {.id = "model",
     .long_name = "model",
     .value_name = "MODEL",
     .required = true,
     .help = "Nom du modèle (ex: \"qwen3:0.6b\")"},
    {.id = "timeout_secs",
     .long_name = "timeout-secs",
     .value_name = "TIMEOUT_SECS",
     .type = ValueType::Unsigned64,
     .help = "Durée en secondes (défaut: 900, max: 3600)"},
};
// The index follows the row's position: swapping two rows means swapping these too.
inline constexpr ArgRow<kAuditModeEnableArgs, 0> kAuditModeEnableModel{};
inline constexpr ArgRow<kAuditModeEnableArgs, 1> kAuditModeEnableTimeoutSecs{};

inline constexpr CommandSpec kAuditModeSubcommands[] = {
    {.name = "enable",
     .about = "Activer le mode audit pour un modèle",
     .args = kAuditModeEnableArgs},
    {.name = "disable", .about = "Désactiver le mode audit"},
    {.name = "status", .about = "Consulter l'état courant du mode audit"},
};
// References, not copies: rows are compared by address, and a copy would have another one.
inline constexpr const CommandSpec& kAuditModeEnable = kAuditModeSubcommands[0];
inline constexpr const CommandSpec& kAuditModeDisable = kAuditModeSubcommands[1];
inline constexpr const CommandSpec& kAuditModeStatus = kAuditModeSubcommands[2];

inline constexpr CommandSpec kAuditModeTree = {
    .name = "audit-mode", .about = "Gestion du mode audit", .subcommands = kAuditModeSubcommands};

}  // namespace tovra::cli::commands
