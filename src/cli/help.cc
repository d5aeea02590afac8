// Help texts, usage lines and version lines.
#include "cli/help.h"

#include <algorithm>
#include <vector>

#include "base/redact.h"
#include "base/version.h"
#include "cli/builtins.h"
#include "cli/convert.h"
#include "text/utf8.h"

namespace tovra::cli {

namespace {

// Renders help, usage and version text from the command tree. help_text puts together the about
// line, the usage line and up to three sections; each section first measures its widest name, then
// writes its rows padded to one text column, which is also the indent of continuation lines. A
// Level carries the command and its two names, and child extends both names one step down the
// tree. The full and context usage lines share the helpers for required options, positionals and
// <COMMAND>, so those parts read alike in both.
constexpr std::string_view kProgramName = "tovra-ctl";

// The last component of a path, as a file name: empty components and "." are skipped, and a
// path ending in ".." or holding no component has none.
std::optional<std::string_view> last_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  // `<=` allows one more pass with start equal to the size, for an empty path or one ending in a
  // slash. That pass sees an empty component, which is skipped: "bin/tctl/" still gives "tctl".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  // Only a final ".." counts. An earlier one has been overwritten by then, so "a/../b" gives "b".
  if (last == "..") return std::nullopt;
  return last;
}

void append_option_usage(StyledText& out, const ArgSpec& arg) {
  out.plain(" ").styled(Style::Keyword, "--").styled(Style::Keyword, arg.long_name);
  if (arg.kind == ArgKind::Option) out.plain(" <").plain(arg.value_name).plain(">");
}

// A required ID gives "<ID>", an optional repeatable COMMAND gives "[COMMAND]...".
std::string positional_usage(const ArgSpec& arg) {
  std::string text = arg.required ? "<" : "[";
  text.append(arg.value_name);
  text.append(arg.required ? ">" : "]");
  if (arg.repeatable) text.append("...");
  return text;
}

void append_positionals_and_command(StyledText& out, const CommandSpec& command) {
  for (const ArgSpec& arg : command.args) {
    if (arg.kind == ArgKind::Positional) out.plain(" ").plain(positional_usage(arg));
  }
  if (!command.subcommands.empty()) out.plain(" <COMMAND>");
}

// Optional options are left out here; the callers show them as [OPTIONS] or by name.
void append_required_options(StyledText& out, const CommandSpec& command) {
  for (const ArgSpec& arg : command.args) {
    if (arg.kind != ArgKind::Positional && arg.required) append_option_usage(out, arg);
  }
}

// The help text and annotations of an entry, continuation lines indented by `width`.
void append_entry_text(StyledText& out, std::string_view text, size_t width) {
  // The newline is part of the indent, so putting this string in place of each newline starts the
  // next line at the text column.
  std::string indent = "\n" + std::string(width, ' ');
  size_t start = 0;
  while (true) {
    size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      out.plain(text.substr(start));
      return;
    }
    out.plain(text.substr(start, newline - start)).plain(indent);
    start = newline + 1;
  }
}

// Annotations come in the order env, default, possible values, and flags get none. Blanks go only
// between parts: --limit of `users list` has no help text, so its entry is just "[default: 50]".
std::string entry_text(const ArgSpec& arg, const Environment& environment) {
  std::string text(arg.help);
  std::vector<std::string> annotations;
  if (arg.kind != ArgKind::Flag) {
    if (!arg.env.empty()) {
      std::string annotation = "[env: ";
      annotation.append(arg.env);
      // For a hidden value the variable is not even read and only its name is printed. Otherwise
      // an unset variable shows as "[env: NAME=]".
      if (arg.env_value != EnvValue::Hidden) {
        std::string value = text::replace_invalid_utf8(environment.get(arg.env).value_or(""));
        annotation.append("=");
        annotation.append(arg.env_value == EnvValue::PasswordHidden ? hide_url_password(value)
                                                                    : value);
      }
      annotation.append("]");
      annotations.push_back(std::move(annotation));
    }
    if (arg.default_value) {
      annotations.push_back("[default: " + quoted_if_blank(*arg.default_value) + "]");
    }
    std::span<const std::string_view> values = accepted_values(arg);
    if (!values.empty()) {
      std::string annotation = "[possible values: ";
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) annotation.append(", ");
        annotation.append(quoted_if_blank(values[i]));
      }
      annotation.append("]");
      annotations.push_back(std::move(annotation));
    }
  }
  for (const std::string& annotation : annotations) {
    if (!text.empty()) text.push_back(' ');
    text.append(annotation);
  }
  return text;
}

// `used` and `width` both count from the start of the line: 8 used of 11 gives 3 blanks. Comparing
// before subtracting keeps the unsigned difference from wrapping to a huge length.
void pad(StyledText& out, size_t used, size_t width) {
  // The padding is at least two blanks even when the entry is as wide as the column.
  out.plain(std::string(std::max(width > used ? width - used : 0, size_t{2}), ' '));
}

StyledText commands_section(const CommandSpec& command) {
  StyledText out;
  size_t longest = 0;
  for_each_subcommand(
      command, [&](const CommandSpec& sub) { longest = std::max(longest, sub.name.size()); });
  // Two blanks before the name and two after the longest one. With "disable" as the longest, the
  // column is 11.
  size_t width = 4 + longest;
  for_each_subcommand(command, [&](const CommandSpec& sub) {
    out.plain("  ").styled(Style::Keyword, sub.name);
    pad(out, 2 + sub.name.size(), width);
    append_entry_text(out, sub.about, width);
    out.plain("\n");
  });
  return out;
}

StyledText arguments_section(const CommandSpec& command, const Environment& environment) {
  StyledText out;
  size_t longest = 0;
  for (const ArgSpec& arg : command.args) {
    if (arg.kind == ArgKind::Positional) longest = std::max(longest, positional_usage(arg).size());
  }
  size_t width = std::max<size_t>(4 + longest, 6);
  for (const ArgSpec& arg : command.args) {
    if (arg.kind != ArgKind::Positional) continue;
    std::string name = positional_usage(arg);
    out.plain("  ").plain(name);
    // The padding is written even when the entry text is empty, so a bare <ID> line ends in two
    // blanks.
    pad(out, 2 + name.size(), width);
    append_entry_text(out, entry_text(arg, environment), width);
    out.plain("\n");
  }
  return out;
}

// Must count exactly what options_section writes after the short-flag column, or the texts lose
// their alignment: "--page <PAGE>" is 2 + 4 + 3 + 4 = 13.
size_t option_name_width(const ArgSpec& arg) {
  size_t width = 2 + arg.long_name.size();
  if (arg.kind == ArgKind::Option) width += 3 + arg.value_name.size();
  return width;
}

StyledText options_section(const CommandSpec& command, const Environment& environment) {
  StyledText out;
  size_t longest = 0;
  for_each_option(command,
                  [&](const ArgSpec& arg) { longest = std::max(longest, option_name_width(arg)); });
  // Six columns for the margin and "-h, " plus a gap of two. At the top level "--output <OUTPUT>"
  // is 17 wide, so texts start at column 25.
  size_t width = 8 + longest;
  for_each_option(command, [&](const ArgSpec& arg) {
    out.plain("  ");
    if (arg.short_name != 0) {
      // The array has no terminating zero, so the view below needs its explicit length.
      char short_flag[2] = {'-', arg.short_name};
      out.styled(Style::Keyword, std::string_view(short_flag, 2)).plain(", ");
    } else {
      out.plain("    ");
    }
    out.styled(Style::Keyword, "--").styled(Style::Keyword, arg.long_name);
    if (arg.kind == ArgKind::Option) out.plain(" <").plain(arg.value_name).plain(">");
    pad(out, 6 + option_name_width(arg), width);
    append_entry_text(out, entry_text(arg, environment), width);
    out.plain("\n");
  });
  return out;
}

}  // namespace

// The display name starts from the fixed program name, so starting the program under another name
// changes usage lines but not version lines.
Level Level::top(const CommandSpec& tree, std::string invocation_name) {
  return Level{&tree, std::move(invocation_name), std::string(kProgramName)};
}

// From "tctl" and "tovra-ctl", the child `users` gets "tctl users" and "tovra-ctl-users". The new
// level only points at `sub`, which must outlive it.
Level Level::child(const CommandSpec& sub) const {
  std::string invocation = invocation_name;
  invocation.push_back(' ');
  invocation.append(sub.name);
  std::string display = display_name;
  display.push_back('-');
  display.append(sub.name);
  return Level{&sub, std::move(invocation), std::move(display)};
}

std::string invocation_name(std::optional<std::string_view> program) {
  // The whole argument must be valid UTF-8, not only its last component: a name is shown only
  // when the path it came from could be read as text at all.
  if (program && text::is_valid_utf8(*program)) {
    std::optional<std::string_view> name = last_path_component(*program);
    if (name) return std::string(*name);
  }
  return std::string(kProgramName);
}

// Unlike positional_usage, this puts a positional in angle brackets even when it is optional, and
// adds no "...".
std::string argument_display(const ArgSpec& arg) {
  std::string text;
  if (arg.kind == ArgKind::Positional) {
    text = "<";
    text.append(arg.value_name);
    text.append(">");
    return text;
  }
  text = "--";
  text.append(arg.long_name);
  if (arg.kind == ArgKind::Option) {
    text.append(" <");
    text.append(arg.value_name);
    text.append(">");
  }
  return text;
}

std::string quoted_if_blank(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  quoted.append(name);
  quoted.push_back('"');
  return quoted;
}

StyledText usage_line(const Level& level) {
  const CommandSpec& command = *level.command;
  StyledText out;
  out.styled(Style::Keyword, level.invocation_name);
  // Looks only at the command's own arguments. The built-in -h and -V do not count, so `users`
  // shows no [OPTIONS] although its help lists both.
  bool optional_option =
      std::any_of(command.args.begin(), command.args.end(),
                  [](const ArgSpec& a) { return a.kind != ArgKind::Positional && !a.required; });
  if (optional_option) out.plain(" [OPTIONS]");
  append_required_options(out, command);
  append_positionals_and_command(out, command);
  return out;
}

StyledText context_usage_line(const Level& level, std::span<const ArgSpec* const> mentioned) {
  if (mentioned.empty()) return usage_line(level);
  const CommandSpec& command = *level.command;
  StyledText out;
  out.styled(Style::Keyword, level.invocation_name);
  append_required_options(out, command);
  std::vector<const ArgSpec*> written;
  for (const ArgSpec* arg : mentioned) {
    // Required options are already written above and positionals follow below, so naming either
    // here would print it twice.
    if (arg->kind == ArgKind::Positional || arg->required) continue;
    // Compares pointers, so `mentioned` must point at the rows of the tree and not at copies.
    if (std::find(written.begin(), written.end(), arg) != written.end()) continue;
    written.push_back(arg);
    append_option_usage(out, *arg);
  }
  append_positionals_and_command(out, command);
  return out;
}

StyledText help_text(const Level& level, const Environment& environment) {
  const CommandSpec& command = *level.command;
  StyledText out;
  if (!command.about.empty()) out.plain(command.about).plain("\n");
  out.plain("\n").styled(Style::UsageHeading, "Usage:").plain(" ");
  out.append(usage_line(level)).plain("\n\n");

  bool first = true;
  auto section = [&](std::string_view heading, const StyledText& entries) {
    // An empty section leaves `first` untouched. The usage line already ends in a blank line, so
    // only the second and later printed sections add one.
    if (entries.size() == 0) return;
    if (!first) out.plain("\n");
    first = false;
    out.styled(Style::Heading, heading).plain("\n").append(entries);
  };
  section("Commands:", commands_section(command));
  section("Arguments:", arguments_section(command, environment));
  section("Options:", options_section(command, environment));

  // The newline written before "Usage:" separates it from the about text. Without an about text it
  // would open the output, so it is dropped here.
  out.drop_leading_blank_line();
  // Sections end in a newline, and with no section at all the usage line leaves two. Trimming
  // first makes the one added below the only one.
  out.trim_end();
  out.plain("\n");
  return out;
}

std::string version_line(const Level& level) {
  std::string line = level.display_name;
  line.push_back(' ');
  line.append(kVersion);
  line.push_back('\n');
  return line;
}

}  // namespace tovra::cli
