// Usage-error messages, assembled in one frame.
#include "cli/usage_error.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/builtins.h"
#include "cli/convert.h"
#include "cli/suggest.h"
#include "text/utf8.h"

namespace tovra::cli {

namespace {

// Composes the text of each usage error as styled spans, leaving printing and the colour decision
// to the caller. An error function fills a Message in reading order: the main sentence, extra
// lines, tips, and last finish, which adds the usage and the help hint. Names close to what was
// typed come from similar_names, whose last entry is the best match. Typed text that may hold
// invalid UTF-8 is passed through shown before it is compared or displayed.
std::string shown(std::string_view raw) { return text::replace_invalid_utf8(raw); }

// The frame shared by every message; the parts are added in the order they are written.
class Message {
 public:
  Message() { text_.styled(Style::ErrorLabel, "error:").plain(" "); }

  // Returns the one text that all parts are appended to, so the main sentence must be complete
  // before a line or a tip is added.
  StyledText& main() { return text_; }

  void line(const StyledText& line) { text_.plain("\n").append(line); }

  // Opens with a blank line whatever came before, so it belongs ahead of any other tip. Setting
  // tipped_ makes a later tip follow on the next line.
  void similar_tip(const StyledText& tip) {
    text_.plain("\n\n  ").styled(Style::Good, "tip:").plain(" ").append(tip);
    tipped_ = true;
  }

  // The first tip is set off by a blank line and later ones are stacked right under it.
  void tip(const StyledText& tip) {
    text_.plain(tipped_ ? "\n" : "\n\n");
    text_.plain("  ").styled(Style::Good, "tip:").plain(" ").append(tip);
    tipped_ = true;
  }

  // Moves the text out, so it must be the last call on a message. Without a usage the help hint
  // follows directly after its blank line.
  StyledText finish(const std::optional<StyledText>& usage) {
    if (usage) text_.plain("\n\n").styled(Style::UsageHeading, "Usage:").plain(" ").append(*usage);
    text_.plain("\n\nFor more information, try '").styled(Style::Keyword, "--help").plain("'.\n");
    return std::move(text_);
  }

 private:
  StyledText text_;
  bool tipped_ = false;
};

// Builds one indented line such as "  [label: a, b]". It has no newline of its own, since
// Message::line puts one in front.
StyledText listed(std::string_view label, std::span<const std::string_view> names) {
  StyledText line;
  line.plain("  [").plain(label).plain(": ");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line.plain(", ");
    // Names and separators are separate spans, which keeps the commas uncoloured.
    line.styled(Style::Good, quoted_if_blank(names[i]));
  }
  line.plain("]");
  return line;
}

std::vector<std::string_view> long_names(const CommandSpec& command) {
  std::vector<std::string_view> names;
  for_each_option(command, [&](const ArgSpec& arg) { names.push_back(arg.long_name); });
  return names;
}

std::vector<std::string_view> subcommand_names(const CommandSpec& command) {
  std::vector<std::string_view> names;
  for_each_subcommand(command, [&](const CommandSpec& sub) { names.push_back(sub.name); });
  return names;
}

// Decides whether the "-- " tip makes sense: a word can be passed as a value only where the
// command takes a positional argument.
bool has_positionals(const CommandSpec& command) {
  for (const ArgSpec& arg : command.args) {
    if (arg.kind == ArgKind::Positional) return true;
  }
  return false;
}

// For "--foo" the tip reads: to pass '--foo' as a value, use '-- --foo'. The dashes and the word
// share a style, so they merge into one coloured span.
StyledText value_as_word_tip(std::string_view word) {
  StyledText tip;
  tip.plain("to pass '").styled(Style::Bad, word).plain("' as a value, use '");
  tip.styled(Style::Good, "-- ").styled(Style::Good, word).plain("'");
  return tip;
}

void unexpected_argument_main(Message& message, std::string_view word) {
  message.main().plain("unexpected argument '").styled(Style::Bad, word).plain("' found");
}

}  // namespace

// Looks for help in three steps and stops at the first that gives a tip: a similar option of this
// command, a similar option of a subcommand named among the following words, then passing the word
// as a value. The usage line is built from the options already given plus the proposed one, if it
// belongs to this command.
StyledText unknown_long_error(const Level& level, std::string_view name,
                              std::span<const std::string_view> following, ArgList given) {
  const CommandSpec& command = *level.command;
  std::string word = "--" + shown(name);
  Message message;
  unexpected_argument_main(message, word);
  // A copy, so that the proposed option can be added for the usage line without changing the
  // caller's list.
  std::vector<const ArgSpec*> mentioned(given.begin(), given.end());

  // Names are compared without their dashes, as long_names lists them; `word` has the dashes and
  // is for display.
  std::string typed = shown(name);
  std::vector<std::string_view> candidates = long_names(command);
  std::vector<std::string_view> similar = similar_names(typed, candidates);
  if (!similar.empty()) {
    StyledText tip;
    tip.plain("a similar argument exists: '").styled(Style::Good, "--");
    tip.styled(Style::Good, similar.back()).plain("'");
    message.similar_tip(tip);
    // The name was just collected from this same command, so the lookup searches the options it
    // came from.
    mentioned.push_back(find_option(command, similar.back()));
  } else {
    bool tipped = false;
    for (std::string_view following_word : following) {
      const CommandSpec* sub = find_subcommand(command, following_word);
      // Words that are not subcommands are skipped, as are subcommands without a similar option;
      // the search goes on with the next word.
      if (sub == nullptr) continue;
      std::vector<std::string_view> sub_names = long_names(*sub);
      std::vector<std::string_view> sub_similar = similar_names(typed, sub_names);
      if (sub_similar.empty()) continue;
      // Joins both parts into what the user could type, for instance "sub --name", shown as one
      // coloured span.
      std::string proposal(sub->name);
      proposal.append(" --");
      proposal.append(sub_similar.back());
      StyledText tip;
      tip.plain("'").styled(Style::Good, proposal).plain("' exists");
      message.tip(tip);
      tipped = true;
      break;
    }
    if (!tipped && has_positionals(command)) message.tip(value_as_word_tip(word));
  }
  return message.finish(context_usage_line(level, mentioned));
}

// Proposes no similar option: one character is too little to compare. The value tip appears only
// if the command has positionals.
StyledText unknown_short_error(const Level& level, std::string_view character) {
  std::string word = "-" + shown(character);
  Message message;
  unexpected_argument_main(message, word);
  if (has_positionals(*level.command)) message.tip(value_as_word_tip(word));
  return message.finish(usage_line(level));
}

// One similar name gets the singular tip, several are all listed from least to most similar, and
// none leaves the message without a tip.
StyledText unrecognized_subcommand_error(const Level& level, std::string_view word) {
  std::string typed = shown(word);
  Message message;
  message.main().plain("unrecognized subcommand '").styled(Style::Bad, typed).plain("'");
  std::vector<std::string_view> names = subcommand_names(*level.command);
  std::vector<std::string_view> similar = similar_names(typed, names);
  if (similar.size() == 1) {
    StyledText tip;
    tip.plain("a similar subcommand exists: '").styled(Style::Good, similar.front()).plain("'");
    message.similar_tip(tip);
  } else if (similar.size() > 1) {
    StyledText tip;
    tip.plain("some similar subcommands exist: ");
    for (size_t i = 0; i < similar.size(); ++i) {
      if (i > 0) tip.plain(", ");
      tip.plain("'").styled(Style::Good, similar[i]).plain("'");
    }
    message.similar_tip(tip);
  }
  return message.finish(usage_line(level));
}

StyledText unexpected_word_error(const Level& level, std::string_view word) {
  Message message;
  // The temporary string lives until the call ends, and the span keeps its own copy of the text.
  unexpected_argument_main(message, shown(word));
  return message.finish(usage_line(level));
}

// The word appears twice in opposite styles: as the offending argument in the main sentence and as
// a valid name in the tip, where the "--" is what is marked as wrong.
StyledText subcommand_after_dashes_error(const Level& level, std::string_view word) {
  Message message;
  unexpected_argument_main(message, word);
  StyledText tip;
  tip.plain("subcommand '").styled(Style::Good, word).plain("' exists; to use it, remove the '");
  tip.styled(Style::Bad, "--").plain("' before it");
  message.tip(tip);
  return message.finish(usage_line(level));
}

// The line of possible values is added only when the argument has a fixed set of them. The message
// carries no usage, so the level goes unused.
StyledText value_required_error(const Level&, const ArgSpec& arg) {
  Message message;
  message.main().plain("a value is required for '").styled(Style::Bad, argument_display(arg));
  message.main().plain("' but none was supplied");
  std::span<const std::string_view> values = accepted_values(arg);
  if (!values.empty()) message.line(listed("possible values", values));
  return message.finish(std::nullopt);
}

// The values line is written without a check for an empty list, so this message suits arguments
// with a fixed set of values. The tip names the closest value alone, since the full list stands
// just above it.
StyledText invalid_value_error(const Level&, const ArgSpec& arg, std::string_view value) {
  std::string typed = shown(value);
  Message message;
  message.main().plain("invalid value '").styled(Style::Bad, typed).plain("' for '");
  message.main().styled(Style::Keyword, argument_display(arg)).plain("'");
  std::span<const std::string_view> values = accepted_values(arg);
  message.line(listed("possible values", values));
  std::vector<std::string_view> similar = similar_names(typed, values);
  if (!similar.empty()) {
    StyledText tip;
    tip.plain("a similar value exists: '").styled(Style::Good, similar.back()).plain("'");
    message.similar_tip(tip);
  }
  return message.finish(std::nullopt);
}

// The reason is appended as it is after the colon, so the caller supplies a phrase that reads on
// from there, without a final period. Neither values nor tips are added.
StyledText conversion_error(const Level&, const ArgSpec& arg, std::string_view value,
                            std::string_view reason) {
  Message message;
  message.main().plain("invalid value '").styled(Style::Bad, shown(value)).plain("' for '");
  message.main().styled(Style::Keyword, argument_display(arg)).plain("': ").plain(reason);
  return message.finish(std::nullopt);
}

// The caller chooses which arguments the usage line mentions; they are passed on as received.
StyledText unexpected_flag_value_error(const Level& level, const ArgSpec& arg,
                                       std::string_view value, ArgList mentioned) {
  Message message;
  message.main().plain("unexpected value '").styled(Style::Bad, shown(value)).plain("' for '");
  message.main().styled(Style::Keyword, argument_display(arg));
  message.main().plain("' found; no more were expected");
  return message.finish(context_usage_line(level, mentioned));
}

StyledText repeated_argument_error(const Level& level, const ArgSpec& arg) {
  Message message;
  message.main().plain("the argument '").styled(Style::Bad, argument_display(arg));
  message.main().plain("' cannot be used multiple times");
  return message.finish(usage_line(level));
}

// The order of the two arguments is the order in the sentence, so the caller decides which one is
// presented as the offender.
StyledText conflict_error(const Level& level, const ArgSpec& arg, const ArgSpec& other,
                          ArgList mentioned) {
  Message message;
  message.main().plain("the argument '").styled(Style::Bad, argument_display(arg));
  message.main().plain("' cannot be used with '").styled(Style::Bad, argument_display(other));
  message.main().plain("'");
  return message.finish(context_usage_line(level, mentioned));
}

// Writes one indented line per missing argument, in the order given. The list should not be empty,
// as the main sentence ends in a colon.
StyledText missing_required_error(const Level& level, ArgList missing, ArgList mentioned) {
  Message message;
  message.main().plain("the following required arguments were not provided:");
  for (const ArgSpec* arg : missing) {
    StyledText line;
    line.plain("  ").styled(Style::Good, argument_display(*arg));
    message.line(line);
  }
  return message.finish(context_usage_line(level, mentioned));
}

// Lists all the names that subcommand_names collects, with no similarity search because no word
// was typed to compare with.
StyledText missing_subcommand_error(const Level& level) {
  Message message;
  message.main().plain("'").styled(Style::Bad, level.invocation_name);
  message.main().plain("' requires a subcommand but one was not provided");
  std::vector<std::string_view> names = subcommand_names(*level.command);
  message.line(listed("subcommands", names));
  return message.finish(usage_line(level));
}

// Takes no word to quote, so the message speaks of the arguments in general.
StyledText invalid_utf8_error(const Level& level) {
  Message message;
  message.main().plain("invalid UTF-8 was detected in one or more arguments");
  return message.finish(usage_line(level));
}

// Same sentence as unrecognized_subcommand_error but with no search for similar names. The usage
// shown is that of `reached`, the level the caller passes in.
StyledText unknown_help_topic_error(const Level& reached, std::string_view word) {
  Message message;
  message.main().plain("unrecognized subcommand '").styled(Style::Bad, shown(word)).plain("'");
  return message.finish(usage_line(reached));
}

}  // namespace tovra::cli
