// The command tree of the `users` group, and a name for each of its rows: the record builder
// reads every value through the row that declares it.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// Describes the `users` group as constant tables: an argument table for each distinct signature, a
// row constant for each argument, a subcommand table that refers to the argument tables, and a
// root that refers to the subcommands. Rows and subcommands are named by their position, so
// reordering a table means renumbering the constants below it. The objects are inline constants
// with one address in the whole program, so code that compares arguments or commands by pointer,
// as the context usage line does, sees the same object everywhere.
inline constexpr ArgSpec kUsersListArgs[] = {
    {.id = "page",
     .long_name = "page",
     .value_name = "PAGE",
     .type = ValueType::Unsigned32,
     .default_value = "1"},
    {.id = "limit",
     .long_name = "limit",
     .value_name = "LIMIT",
     .type = ValueType::Unsigned32,
     .default_value = "50"},
};
// The index is the position in the table above. Swapping only the table rows would still compile,
// because both are Unsigned32, and each value would then be read as the other.
inline constexpr ArgRow<kUsersListArgs, 0> kUsersListPage{};
inline constexpr ArgRow<kUsersListArgs, 1> kUsersListLimit{};

// Create holds a plain int64_t, so quota needs a default to have a value when the option is left
// out; email has none and stays optional.
inline constexpr ArgSpec kUsersCreateArgs[] = {
    {.id = "name", .long_name = "name", .value_name = "NAME", .required = true},
    {.id = "email", .long_name = "email", .value_name = "EMAIL"},
    {.id = "quota",
     .long_name = "quota",
     .value_name = "QUOTA",
     .type = ValueType::Signed64,
     .default_value = "-1"},
};
inline constexpr ArgRow<kUsersCreateArgs, 0> kUsersCreateName{};
inline constexpr ArgRow<kUsersCreateArgs, 1> kUsersCreateEmail{};
inline constexpr ArgRow<kUsersCreateArgs, 2> kUsersCreateQuota{};

// Neither option has a default, so leaving one out stays distinct from giving a value, as the
// optionals in Update require.
inline constexpr ArgSpec kUsersUpdateArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
    {.id = "quota", .long_name = "quota", .value_name = "QUOTA", .type = ValueType::Signed64},
    {.id = "active",
     .long_name = "active",
     .value_name = "ACTIVE",
     .type = ValueType::Boolean,
     .possible_values = kBooleanValues},
};
inline constexpr ArgRow<kUsersUpdateArgs, 0> kUsersUpdateId{};
inline constexpr ArgRow<kUsersUpdateArgs, 1> kUsersUpdateQuota{};
inline constexpr ArgRow<kUsersUpdateArgs, 2> kUsersUpdateActive{};

// The one argument of delete, rotate-key, quota and reset-quota.
inline constexpr ArgSpec kUsersIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kUsersIdArgs, 0> kUsersId{};

// Both options carry the same group name, which ties them together as two forms of one action. The
// flag's value name does not show in help, since only options print one.
inline constexpr ArgSpec kUsersSetOauth2IssuerArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
    {.id = "issuer",
     .long_name = "issuer",
     .value_name = "ISSUER",
     .help = "URL de l'issuer OAuth2 à associer",
     .group = "issuer_action"},
    {.id = "clear",
     .kind = ArgKind::Flag,
     .long_name = "clear",
     .value_name = "CLEAR",
     .help = "Effacer l'issuer OAuth2 (passe oauth2_issuer à null)",
     .group = "issuer_action"},
};
inline constexpr ArgRow<kUsersSetOauth2IssuerArgs, 0> kUsersSetOauth2IssuerId{};
inline constexpr ArgRow<kUsersSetOauth2IssuerArgs, 1> kUsersSetOauth2IssuerIssuer{};
inline constexpr ArgRow<kUsersSetOauth2IssuerArgs, 2> kUsersSetOauth2IssuerClear{};

// Help lists the subcommands in this order, and the constants below count on it.
inline constexpr CommandSpec kUsersSubcommands[] = {
    {.name = "list", .args = kUsersListArgs},
    {.name = "create", .args = kUsersCreateArgs},
    {.name = "update", .args = kUsersUpdateArgs},
    {.name = "delete", .args = kUsersIdArgs},
    {.name = "rotate-key", .args = kUsersIdArgs},
    {.name = "quota", .args = kUsersIdArgs},
    {.name = "reset-quota", .args = kUsersIdArgs},
    {.name = "set-oauth2-issuer", .args = kUsersSetOauth2IssuerArgs},
};
// References rather than copies, so their addresses are those of the table entries.
inline constexpr const CommandSpec& kUsersList = kUsersSubcommands[0];
inline constexpr const CommandSpec& kUsersCreate = kUsersSubcommands[1];
inline constexpr const CommandSpec& kUsersUpdate = kUsersSubcommands[2];
inline constexpr const CommandSpec& kUsersDelete = kUsersSubcommands[3];
inline constexpr const CommandSpec& kUsersRotateKey = kUsersSubcommands[4];
inline constexpr const CommandSpec& kUsersQuota = kUsersSubcommands[5];
inline constexpr const CommandSpec& kUsersResetQuota = kUsersSubcommands[6];
inline constexpr const CommandSpec& kUsersSetOauth2Issuer = kUsersSubcommands[7];

inline constexpr CommandSpec kUsersTree = {
    .name = "users", .about = "Gestion des utilisateurs", .subcommands = kUsersSubcommands};

}  // namespace tovra::cli::commands
