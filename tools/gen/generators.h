// The texts generated from the command tree: shell completions for bash, zsh and fish, and the
// manual page tovra-ctl(1).
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "cli/command_tree.h"

namespace tovra::gen {

// Each returns the whole file, or a message when a name of the tree could not be written safely
// in the target language (the generators only emit names made of letters, digits, "-", "_",
// ".", ":").
Expected<std::string, std::string> bash_completion(const cli::CommandSpec& root);
Expected<std::string, std::string> zsh_completion(const cli::CommandSpec& root);
Expected<std::string, std::string> fish_completion(const cli::CommandSpec& root);
// `date` is the page's date (YYYY-MM-DD) as shown in its footer.
Expected<std::string, std::string> man_page(const cli::CommandSpec& root, std::string_view date);

// Whether `name` can be written unquoted in every shell the generators write for.
bool is_plain_word(std::string_view name);

}  // namespace tovra::gen
