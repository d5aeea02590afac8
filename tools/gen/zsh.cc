// The zsh completion: one _arguments function per level of the tree.
#include <optional>
#include <set>
#include <string>

#include "base/version.h"
#include "generators.h"
#include "ids.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// A zsh word between single quotes.
std::string quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Text inside an _arguments "[explanation]" or after the colon of a _describe item, where
// brackets, colons and backslashes have a meaning of their own.
std::string escape_spec(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '[' || c == ']' || c == ':') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string function_name(const std::vector<std::string_view>& path) {
  std::string name = "_tovra_ctl";
  for (std::string_view part : path) {
    name += "__";
    for (char c : part) name += c == '-' ? '_' : c;
  }
  return name;
}

// The same for every tree: the ids of a group's list, with their descriptions.
constexpr std::string_view kIds = R"ZSH(
# The ids the server knows for a positional argument: the member $2 of the records that
# `tovra-ctl --output json $1 list` prints, asked with the URL and token typed before the group
# or else those of the environment (the token, or the file tovra-ctl reads it from), within two
# seconds. Any failure offers nothing. The token goes to tovra-ctl in its environment, never in
# a list of processes, and a token file is left for tovra-ctl to read. The words are those of
# the command the completion was called for (_tovra_ctl keeps them before _arguments narrows
# $words), and only their first is run, when it names tovra-ctl, by name or by a path.
_tovra_ctl_ids()
{
    local group=$1 member=$2 program url=${TOVRA_URL-} token=${TOVRA_ADMIN_TOKEN-}
    local token_file=${TOVRA_ADMIN_TOKEN_FILE-} credentials=${CREDENTIALS_DIRECTORY-}
    local answer line id description word
    local -a typed candidates
    typed=("${(@Q)_tovra_ctl_line}")
    program=${typed[1]}
    [[ ${program:t} == tovra-ctl ]] || return 1
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    if [[ $program == */* ]]; then
        [[ -f $program && -x $program ]] || return 1
    else
        program=${commands[tovra-ctl]}
        [[ -n $program ]] || return 1
    fi
    local -i i=2
    while (( i < $#typed )); do
        word=${typed[i]}
        case $word in
            --url=*) url=${word#*=} ;;
            --token=*) token=${word#*=} ;;
            --url) url=${typed[i+1]}; (( i++ )) ;;
            --token) token=${typed[i+1]}; (( i++ )) ;;
            --output) (( i++ )) ;;
            -*) ;;
            *) break ;;
        esac
        (( i++ ))
    done
    [[ -n $token || -n $token_file || -n $credentials ]] || return 1
    answer=$(
        [[ -n $token ]] && export TOVRA_ADMIN_TOKEN=$token
        [[ -n $token_file ]] && export TOVRA_ADMIN_TOKEN_FILE=$token_file
        [[ -n $credentials ]] && export CREDENTIALS_DIRECTORY=$credentials
        [[ -n $url ]] && export TOVRA_URL=$url
        timeout -k 1 2 $program --output json $group list </dev/null 2>/dev/null |
            LC_ALL=C awk -v key=$member $_tovra_ctl_ids_awk 2>/dev/null
    )
    for line in ${(f)answer}; do
        id=${line%%$'\t'*}
        description=${line#*$'\t'}
        [[ -n $id ]] || continue
        # _describe reads "value:description": a backslash or a colon of the value is escaped.
        id=${id//\\/\\\\}
        candidates+=("${id//:/\\:}${description:+:$description}")
    done
    (( $#candidates )) && _describe -t ids $member candidates
}
)ZSH";

// What a completion menu shows beside an option: its help text, or its annotations.
std::string explanation(const cli::ArgSpec& arg) {
  std::string text(arg.help);
  auto annotate = [&text](std::string note) {
    if (!text.empty()) text += ' ';
    text += note;
  };
  if (!arg.env.empty()) annotate("[env: " + std::string(arg.env) + "]");
  if (arg.default_value) annotate("[default: " + std::string(*arg.default_value) + "]");
  return text;
}

std::string option_spec(const cli::CommandSpec& command, const cli::ArgSpec& arg) {
  std::string exclusions;
  if (arg.short_name != 0) {
    // Help and version end the command line: nothing else is offered after them.
    exclusions = "(- *)";
  } else if (!arg.group.empty()) {
    std::string others;
    for (const cli::ArgSpec* other : options_of(command)) {
      if (other != &arg && other->group == arg.group) {
        others += (others.empty() ? "--" : " --") + std::string(other->long_name);
      }
    }
    exclusions = "(" + others + ")";
  }
  // Without a text, no brackets: an empty "[]" would show a bare "--" after the option.
  std::string text = explanation(arg);
  std::string described = text.empty() ? "" : "[" + escape_spec(text) + "]";
  std::string long_name = "--" + std::string(arg.long_name);
  if (!takes_value(arg)) {
    if (arg.short_name == 0) return quote(exclusions + long_name + described);
    // Brace expansion gives the short and the long spelling the same description.
    return quote(exclusions) + "{-" + std::string(1, arg.short_name) + "," + long_name + "}" +
           quote(described);
  }
  std::string action = " ";
  if (!arg.possible_values.empty()) {
    action = "(";
    for (size_t i = 0; i < arg.possible_values.size(); ++i) {
      action += (i > 0 ? " " : "") + std::string(arg.possible_values[i]);
    }
    action += ")";
  }
  // "--name=" takes the value attached with "=" or as the next word, as the parser does.
  return quote(exclusions + long_name + "=" + described + ":" + escape_spec(arg.value_name) + ":" +
               action);
}

}  // namespace

Expected<std::string, std::string> zsh_completion(const cli::CommandSpec& root) {
  std::string names_cases;
  std::string functions;
  std::set<std::string> function_names;
  for (const Level& level : all_levels(root)) {
    const cli::CommandSpec& command = *level.command;
    for (std::string_view part : level.path) {
      if (!is_plain_word(part)) return unexpected("nom non écrivable : " + std::string(part));
    }
    std::string path = join(level.path, " ");
    std::vector<const cli::CommandSpec*> subs = subcommands_of(command);
    if (!subs.empty()) {
      names_cases += "        " + quote(path) + ")\n            names=(\n";
      for (const cli::CommandSpec* sub : subs) {
        // A subcommand without a description gets no colon, hence no bare "--" in the list.
        std::string about = sub->about.empty() ? "" : ":" + escape_spec(sub->about);
        names_cases += "                " + quote(escape_spec(sub->name) + about) + "\n";
      }
      names_cases += "            ) ;;\n";
    }
    // The help subcommand completes names only; it has no function of its own.
    if (level.is_help()) continue;

    std::string name = function_name(level.path);
    if (!function_names.insert(name).second) return unexpected("fonction en double : " + name);
    functions += name + "()\n{\n";
    // The words of the command being completed, for the ids: _arguments narrows $words.
    if (level.path.empty()) functions += "    local -a _tovra_ctl_line=(\"${(@)words}\")\n";
    if (!subs.empty()) functions += "    local curcontext=\"$curcontext\" state line\n";
    functions += "    _arguments -s -S" + std::string(subs.empty() ? "" : " -C");
    for (const cli::ArgSpec* arg : options_of(command)) {
      functions += " \\\n        " + option_spec(command, *arg);
    }
    std::optional<IdSource> ids = id_source(root, level);
    for (const cli::ArgSpec* arg : positionals_of(command)) {
      // The first positional of some commands takes the ids the server knows.
      std::string action = " ";
      if (ids && arg == positionals_of(command).front()) {
        // Between braces: evaluated as it is, without the compadd options _arguments would
        // put in front of a plain function's arguments.
        action =
            "{_tovra_ctl_ids " + std::string(ids->group) + " " + std::string(ids->member) + "}";
      }
      functions += " \\\n        " + quote(std::string(arg->required ? ":" : "::") +
                                           escape_spec(arg->value_name) + ":" + action);
    }
    if (subs.empty()) {
      functions += "\n}\n\n";
      continue;
    }
    functions += " \\\n        ': :->command' \\\n        '*:: :->arguments'\n";
    functions += "    case $state in\n";
    functions += "        command) _tovra_ctl_names " + quote(path) + " ;;\n";
    functions += "        arguments)\n";
    functions += "            curcontext=\"${curcontext%:*:*}:tovra-ctl-$words[1]:\"\n";
    functions += "            case $words[1] in\n";
    for (const cli::CommandSpec* sub : subs) {
      std::vector<std::string_view> below = level.path;
      below.push_back(sub->name);
      std::string call = cli::is_help_command(*sub) ? "_tovra_ctl_help_names " + quote(path)
                                                    : function_name(below);
      functions += "                " + std::string(sub->name) + ") " + call + " ;;\n";
    }
    functions += "            esac ;;\n    esac\n}\n\n";
  }

  return "#compdef tovra-ctl\n"
         "# zsh completion for tovra-ctl " +
         std::string(kVersion) +
         ".\n"
         "# Generated from the program's command tree; regenerate rather than edit.\n\n"
         "# Offers the subcommands of the level named by a path of subcommands.\n"
         "_tovra_ctl_names()\n{\n    local -a names\n    case $1 in\n" +
         names_cases +
         "    esac\n    (( $#names )) && _describe -t commands 'subcommand' names\n}\n\n"
         "# After \"help\" at a level: the names typed so far lead to the level whose subcommands\n"
         "# are offered next.\n"
         "_tovra_ctl_help_names()\n{\n    local level=$1 word\n"
         "    for word in ${words[2,CURRENT-1]}; do level=\"${level:+$level }$word\"; done\n"
         "    _tovra_ctl_names \"$level\"\n}\n\n"
         "# Reads the ids out of an answer of tovra-ctl --output json (see _tovra_ctl_ids).\n"
         "_tovra_ctl_ids_awk='" +
         std::string(kIdsAwk) + "'\n" + std::string(kIds) + functions +
         "_tovra-ctl()\n{\n    _tovra_ctl \"$@\"\n}\n\n"
         "if [[ $funcstack[1] == _tovra-ctl ]]; then\n"
         "    _tovra-ctl \"$@\"\n"
         "else\n"
         "    compdef _tovra-ctl tovra-ctl\n"
         "fi\n";
}

}  // namespace tovra::gen
