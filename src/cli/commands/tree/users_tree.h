// The command tree of the `users` group, and a name for each of its rows: the record builder
// reads every value through the row that declares it.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// Declares the `users` subcommands and their arguments as constant tables. Each argument array
// serves two readers: a CommandSpec lists it through `.args`, and ArgRow constants name its rows.
// Matches::value takes such a constant, finds the parsed entry by the row's address and derives
// the C++ type from the row's kind and type, so changing `.type` also changes what the reader of
// that row receives.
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
inline constexpr ArgRow<kUsersListArgs, "page"> kUsersListPage{};
inline constexpr ArgRow<kUsersListArgs, "limit"> kUsersListLimit{};

inline constexpr ArgSpec kUsersCreateArgs[] = {
    {.id = "name", .long_name = "name", .value_name = "NAME", .required = true},
    {.id = "email", .long_name = "email", .value_name = "EMAIL"},
    {.id = "quota",
     .long_name = "quota",
     .value_name = "QUOTA",
     .type = ValueType::Signed64,
     .default_value = "-1"},
};
inline constexpr ArgRow<kUsersCreateArgs, "name"> kUsersCreateName{};
inline constexpr ArgRow<kUsersCreateArgs, "email"> kUsersCreateEmail{};
inline constexpr ArgRow<kUsersCreateArgs, "quota"> kUsersCreateQuota{};

// Neither option has a default, unlike quota in create: an omitted --quota leaves no entry and
// reads as nullopt. With a default of "-1", value() alone could not tell an omitted quota from a
// requested -1.
inline constexpr ArgSpec kUsersUpdateArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
    {.id = "quota", .long_name = "quota", .value_name = "QUOTA", .type = ValueType::Signed64},
    {.id = "active",
     .long_name = "active",
     .value_name = "ACTIVE",
     .type = ValueType::Boolean,
     .possible_values = kBooleanValues},
};
inline constexpr ArgRow<kUsersUpdateArgs, "id"> kUsersUpdateId{};
inline constexpr ArgRow<kUsersUpdateArgs, "quota"> kUsersUpdateQuota{};
inline constexpr ArgRow<kUsersUpdateArgs, "active"> kUsersUpdateActive{};

// The one argument of delete, rotate-key, quota and reset-quota.
inline constexpr ArgSpec kUsersIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
// One constant serves all four commands because they share this array, so the address matches
// whichever of them was parsed.
inline constexpr ArgRow<kUsersIdArgs, "id"> kUsersId{};

// `issuer` reads as an optional string, `clear` as a plain bool because it is a flag. Help and
// usage print a flag without its value name, so "CLEAR" does not show there.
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
// Not interchangeable with kUsersId: that row has the same id but lives in another array, and
// lookup goes by address.
inline constexpr ArgRow<kUsersSetOauth2IssuerArgs, "id"> kUsersSetOauth2IssuerId{};
inline constexpr ArgRow<kUsersSetOauth2IssuerArgs, "issuer"> kUsersSetOauth2IssuerIssuer{};
inline constexpr ArgRow<kUsersSetOauth2IssuerArgs, "clear"> kUsersSetOauth2IssuerClear{};

// `inline` gives each spec one address across the program, which Matches::is depends on when it
// compares levels by pointer.
inline constexpr CommandSpec kUsersList = {.name = "list", .args = kUsersListArgs};
inline constexpr CommandSpec kUsersCreate = {.name = "create", .args = kUsersCreateArgs};
inline constexpr CommandSpec kUsersUpdate = {.name = "update", .args = kUsersUpdateArgs};
inline constexpr CommandSpec kUsersDelete = {.name = "delete", .args = kUsersIdArgs};
inline constexpr CommandSpec kUsersRotateKey = {.name = "rotate-key", .args = kUsersIdArgs};
inline constexpr CommandSpec kUsersQuota = {.name = "quota", .args = kUsersIdArgs};
inline constexpr CommandSpec kUsersResetQuota = {.name = "reset-quota", .args = kUsersIdArgs};
inline constexpr CommandSpec kUsersSetOauth2Issuer = {.name = "set-oauth2-issuer",
                                                      .args = kUsersSetOauth2IssuerArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kUsersSubcommands[] = {
    &kUsersList,      &kUsersCreate, &kUsersUpdate,     &kUsersDelete,
    &kUsersRotateKey, &kUsersQuota,  &kUsersResetQuota, &kUsersSetOauth2Issuer,
};

inline constexpr CommandSpec kUsersTree = {
    .name = "users", .about = "Gestion des utilisateurs", .subcommands = kUsersSubcommands};

}  // namespace tovra::cli::commands
