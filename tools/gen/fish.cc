// The fish completion: a path function that reads the command line, then one `complete` line
// per subcommand and option, each guarded by the path it belongs to.
#include <algorithm>
#include <optional>
#include <string>

#include "base/version.h"
#include "generators.h"
#include "ids.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// A fish word between single quotes.
std::string quote(std::string_view text) {
  // Between single quotes fish gives a meaning to the backslash and the quote alone, so these two
  // are escaped, and "$" or "(" stay as they are. The result can be quoted again when it is part
  // of a command: users becomes 'users', then \'users\' inside the outer quotes.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Notes go after the help text, with a blank between parts but none at the start. An option
// without help, with TOVRA_OUTPUT as its variable and "table" as its default, gives "[env:
// TOVRA_OUTPUT] [default: table]". With none of the three the result is empty, and the caller then
// writes no "-d".
std::string description(const cli::ArgSpec& arg) {
  std::string text(arg.help);
  auto annotate = [&text](std::string note) {
    if (!text.empty()) text += ' ';
    text += note;
  };
  if (!arg.env.empty()) annotate("[env: " + std::string(arg.env) + "]");
  if (arg.default_value) annotate("[default: " + std::string(*arg.default_value) + "]");
  return text;
}

// Quoted twice because it is read twice: once with the "complete" line, once as a command when
// fish evaluates the condition. For the root the inner quotes hold nothing, but the function still
// receives an argument, the empty path.
std::string guard(std::string_view path) { return "-n " + quote("__tovra_ctl_at " + quote(path)); }

// The walker is the same for every tree; the tables before it are generated.
constexpr std::string_view kWalker = R"FISH(
# Reads the command line before the cursor. The first line written is the path of
# subcommands, as "users list"; after "help", the names that follow it, as "users help list".
# The second is how many positional values follow the last subcommand. Options and their
# values are skipped.
function __tovra_ctl_walk
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l path ''
    set -l level ''
    set -l in_help 0
    set -l ended 0
    set -l value_next 0
    set -l filled 0
    for token in $tokens
        if test $value_next = 1
            set value_next 0
            # A word beginning with "-" is never taken as a value.
            if not string match -qr -- '^-.' $token
                continue
            end
        end
        if test $ended = 1
            set filled (math $filled + 1)
            continue
        end
        switch $token
            case --
                set ended 1
            case '--*=*'
            case '-?*'
                if contains -- $token (__tovra_ctl_value_options $level)
                    set value_next 1
                end
            case '*'
                if contains -- $token (__tovra_ctl_subcommands $level)
                    set path (string trim -- "$path $token")
                    set filled 0
                    if test $in_help = 1; or test $token != help
                        set level (string trim -- "$level $token")
                    else
                        set in_help 1
                    end
                else
                    set filled (math $filled + 1)
                end
        end
    end
    echo $path
    echo $filled
end

function __tovra_ctl_at
    set -l walked (__tovra_ctl_walk)
    test "$walked[1]" = $argv[1]
end

# At the path, with no positional value given yet and no option being typed.
function __tovra_ctl_wants_id
    set -l walked (__tovra_ctl_walk)
    test "$walked[1]" = $argv[1]; and test "$walked[2]" = 0
    and not string match -q -- '-*' (commandline -ct)
end

# The ids the server knows for a positional argument: the member $argv[2] of the records that
# `tovra-ctl --output json $argv[1] list` prints, asked with the URL and token typed before the
# group or else those of the environment (the token, or the file tovra-ctl reads it from),
# within two seconds, as "id<TAB>description" lines. Any failure gives nothing. The token goes
# to tovra-ctl in its environment, never in a list of processes, and a token file is left for
# tovra-ctl to read. Only the word the completion was called for is run, and only when it names
# tovra-ctl, by name or by a path.
function __tovra_ctl_ids --argument-names group member
    set -l tokens (commandline -opc)
    set -l program $tokens[1]
    test (string replace -r -- '.*/' '' $program) = tovra-ctl; or return
    string match -q -- '~/*' $program; and set program $HOME/(string sub -s 3 -- $program)
    if string match -q -- '*/*' $program
        test -f $program -a -x $program; or return
    else
        set program (command -s tovra-ctl); or return
    end
    set -l url $TOVRA_URL
    set -l token $TOVRA_ADMIN_TOKEN
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        set -l next ''
        test $i -lt (count $tokens); and set next $tokens[(math $i + 1)]
        switch $word
            case '--url=*'
                set url (string replace -- --url= '' $word)
            case '--token=*'
                set token (string replace -- --token= '' $word)
            case --url
                set url $next
                set i (math $i + 1)
            case --token
                set token $next
                set i (math $i + 1)
            case --output
                set i (math $i + 1)
            case '-*'
            case '*'
                break
        end
        set i (math $i + 1)
    end
    set -l token_file $TOVRA_ADMIN_TOKEN_FILE
    set -l credentials $CREDENTIALS_DIRECTORY
    test -n "$token$token_file$credentials"; or return
    test -n "$token"; and set -lx TOVRA_ADMIN_TOKEN $token
    test -n "$token_file"; and set -lx TOVRA_ADMIN_TOKEN_FILE $token_file
    test -n "$credentials"; and set -lx CREDENTIALS_DIRECTORY $credentials
    test -n "$url"; and set -lx TOVRA_URL $url
    timeout -k 1 2 $program --output json $group list </dev/null 2>/dev/null |
        LC_ALL=C awk -v key=$member $__tovra_ctl_ids_awk 2>/dev/null
end

complete -c tovra-ctl -f
)FISH";

}  // namespace

// The first loop fills the two tables in which the walker looks words up, and writes the
// completions of the ordinary levels; the second adds those that follow "help". The paths written
// in the guards must be spelled as the walker prints them, or a completion is not offered.
Expected<std::string, std::string> fish_completion(const cli::CommandSpec& root) {
  std::string subcommand_cases;
  std::string value_cases;
  std::string lines;
  std::vector<Level> levels = all_levels(root);
  for (const Level& level : levels) {
    const cli::CommandSpec& command = *level.command;
    std::string path = join(level.path, " ");
    for (std::string_view part : level.path) {
      // A bad name is refused when its own level comes up. Lines already written from its parent
      // are dropped with the rest, as the function then returns the message alone.
      if (!is_plain_word(part)) return unexpected("nom non écrivable : " + std::string(part));
    }

    std::vector<const cli::CommandSpec*> subs = subcommands_of(command);
    // A level without subcommands gets no "case": the function prints nothing for it, and the
    // walker counts the word as a positional value. With no names, "printf '%s\n'" would still
    // print one empty line.
    if (!subs.empty()) {
      std::string names;
      for (const cli::CommandSpec* sub : subs) names += " " + std::string(sub->name);
      subcommand_cases +=
          "        case " + quote(path) + "\n            printf '%s\\n'" + names + "\n";
    }
    std::string value_options;
    // The long options whose next word the walker has to skip. Without "--output" here, "json" in
    // "tovra-ctl --output json" would be counted as a positional value.
    for (const cli::ArgSpec* arg : options_of(command)) {
      if (takes_value(*arg)) value_options += " --" + std::string(arg->long_name);
    }
    if (!value_options.empty()) {
      value_cases +=
          "        case " + quote(path) + "\n            printf '%s\\n'" + value_options + "\n";
    }
    // What follows "help" depends on the level where it was typed, so those completions are left
    // to the last loop; the name check and the tables above apply to help levels too.
    if (level.is_help()) continue;

    lines += "\n# tovra-ctl" + std::string(path.empty() ? "" : " ") + path + "\n";
    for (const cli::CommandSpec* sub : subs) {
      lines += "complete -c tovra-ctl " + guard(path) + " -a " + quote(sub->name) + " -d " +
               quote(sub->about) + "\n";
    }
    for (const cli::ArgSpec* arg : options_of(command)) {
      // Built in steps, because the line with the possible values is a copy of what is there
      // before the description is added.
      std::string option = "complete -c tovra-ctl " + guard(path);
      if (arg->short_name != 0) option += " -s " + std::string(1, arg->short_name);
      option += " -l " + std::string(arg->long_name);
      // "-x" tells fish that the option requires a value and that file names are not offered for
      // it.
      if (takes_value(*arg)) option += " -x";
      if (!arg->possible_values.empty()) {
        // The values on a line of their own, before the option's: a value would otherwise
        // show the option's description as its own. The default value says so.
        std::string values;
        for (std::string_view value : arg->possible_values) {
          values += (values.empty() ? "" : " ") + std::string(value);
          // What is added here is a backslash and a "t", not a tab. quote() doubles the backslash,
          // fish undoes that on reading the line, then turns the "\t" into a tab when it expands
          // the "-a" list. The tab parts a value from its description, so "table" is shown with
          // "default" beside it.
          if (arg->default_value && *arg->default_value == value) values += "\\tdefault";
        }
        lines += option + " -a " + quote(values) + "\n";
      }
      std::string text = description(*arg);
      if (!text.empty()) option += " -d " + quote(text);
      lines += option + "\n";
    }
    // A stricter condition than guard(): the path must match, no positional value may have been
    // given yet, and the word being typed must not begin with "-". The command substitution is
    // inside quotes, so it runs when a completion is asked for and not when the file is loaded.
    if (std::optional<IdSource> ids = id_source(root, level)) {
      lines += "complete -c tovra-ctl -n " + quote("__tovra_ctl_wants_id " + quote(path)) + " -a " +
               quote("(__tovra_ctl_ids " + std::string(ids->group) + " " +
                     std::string(ids->member) + ")") +
               "\n";
    }
  }

  // After "help" at a level, the names of each level below it, one after the other.
  for (const Level& base : levels) {
    if (base.is_help() || subcommands_of(*base.command).empty()) continue;
    for (const Level& below : levels) {
      // The length is tested first: std::equal reads as many parts of below as base has, and would
      // run past the end of a shorter path. A level counts as below itself, which gives the names
      // right after "help".
      if (below.is_help() || below.path.size() < base.path.size() ||
          !std::equal(base.path.begin(), base.path.end(), below.path.begin())) {
        continue;
      }
      // Puts "help" after the part shared with base, as the walker does: "users" below "users"
      // gives "users help", "users" below the root gives "help users". It is a copy, as base
      // serves again for the next level below.
      std::vector<std::string_view> shown = base.path;
      shown.push_back("help");
      shown.insert(shown.end(), below.path.begin() + base.path.size(), below.path.end());
      for (const cli::CommandSpec* sub : subcommands_of(*below.command)) {
        lines += "complete -c tovra-ctl " + guard(join(shown, " ")) + " -a " + quote(sub->name) +
                 " -d " + quote(sub->about) + "\n";
      }
    }
  }

  // The awk program goes through quote(), so the backslashes and single quotes it may hold reach
  // awk unchanged. Its variable is global because __tovra_ctl_ids reads it after the file has been
  // loaded. The "complete" lines come last, after the functions their conditions call.
  return "# fish completion for tovra-ctl " + std::string(kVersion) +
         ".\n"
         "# Generated from the program's command tree; regenerate rather than edit.\n\n"
         "# The subcommand names of a level of the tree, the built-in help included.\n"
         "function __tovra_ctl_subcommands\n    switch \"$argv[1]\"\n" +
         subcommand_cases +
         "    end\nend\n\n"
         "# The options of a level that take a value.\n"
         "function __tovra_ctl_value_options\n    switch \"$argv[1]\"\n" +
         value_cases +
         "    end\nend\n\n"
         "# Reads the ids out of an answer of tovra-ctl --output json (see __tovra_ctl_ids).\n"
         "set -g __tovra_ctl_ids_awk " +
         quote(kIdsAwk) + "\n" + std::string(kWalker) + lines;
}

}  // namespace tovra::gen
