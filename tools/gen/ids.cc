// Which positional arguments take the ids of a group's list.
#include "ids.h"

namespace tovra::gen {

std::optional<IdSource> id_source(const cli::CommandSpec& root, const Level& level) {
  if (level.path.size() != 2 || level.is_help()) return std::nullopt;
  std::vector<const cli::ArgSpec*> positionals = positionals_of(*level.command);
  if (positionals.empty()) return std::nullopt;
  std::string_view member = positionals.front()->id;
  if (member != "id" && member != "name") return std::nullopt;
  for (const cli::CommandSpec* group : subcommands_of(root)) {
    if (group->name != level.path[0]) continue;
    for (const cli::CommandSpec* sub : subcommands_of(*group)) {
      // The list itself takes no id; a group without a list has no ids to offer.
      if (sub->name == "list" && sub != level.command) return IdSource{group->name, member};
    }
  }
  return std::nullopt;
}

}  // namespace tovra::gen
