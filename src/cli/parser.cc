// The command-line parser: words and environment against the command tree, level by level.
#include "cli/parser.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/expected.h"
#include "cli/builtins.h"
#include "cli/convert.h"
#include "cli/help.h"
#include "cli/styled_text.h"
#include "cli/usage_error.h"
#include "text/utf8.h"

namespace tovra::cli {

namespace {

// A step that either goes on or ends the run with its outcome (help, version or usage error).
using Step = Expected<Ok, Exit>;

// What is known about one level while its words are read.
struct LevelState {
  // Held by reference, so the Level given to read_level has to outlive this state; both last for
  // one call of it.
  const Level& level;
  Matches matches;
  // The arguments given on the command line, in the order they were first read.
  std::vector<const ArgSpec*> given;
  // The option waiting for its value, and that value once the next word supplied it.
  const ArgSpec* pending = nullptr;
  // An optional because an empty word is still a value: `--name ""` holds an engaged view of
  // length zero, not a missing one.
  std::optional<std::string_view> pending_value;
  // Counts filled slots, not words: a repeatable argument never raises it.
  size_t positionals_filled = 0;
  bool options_ended = false;  // after "--"

  // Compares addresses, not names, so `arg` has to be the same object that was recorded from the
  // command tree.
  bool was_given(const ArgSpec& arg) const {
    return std::find(given.begin(), given.end(), &arg) != given.end();
  }
};

// A lone "-" is not dashed and can be a value, while "-1" is, so `--quota -1` leaves --quota
// without a value.
bool is_dashed(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The nested read_level calls share one cursor that moves only forward, so a Parser serves a
// single command line.
class Parser {
 public:
  Parser(std::span<const std::string_view> words, const Environment& environment,
         Terminals terminals, std::span<const ArgSpec* const> supplied)
      : words_(words), environment_(environment), terminals_(terminals), supplied_(supplied) {}

  // Reads the words of `level` and, when one selects a subcommand, that subcommand's words;
  // then completes the level.
  Expected<Matches, Exit> read_level(const Level& level) {
    LevelState state{level, Matches(*level.command)};
    const CommandSpec& command = *level.command;
    while (next_ < words_.size()) {
      // The cursor moves on before the word is handled, so in long_option `words_.subspan(next_)`
      // holds just the words after the unknown option.
      std::string_view word = words_[next_++];
      if (state.options_ended) {
        TRY(positional(state, word));
      } else if (state.pending != nullptr && !state.pending_value && !is_dashed(word)) {
        state.pending_value = word;  // even a subcommand's name, "help" included
      } else if (word == "--") {
        // A pending option stays pending here but can no longer take a word: in `--quota -- -1 ID`
        // the "-1" goes to positional, which settles --quota and reports its missing value.
        state.options_ended = true;
      } else if (word.starts_with("--")) {
        TRY(long_option(state, word.substr(2)));
      } else if (is_dashed(word)) {
        TRY(short_flags(state, word.substr(1)));
      } else if (!command.subcommands.empty()) {
        // Tested only where the command has subcommands; in `users delete help` the word is the
        // ID.
        if (word == kHelpCommand.name) return help_command(level);
        const CommandSpec* sub = find_subcommand(command, word);
        if (sub == nullptr) return fail(unrecognized_subcommand_error(level, word));
        // The subcommand is read and completed before anything held at this level is settled.
        Level child = level.child(*sub);
        // The child reads on from the shared cursor to the last word, hence the break below. If it
        // ends in an Exit, TRY returns at once and a bad value held at this level is not reported.
        Matches sub_matches = TRY(read_level(child));
        state.matches.set_subcommand(std::make_unique<Matches>(std::move(sub_matches)));
        break;
      } else {
        TRY(positional(state, word));
      }
    }
    TRY(complete(state));
    // A member of a local is not moved implicitly on return, so the move is spelled out.
    return std::move(state.matches);
  }

 private:
  Unexpected<Exit> fail(const StyledText& message) const {
    bool colour = use_colour(Stream::Stderr, environment_, terminals_);
    return unexpected(Exit{Stream::Stderr, ExitStatus::Usage, message.render(colour)});
  }

  Unexpected<Exit> show_help(const Level& level, Stream stream, ExitStatus status) const {
    bool colour = use_colour(stream, environment_, terminals_);
    return unexpected(Exit{stream, status, help_text(level, environment_).render(colour)});
  }

  Unexpected<Exit> show_version(const Level& level) const {
    return unexpected(Exit{Stream::Stdout, ExitStatus::Success, version_line(level)});
  }

  // "help" and the command names after it, looked up level by level from `level`.
  Expected<Matches, Exit> help_command(const Level& level) {
    Level help_level = level.child(kHelpCommand);
    // The topic names are read as ordinary positional values of the help command, so `--` and the
    // UTF-8 check work for them as elsewhere.
    Matches names = TRY(read_level(help_level));
    Level target = level;
    for (const MatchedArg& arg : names.args()) {
      const std::string* name = std::get_if<std::string>(&arg.value);
      if (name == nullptr) continue;
      const CommandSpec* sub = find_subcommand(*target.command, *name);
      if (sub == nullptr) return fail(unknown_help_topic_error(target, *name));
      target = target.child(*sub);
    }
    // Help travels as an Exit, so the levels above return it without completing themselves:
    // `--output xml help users list` prints the help despite the bad value.
    return show_help(target, Stream::Stdout, ExitStatus::Success);
  }

  Step long_option(LevelState& state, std::string_view body) {
    const Level& level = state.level;
    // Splits at the first '=', so `--url=a=b` gives "url" and "a=b". Without one, `equals` is npos
    // and substr takes the whole body as the name.
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) attached = body.substr(equals + 1);

    const ArgSpec* arg = find_option(*level.command, name);
    if (arg == nullptr) {
      // An unknown option is the only error reported, whatever is still pending.
      return fail(unknown_long_error(level, name, words_.subspan(next_), state.given));
    }
    // Settling comes before the help flag is looked at, so `--page x --help` reports the bad page.
    TRY(settle_pending(state));

    if (arg->kind == ArgKind::Flag) {
      // Tests for presence, not content, so `--help=` fails too, although its value is empty.
      if (attached) {
        std::vector<const ArgSpec*> mentioned;
        for (const ArgSpec* given : state.given) {
          if (!given->required) mentioned.push_back(given);
        }
        mentioned.push_back(arg);
        return fail(unexpected_flag_value_error(level, *arg, *attached, mentioned));
      }
      // Answered on the spot: later words are not read and complete does not run, so missing
      // arguments go unreported.
      if (is_help_flag(*arg)) return show_help(level, Stream::Stdout, ExitStatus::Success);
      if (is_version_flag(*arg)) return show_version(level);
      if (state.was_given(*arg)) return fail(repeated_argument_error(level, *arg));
      state.given.push_back(arg);
      state.matches.add({arg, true, ValueSource::CommandLine});
      return Ok{};
    }

    // Checked as soon as the name is read, so `--page=1 --page` is a repetition and not a missing
    // value.
    if (state.was_given(*arg)) return fail(repeated_argument_error(level, *arg));
    state.given.push_back(arg);
    if (attached) return store(state, *arg, *attached, ValueSource::CommandLine);
    // An unattached value is converted only when settled. So `--output xml users list --help`
    // shows help, while `--output=xml users list --help` fails at once.
    state.pending = arg;
    state.pending_value.reset();
    return Ok{};
  }

  // `flags` is the word without its dash: only h and V exist, so the first character decides.
  Step short_flags(LevelState& state, std::string_view flags) {
    const Level& level = state.level;
    // is_dashed requires more than one character, so `flags` has at least one and front() is
    // valid.
    char first = flags.front();
    if ((first == 'h' || first == 'V') && !builtin_flags(*level.command).empty()) {
      TRY(settle_pending(state));
      return first == 'h' ? show_help(level, Stream::Stdout, ExitStatus::Success)
                          : show_version(level);
    }
    // Repaired before it is cut, so that an invalid byte becomes a whole replacement character in
    // the message. Nothing pending is settled first: `--page x -x` reports -x.
    std::string repaired = text::replace_invalid_utf8(flags);
    return fail(unknown_short_error(level, text::first_characters(repaired, 1)));
  }

  Step positional(LevelState& state, std::string_view word) {
    const Level& level = state.level;
    const CommandSpec& command = *level.command;
    if (!command.subcommands.empty()) {
      // Only after "--": the word is a value, and this level takes none.
      if (find_subcommand(command, word) != nullptr) {
        return fail(subcommand_after_dashes_error(level, word));
      }
      return fail(unexpected_word_error(level, word));
    }
    // A repeatable positional argument is never counted as filled, so it takes every later word.
    const ArgSpec* slot = nullptr;
    size_t index = 0;
    for (const ArgSpec& arg : command.args) {
      if (arg.kind != ArgKind::Positional) continue;
      // With one slot filled, the first positional compares 0 with 1 and is passed over; the
      // second compares 1 with 1 and is chosen.
      if (index++ == state.positionals_filled) {
        slot = &arg;
        break;
      }
    }
    if (slot == nullptr) return fail(unexpected_word_error(level, word));
    TRY(settle_pending(state));
    if (!slot->repeatable) ++state.positionals_filled;
    if (!state.was_given(*slot)) state.given.push_back(slot);
    return store(state, *slot, word, ValueSource::CommandLine);
  }

  Step settle_pending(LevelState& state) {
    if (state.pending == nullptr) return Ok{};
    // Both fields are cleared before the value is stored, so settling again does nothing.
    const ArgSpec* arg = std::exchange(state.pending, nullptr);
    std::optional<std::string_view> value = std::exchange(state.pending_value, std::nullopt);
    if (!value) return fail(value_required_error(state.level, *arg));
    return store(state, *arg, *value, ValueSource::CommandLine);
  }

  Step store(LevelState& state, const ArgSpec& arg, std::string_view raw, ValueSource source) {
    // Values from words and from the environment both pass through here, so a bad one gives the
    // same message from either source.
    Expected<ArgValue, ConversionFailure> value = convert_value(arg, raw);
    if (!value) {
      const Level& level = state.level;
      const ConversionFailure& failure = value.error();
      switch (failure.kind) {
        case ConversionFailure::Kind::ValueRequired:
          return fail(value_required_error(level, arg));
        case ConversionFailure::Kind::NotPossible:
          return fail(invalid_value_error(level, arg, raw));
        case ConversionFailure::Kind::InvalidUtf8:
          return fail(invalid_utf8_error(level));
        case ConversionFailure::Kind::Unconvertible:
          return fail(conversion_error(level, arg, raw, failure.reason));
      }
    }
    state.matches.add({&arg, std::move(*value), source});
    return Ok{};
  }

  // The end of a level: pending value, environment, defaults, then the checks, in this order.
  Step complete(LevelState& state) {
    const Level& level = state.level;
    const CommandSpec& command = *level.command;
    TRY(settle_pending(state));

    for (const ArgSpec& arg : command.args) {
      // An argument given as a word skips its variable altogether, so a bad value there does no
      // harm. A variable that is set but empty still counts as a value.
      if (arg.env.empty() || state.was_given(arg)) continue;
      std::optional<std::string_view> value = environment_.get(arg.env);
      if (!value) continue;
      TRY(store(state, arg, *value, ValueSource::Environment));
    }
    for (const ArgSpec& arg : command.args) {
      if (!arg.default_value || state.matches.find(arg) != nullptr) continue;
      // Declared defaults always convert (checked by the tree's tests).
      Expected<ArgValue, ConversionFailure> value = convert_value(arg, *arg.default_value);
      if (value) state.matches.add({&arg, std::move(*value), ValueSource::Default});
    }

    bool has_subcommand = state.matches.subcommand() != nullptr;
    // Environment values count as given: with just TOVRA_OUTPUT set, a bare command reports the
    // missing subcommand instead of showing help.
    bool anything_given =
        std::any_of(state.matches.args().begin(), state.matches.args().end(),
                    [](const MatchedArg& arg) { return arg.source != ValueSource::Default; });
    if (command.help_when_empty() && !has_subcommand && !anything_given) {
      return show_help(level, Stream::Stderr, ExitStatus::Usage);
    }
    if (command.subcommand_required() && !has_subcommand) {
      return fail(missing_subcommand_error(level));
    }

    // Compares arguments in the order given. For `--issuer a --clear`, `later` is 1 and `earlier`
    // 0, so --issuer is named first and --clear is left out of the usage. Environment values are
    // not in `given` and cannot conflict.
    for (size_t later = 0; later < state.given.size(); ++later) {
      const ArgSpec& other = *state.given[later];
      if (other.group.empty()) continue;
      for (size_t earlier = 0; earlier < later; ++earlier) {
        const ArgSpec& first = *state.given[earlier];
        if (first.group != other.group) continue;
        std::vector<const ArgSpec*> mentioned;
        for (const ArgSpec* given : state.given) {
          if (given != &other) mentioned.push_back(given);
        }
        return fail(conflict_error(level, first, other, mentioned));
      }
    }

    std::vector<const ArgSpec*> missing;
    // The first pass collects options and the second positionals, so the message lists them in
    // that order.
    for (int pass = 0; pass < 2; ++pass) {
      bool positionals = pass == 1;
      for (const ArgSpec& arg : command.args) {
        if ((arg.kind == ArgKind::Positional) != positionals) continue;
        if (arg.required && state.matches.find(arg) == nullptr && !is_supplied(arg)) {
          missing.push_back(&arg);
        }
      }
    }
    if (!missing.empty()) {
      std::vector<const ArgSpec*> mentioned;
      for (const MatchedArg& arg : state.matches.args()) {
        if (arg.source == ValueSource::Default) continue;
        // A repeatable argument can have several matches but is mentioned once.
        if (std::find(mentioned.begin(), mentioned.end(), arg.definition) == mentioned.end()) {
          mentioned.push_back(arg.definition);
        }
      }
      mentioned.insert(mentioned.end(), missing.begin(), missing.end());
      return fail(missing_required_error(level, missing, mentioned));
    }
    return Ok{};
  }

  bool is_supplied(const ArgSpec& arg) const {
    return std::find(supplied_.begin(), supplied_.end(), &arg) != supplied_.end();
  }

  std::span<const std::string_view> words_;
  size_t next_ = 0;
  const Environment& environment_;
  Terminals terminals_;
  std::span<const ArgSpec* const> supplied_;
};

}  // namespace

ParseOutcome parse(const CommandSpec& tree, const std::vector<std::string_view>& args,
                   const Environment& environment, Terminals terminals,
                   std::span<const ArgSpec* const> supplied) {
  std::optional<std::string_view> program;
  std::span<const std::string_view> words(args);
  // An empty vector has no front(), so the program name then stays unset.
  if (!args.empty()) {
    program = args.front();
    words = words.subspan(1);
  }
  Level top = Level::top(tree, invocation_name(program));
  Parser parser(words, environment, terminals, supplied);
  Expected<Matches, Exit> result = parser.read_level(top);
  if (!result) return std::move(result).error();
  return std::move(*result);
}

}  // namespace tovra::cli
