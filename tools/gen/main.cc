// tovra-gen: writes the shell completions and the manual page of tovra-ctl from its command tree,
// at build time, so that they never drift from the program.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/exit_status.h"
#include "cli/commands/tree/top_tree.h"
#include "generators.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "tovra-gen : %s\n", message.c_str());
  return tovra::exit_code(tovra::ExitStatus::Failure);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    return fail("usage : tovra-gen bash|zsh|fish|man FICHIER [AAAA-MM-JJ]");
  }
  std::string_view kind = argv[1];
  std::string date = argc == 4 ? argv[3] : "";
  const tovra::cli::CommandSpec& tree = tovra::cli::commands::command_tree();
  tovra::Expected<std::string, std::string> text = std::string();
  if (kind == "bash") {
    text = tovra::gen::bash_completion(tree);
  } else if (kind == "zsh") {
    text = tovra::gen::zsh_completion(tree);
  } else if (kind == "fish") {
    text = tovra::gen::fish_completion(tree);
  } else if (kind == "man") {
    if (date.empty()) return fail("la page de manuel demande sa date (AAAA-MM-JJ)");
    text = tovra::gen::man_page(tree, date);
  } else {
    return fail("genre inconnu : " + std::string(kind));
  }
  if (!text) return fail(text.error());

  // Written beside the target, then moved over it: a failed run never leaves half a file.
  std::string path = argv[2];
  std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return fail("impossible d'écrire " + partial);
  bool written = std::fwrite(text->data(), 1, text->size(), file) == text->size();
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return fail("impossible d'écrire " + path);
  }
  return tovra::exit_code(tovra::ExitStatus::Success);
}
