// The command tree of the `smart-models` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// Declares the `smart-models` level: one argument table for create, one for update, a handle for
// each row and the group node above the subcommands. Four ids occur in both tables, yet each table
// has its own handles, because an ArgRow is bound to one table. A record builder must therefore
// read create's values through the Create handles and update's through the Update ones.
inline constexpr ArgSpec kSmartModelsCreateArgs[] = {
    {.id = "name",
     .long_name = "name",
     .value_name = "NAME",
     .required = true,
     .help = "Nom du smart model (ex: \"tarquel:v1\")"},
    {.id = "system_prompt",
     .long_name = "system-prompt",
     .value_name = "SYSTEM_PROMPT",
     .required = true},
    {.id = "model_name",
     .long_name = "model-name",
     .value_name = "MODEL_NAME",
     .required = true,
     .help = "Modèle cerveau LLM (ex: \"qwen3.5:4b\")"},
    {.id = "max_parallel",
     .long_name = "max-parallel",
     .value_name = "MAX_PARALLEL",
     .type = ValueType::Signed32,
     .help = "Nombre de sous-tâches parallèles max (défaut: 4)"},
};
inline constexpr ArgRow<kSmartModelsCreateArgs, "name"> kSmartModelsCreateName{};
inline constexpr ArgRow<kSmartModelsCreateArgs, "system_prompt"> kSmartModelsCreateSystemPrompt{};
inline constexpr ArgRow<kSmartModelsCreateArgs, "model_name"> kSmartModelsCreateModelName{};
// No default is declared, so the 4 exists only in the help text; an omitted option leaves the
// record's `max_parallel` empty.
inline constexpr ArgRow<kSmartModelsCreateArgs, "max_parallel"> kSmartModelsCreateMaxParallel{};

// Only the id is required, and no row has a default: one would turn an omitted option into a value
// to send in the update.
inline constexpr ArgSpec kSmartModelsUpdateArgs[] = {
    {.id = "id",
     .kind = ArgKind::Positional,
     .value_name = "ID",
     .required = true,
     .help = "UUID du smart model"},
    {.id = "name", .long_name = "name", .value_name = "NAME"},
    {.id = "system_prompt", .long_name = "system-prompt", .value_name = "SYSTEM_PROMPT"},
    {.id = "model_name",
     .long_name = "model-name",
     .value_name = "MODEL_NAME",
     .help = "Modèle cerveau LLM (ex: \"qwen3.5:8b\")"},
    {.id = "max_parallel",
     .long_name = "max-parallel",
     .value_name = "MAX_PARALLEL",
     .type = ValueType::Signed32},
    {.id = "is_active",
     .long_name = "is-active",
     .value_name = "IS_ACTIVE",
     .type = ValueType::Boolean,
     .possible_values = kBooleanValues},
};
// The table's one positional, hence no long_name: in `update ID --name x`, ID belongs to this row
// and x to kSmartModelsUpdateName.
inline constexpr ArgRow<kSmartModelsUpdateArgs, "id"> kSmartModelsUpdateId{};
inline constexpr ArgRow<kSmartModelsUpdateArgs, "name"> kSmartModelsUpdateName{};
inline constexpr ArgRow<kSmartModelsUpdateArgs, "system_prompt"> kSmartModelsUpdateSystemPrompt{};
inline constexpr ArgRow<kSmartModelsUpdateArgs, "model_name"> kSmartModelsUpdateModelName{};
inline constexpr ArgRow<kSmartModelsUpdateArgs, "max_parallel"> kSmartModelsUpdateMaxParallel{};
// Takes a value instead of being a flag, since the record tells three cases apart: true, false and
// not given.
inline constexpr ArgRow<kSmartModelsUpdateArgs, "is_active"> kSmartModelsUpdateIsActive{};

inline constexpr CommandSpec kSmartModelsList = {.name = "list",
                                                 .about = "Liste tous les smart models"};
inline constexpr CommandSpec kSmartModelsCreate = {
    .name = "create", .about = "Crée un nouveau smart model", .args = kSmartModelsCreateArgs};
inline constexpr CommandSpec kSmartModelsUpdate = {.name = "update",
                                                   .about = "Met à jour un smart model existant",
                                                   .args = kSmartModelsUpdateArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kSmartModelsSubcommands[] = {
    &kSmartModelsList,
    &kSmartModelsCreate,
    &kSmartModelsUpdate,
};

// Third in kGroupTrees, so its registry row must be third too, or the build stops at the
// static_assert.
inline constexpr CommandSpec kSmartModelsTree = {.name = "smart-models",
                                                 .about = "Gestion des smart models",
                                                 .subcommands = kSmartModelsSubcommands};

}  // namespace tovra::cli::commands
