// The command tree of the `audit-mode` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// Builds the `audit-mode` level of the command tree as constants: the options of enable, the three
// subcommands and the group node that points at them.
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
inline constexpr ArgRow<kAuditModeEnableArgs, "model"> kAuditModeEnableModel{};
// Looked up by `id`, spelled with an underscore, not by the `timeout-secs` typed by the user. The
// 900 and 3600 are help text only: the row declares no default and no range.
inline constexpr ArgRow<kAuditModeEnableArgs, "timeout_secs"> kAuditModeEnableTimeoutSecs{};

inline constexpr CommandSpec kAuditModeEnable = {.name = "enable",
                                                 .about = "Activer le mode audit pour un modèle",
                                                 .args = kAuditModeEnableArgs};
inline constexpr CommandSpec kAuditModeDisable = {.name = "disable",
                                                  .about = "Désactiver le mode audit"};
inline constexpr CommandSpec kAuditModeStatus = {.name = "status",
                                                 .about = "Consulter l'état courant du mode audit"};

// In the order of the help listing.
inline constexpr const CommandSpec* kAuditModeSubcommands[] = {
    &kAuditModeEnable,
    &kAuditModeDisable,
    &kAuditModeStatus,
};

// The registry matches a group by this object's address, so a copy with equal fields would not
// pass its static_assert.
inline constexpr CommandSpec kAuditModeTree = {
    .name = "audit-mode", .about = "Gestion du mode audit", .subcommands = kAuditModeSubcommands};

}  // namespace tovra::cli::commands
