// Any command line and environment into the parser: exactly one outcome, and a usable one.
//
// Input: one byte choosing which streams are terminals, then NUL-separated words: the process
// arguments (the program's name first), an empty word, then NAME=VALUE environment entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "cli/command_tree.h"
#include "cli/commands/command.h"
#include "cli/output/output.h"
#include "cli/parser.h"

namespace {

using namespace tovra;

// The precision in "%.*s" bounds the print, since a string_view need not end in a NUL; a NUL
// inside the detail still cuts it short. The abort is what makes the fuzzer keep the input.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "command line: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// A token given as "--token=VALUE" before any "--", or through TOVRA_ADMIN_TOKEN, that is
// recognisable and typed nowhere else: no text the parser writes may show it. The text may still
// hold the same bytes put together by the program from other words (the invocation name
// followed by " [OPTIONS]" is a prefix of such a token): see token_copies.
std::vector<std::string_view> secrets(const std::vector<std::string_view>& args,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string_view> candidates;
  // Starts at 1 because args[0] is the program's name. The views collected here point into args
  // and env, so the result must not outlive either.
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].starts_with("--token=")) candidates.push_back(args[i].substr(8));
  }
  for (const auto& [name, value] : env) {
    if (name == "TOVRA_ADMIN_TOKEN") candidates.push_back(value);
  }
  std::vector<std::string_view> kept;
  for (std::string_view candidate : candidates) {
    // A short or ordinary value could turn up in the parser's own wording by chance; the length
    // and the marker rule that out.
    if (candidate.size() < 8 || candidate.find("S3CR3T") == std::string_view::npos) continue;
    size_t seen = 0;
    for (size_t i = 0; i < args.size(); ++i) {
      // Counts words holding the candidate, its own included, not occurrences. With
      // "--token=S3CR3T99" and a second word "S3CR3T99", seen is 2 and the candidate is dropped,
      // since an error may rightly quote that other word.
      if (args[i].find(candidate) != std::string_view::npos) ++seen;
    }
    for (const auto& [name, value] : env) {
      if ((name + "=" + value).find(candidate) != std::string::npos) ++seen;
    }
    if (seen == 1) kept.push_back(candidate);
  }
  return kept;
}

size_t occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// How many of the token's occurrences in `text` the program copied from the token itself: the
// same command line with one letter of the token changed is parsed again, and what its text
// still holds of the token was put together from other words.
size_t token_copies(std::string_view text, std::string_view token,
                    const std::vector<std::string_view>& args,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    const cli::Terminals& terminals) {
  std::string changed(token);
  changed[changed.find("S3CR3T") + 5] = 'U';
  auto change = [&](std::string_view word) {
    std::string copy(word);
    size_t at = copy.find(token);
    if (at != std::string::npos) copy.replace(at, token.size(), changed);
    return copy;
  };
  std::vector<std::string> words;
  words.reserve(args.size());
  for (std::string_view word : args) words.push_back(change(word));
  std::vector<std::string_view> other_args(words.begin(), words.end());
  std::vector<std::pair<std::string, std::string>> other_env;
  for (const auto& [name, value] : env) other_env.emplace_back(name, change(value));
  cli::ParseOutcome other = cli::parse(cli::commands::command_tree(), other_args,
                                       Environment::from_pairs(other_env), terminals);
  const auto* exit = std::get_if<cli::Exit>(&other);
  size_t composed = exit == nullptr ? 0 : occurrences(exit->text, token);
  size_t found = occurrences(text, token);
  return found > composed ? found - composed : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  cli::Terminals terminals{.stdout_is_terminal = (data[0] & 1) != 0,
                           .stderr_is_terminal = (data[0] & 2) != 0};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool in_env = false;
  while (true) {
    size_t nul = rest.find('\0');
    std::string_view word = rest.substr(0, nul);
    if (!in_env && word.empty() && !args.empty()) {
      in_env = true;
    } else if (in_env) {
      size_t equals = word.find('=');
      if (equals != std::string_view::npos && equals > 0) {
        env.emplace_back(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1)));
      }
    } else {
      args.push_back(word);
    }
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (args.empty()) args.push_back("tovra-ctl");
  Environment environment = Environment::from_pairs(env);

  cli::ParseOutcome outcome =
      cli::parse(cli::commands::command_tree(), args, environment, terminals);
  cli::ParseOutcome again = cli::parse(cli::commands::command_tree(), args, environment, terminals);
  if (outcome.index() != again.index()) fail("two parses of one command line disagree");

  if (const auto* exit = std::get_if<cli::Exit>(&outcome)) {
    const auto& second = std::get<cli::Exit>(again);
    if (exit->text != second.text || exit->status != second.status) {
      fail("two parses of one command line disagree", exit->text);
    }
    if (exit->status != ExitStatus::Success && exit->status != ExitStatus::Usage)
      fail("an exit status other than 0 or 2");
    if (exit->status == ExitStatus::Success && exit->stream != cli::Stream::Stdout)
      fail("success on stderr");
    if (exit->status == ExitStatus::Usage && exit->stream != cli::Stream::Stderr)
      fail("failure on stdout");
    if (exit->text.empty() || exit->text.back() != '\n')
      fail("a text without its newline", exit->text);
    for (std::string_view secret : secrets(args, env)) {
      if (token_copies(exit->text, secret, args, env, terminals) > 0) {
        fail("the token was printed", exit->text);
      }
    }
    return 0;
  }

  // A parse result must carry everything the entry takes out of it.
  const auto& top = std::get<cli::Matches>(outcome);
  if (!top.value(cli::commands::kTopUrl)) fail("a parse result without a URL");
  if (!top.value(cli::commands::kTopToken)) fail("a parse result without a token");
  auto format = top.value(cli::commands::kTopOutput);
  if (!format || !output::parse_output_format(*format)) fail("a parse result without a format");
  if (!cli::commands::command_from_matches(top)) fail("a parse result that names no command");
  return 0;
}
