// The command tree of the `audit-log` command (no subcommands), and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

inline constexpr ArgSpec kAuditLogArgs[] = {
    {.id = "since", .long_name = "since", .value_name = "SINCE"},
    {.id = "action", .long_name = "action", .value_name = "ACTION"},
    {.id = "resource_type", .long_name = "resource-type", .value_name = "RESOURCE_TYPE"},
    {.id = "limit",
     .long_name = "limit",
     .value_name = "LIMIT",
     .type = ValueType::Unsigned32,
     .default_value = "100"},
};
inline constexpr ArgRow<kAuditLogArgs, "since"> kAuditLogSince{};
inline constexpr ArgRow<kAuditLogArgs, "action"> kAuditLogAction{};
inline constexpr ArgRow<kAuditLogArgs, "resource_type"> kAuditLogResourceType{};
inline constexpr ArgRow<kAuditLogArgs, "limit"> kAuditLogLimit{};

inline constexpr CommandSpec kAuditLogTree = {
    .name = "audit-log", .about = "Consultation de l'audit log", .args = kAuditLogArgs};

}  // namespace tovra::cli::commands
