// The registry of command groups: one row per group of the command tree, in the tree's order. A
// row names the group's level of the tree, the builder of its argument record and its handler;
// the `Command` variant and the dispatch follow from the rows. A new group is its own files
// (tree, record, handler), one entry in the tree's list of groups (top_tree.h) and one row here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/commands/audit_log.h"
#include "cli/commands/audit_mode.h"
#include "cli/commands/backends.h"
#include "cli/commands/cache.h"
#include "cli/commands/cleanup.h"
#include "cli/commands/console.h"
#include "cli/commands/mcp_servers.h"
#include "cli/commands/sessions.h"
#include "cli/commands/smart_models.h"
#include "cli/commands/tools.h"
#include "cli/commands/tree/top_tree.h"
#include "cli/commands/users.h"

namespace tovra::cli::commands {

// One group: `Tree`, its level of the command tree; `Build`, from that level of a parse result
// to the group's record (nothing when the parse does not have the shape the tree declares);
// `Run`, the handler of the record.
template <const CommandSpec& Tree, auto Build, auto Run>
struct Group {
  using Args = typename std::invoke_result_t<decltype(Build), const Matches&>::value_type;
  static_assert(
      std::is_same_v<std::invoke_result_t<decltype(Build), const Matches&>, std::optional<Args>>,
      "a record builder returns std::optional of the group's record");
  static_assert(std::is_invocable_r_v<Outcome, decltype(Run), client::AdminClient&, const Args&,
                                      output::OutputFormat, Console&>,
                "a handler takes the client, the group's record, the format and the console");
  static constexpr const CommandSpec& tree = Tree;
  static constexpr auto build = Build;
  static constexpr auto run = Run;
};

// How many of `Types` are `T`.
template <typename T, typename... Types>
inline constexpr size_t kOccurrences = (size_t{std::is_same_v<T, Types>} + ... + 0);

template <typename... Rows>
struct Registry {
  // One alternative per group, each carrying the group's record, in the order of the rows.
  using Command = std::variant<typename Rows::Args...>;
  static_assert(((kOccurrences<typename Rows::Args, typename Rows::Args...> == 1) && ...),
                "every group has a record of its own type");

  // Whether the rows name the groups of `groups`, each once and in its order: then every group
  // the parser can choose has its record and its handler, and the alternatives of `Command`
  // follow the help listing.
  static constexpr bool follows(std::span<const CommandSpec* const> groups) {
    if (groups.size() != sizeof...(Rows)) return false;
    size_t place = 0;
    return ((groups[place++] == &Rows::tree) && ...);
  }

  // The record of the group chosen at `group`, a level of a parse result under the top level.
  static std::optional<Command> build(const Matches& group) {
    return build_at(group, std::index_sequence_for<Rows...>{});
  }

  // Calls the handler of the chosen group.
  static Outcome run(client::AdminClient& client, const Command& command,
                     output::OutputFormat format, Console& console) {
    return run_at(client, command, format, console, std::index_sequence_for<Rows...>{});
  }

 private:
  template <size_t I>
  using Row = std::tuple_element_t<I, std::tuple<Rows...>>;

  template <size_t... I>
  static std::optional<Command> build_at(const Matches& group, std::index_sequence<I...>) {
    std::optional<Command> command;
    auto try_row = [&]<size_t Index>(std::integral_constant<size_t, Index>) {
      if (!group.is(Row<Index>::tree)) return false;
      if (auto args = Row<Index>::build(group)) {
        command.emplace(std::in_place_index<Index>, std::move(*args));
      }
      return true;
    };
    (try_row(std::integral_constant<size_t, I>{}) || ...);
    return command;
  }

  template <size_t... I>
  static Outcome run_at(client::AdminClient& client, const Command& command,
                        output::OutputFormat format, Console& console, std::index_sequence<I...>) {
    Outcome outcome = Ok{};
    auto try_row = [&]<size_t Index>(std::integral_constant<size_t, Index>) {
      if (command.index() != Index) return false;
      outcome = Row<Index>::run(client, std::get<Index>(command), format, console);
      return true;
    };
    (try_row(std::integral_constant<size_t, I>{}) || ...);
    return outcome;
  }
};

// clang-format off
using Groups = Registry<
    Group<kUsersTree, users_args, run_users>,
    Group<kBackendsTree, backends_args, run_backends>,
    Group<kSmartModelsTree, smart_models_args, run_smart_models>,
    Group<kSessionsTree, sessions_args, run_sessions>,
    Group<kCacheTree, cache_args, run_cache>,
    Group<kToolsTree, tools_args, run_tools>,
    Group<kMcpServersTree, mcp_servers_args, run_mcp_servers>,
    Group<kAuditLogTree, audit_log_args, run_audit_log>,
    Group<kAuditModeTree, audit_mode_args, run_audit_mode>,
    Group<kCleanupTree, cleanup_args, run_cleanup>>;
// clang-format on
static_assert(Groups::follows(kGroupTrees), "one row per group of the tree, in the tree's order");

}  // namespace tovra::cli::commands
