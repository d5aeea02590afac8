// The depth-first walk of the command tree with its built-in entries.
#include "walk.h"

namespace tovra::gen {
namespace {

// Each call owns its copy of the path, so a name added for one subcommand never leaks into its
// siblings. A top level holding users, itself holding list, yields the paths {}, {users}, {users,
// list}.
void collect(const cli::CommandSpec& command, std::vector<std::string_view> path,
             std::vector<Level>& levels) {
  // Stores a pointer into the tree, so the levels must not outlive it.
  levels.push_back({path, &command});
  cli::for_each_subcommand(command, [&](const cli::CommandSpec& sub) {
    std::vector<std::string_view> below = path;
    below.push_back(sub.name);
    collect(sub, std::move(below), levels);
  });
}

}  // namespace

std::vector<Level> all_levels(const cli::CommandSpec& root) {
  std::vector<Level> levels;
  collect(root, {}, levels);
  return levels;
}

std::vector<const cli::ArgSpec*> options_of(const cli::CommandSpec& command) {
  std::vector<const cli::ArgSpec*> options;
  // Keeping the address requires the callback to receive a lasting object, not a temporary.
  cli::for_each_option(command, [&](const cli::ArgSpec& arg) { options.push_back(&arg); });
  return options;
}

std::vector<const cli::ArgSpec*> positionals_of(const cli::CommandSpec& command) {
  std::vector<const cli::ArgSpec*> positionals;
  // Declared order matters: zsh_completion attaches the server's ids to the front element.
  for (const cli::ArgSpec& arg : command.args) {
    if (arg.kind == cli::ArgKind::Positional) positionals.push_back(&arg);
  }
  return positionals;
}

std::vector<const cli::CommandSpec*> subcommands_of(const cli::CommandSpec& command) {
  std::vector<const cli::CommandSpec*> subcommands;
  cli::for_each_subcommand(command,
                           [&](const cli::CommandSpec& sub) { subcommands.push_back(&sub); });
  return subcommands;
}

std::string join(const std::vector<std::string_view>& path, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < path.size(); ++i) {
    // An empty path gives "", the top level's label in the zsh case.
    if (i > 0) joined += separator;
    joined += path[i];
  }
  return joined;
}

}  // namespace tovra::gen
