// The command tree of the `audit-mode` group.
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

// Declares the `audit-mode` group as constant data, built from the bottom up: the arguments of
// `enable`, then the subcommands that refer to them, then the group that refers to the
// subcommands. Each array has to come before the declaration that names it.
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

// Only `enable` names arguments; the other two leave theirs at the default.
inline constexpr CommandSpec kAuditModeSubcommands[] = {
    {.name = "enable",
     .about = "Activer le mode audit pour un modèle",
     .args = kAuditModeEnableArgs},
    {.name = "disable", .about = "Désactiver le mode audit"},
    {.name = "status", .about = "Consulter l'état courant du mode audit"},
};

inline constexpr CommandSpec kAuditModeSpec = {
    .name = "audit-mode", .about = "Gestion du mode audit", .subcommands = kAuditModeSubcommands};

}  // namespace tovra::cli::commands
