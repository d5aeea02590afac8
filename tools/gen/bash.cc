// The bash completion: the tree as two lookup functions, walked by one generic function.
#include <string>

#include "generators.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// The completion logic is the same for every tree; only the two tables above it are generated.
constexpr std::string_view kWalker = R"BASH(
# Completes a tovra-ctl command line from the tables above.
_tovra_ctl()
{
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local subs opts flags positionals excl values
    local path="" help_path="" in_help=0 ended=0 filled=0 pending=""
    local -a used=()
    local i=1 word
    _tovra_ctl_level ""

    while (( i < COMP_CWORD )); do
        word="${COMP_WORDS[i]}"
        if (( in_help )); then
            # After "help", words name subcommands, one level after the other.
            _tovra_ctl_level "$help_path"
            [[ " $subs " == *" $word "* ]] || return 0
            if [[ $word == help ]]; then
                help_path="${help_path:+$help_path }help"
            else
                help_path="${help_path:+$help_path }$word"
            fi
        elif (( ended )); then
            filled=$((filled + 1))
        elif [[ $word == -- ]]; then
            ended=1
        elif [[ $word == --*=* ]]; then
            used+=("${word%%=*}")
        elif [[ $word == -?* ]]; then
            used+=("$word")
            if [[ " $opts " == *" $word "* ]]; then
                # The value is the next word, or the word after a separate "=".
                if [[ ${COMP_WORDS[i+1]} == = ]]; then
                    i=$((i + 1))
                    if (( i + 1 >= COMP_CWORD )); then pending=$word; break; fi
                    i=$((i + 1))
                elif (( i + 1 >= COMP_CWORD )); then
                    pending=$word; break
                elif [[ ${COMP_WORDS[i+1]} != -?* ]]; then
                    i=$((i + 1))
                fi
            fi
        elif [[ -n $subs ]]; then
            [[ " $subs " == *" $word "* ]] || return 0
            if [[ $word == help ]]; then
                in_help=1
                help_path=$path
            else
                path="${path:+$path }$word"
                used=()
                _tovra_ctl_level "$path"
            fi
        else
            filled=$((filled + 1))
        fi
        i=$((i + 1))
    done

    # The value of an option: given as the next word, after "=", or attached to it.
    if [[ -n $pending ]]; then
        [[ $cur == = ]] && cur=""
        _tovra_ctl_values "$path" "$pending"
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
        return 0
    fi
    if (( ! in_help && ! ended )) && [[ $cur == --*=* ]]; then
        _tovra_ctl_values "$path" "${cur%%=*}"
        COMPREPLY=($(compgen -P "${cur%%=*}=" -W "$values" -- "${cur#*=}"))
        return 0
    fi

    if (( in_help )); then
        _tovra_ctl_level "$help_path"
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
        return 0
    fi
    (( ended )) && return 0

    # Options not given yet, nor excluded by one that was.
    local candidates=" $opts $flags " given pair
    for given in "${used[@]}"; do
        candidates="${candidates/ "$given" / }"
        for pair in $excl; do
            [[ ${pair%%=*} == "$given" ]] && candidates="${candidates/ "${pair#*=}" / }"
        done
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
    elif [[ -n $subs ]]; then
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    elif (( filled >= positionals )); then
        COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
    fi
    return 0
}
complete -F _tovra_ctl tovra-ctl
)BASH";

std::string words(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& item : list) {
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

}  // namespace

Expected<std::string, std::string> bash_completion(const cli::CommandSpec& root) {
  std::string levels;
  std::string values;
  for (const Level& level : all_levels(root)) {
    std::string path = join(level.path, " ");
    std::vector<std::string> subs, opts, flags, excl;
    for (const cli::CommandSpec* sub : subcommands_of(*level.command)) subs.emplace_back(sub->name);
    for (const cli::ArgSpec* arg : options_of(*level.command)) {
      std::string name = "--" + std::string(arg->long_name);
      (takes_value(*arg) ? opts : flags).push_back(name);
      if (arg->short_name != 0) {
        std::string short_name = std::string("-") + arg->short_name;
        flags.push_back(short_name);
        excl.push_back(name + "=" + short_name);
        excl.push_back(short_name + "=" + name);
      }
      // A member of a one-of group excludes the others once given.
      if (!arg->group.empty()) {
        for (const cli::ArgSpec* other : options_of(*level.command)) {
          if (other != arg && other->group == arg->group) {
            excl.push_back(name + "=--" + std::string(other->long_name));
          }
        }
      }
      if (!arg->possible_values.empty()) {
        std::vector<std::string> possible(arg->possible_values.begin(), arg->possible_values.end());
        for (const std::string& value : possible) {
          if (!is_plain_word(value)) return unexpected("valeur non écrivable : " + value);
        }
        values += "        \"" + path + "|" + name + "\") values=\"" + words(possible) + "\" ;;\n";
      }
    }
    size_t positionals = 0;
    for (const cli::ArgSpec* arg : positionals_of(*level.command)) {
      // A repeatable positional (help's COMMAND) never fills up.
      positionals += arg->repeatable ? 1000 : 1;
    }
    for (const auto* list : {&subs, &opts, &flags}) {
      for (const std::string& word : *list) {
        if (!is_plain_word(word)) return unexpected("nom non écrivable : " + word);
      }
    }
    levels += "        \"" + path + "\")\n            subs=\"" + words(subs) + "\" opts=\"" +
              words(opts) + "\" flags=\"" + words(flags) + "\"\n            excl=\"" + words(excl) +
              "\" positionals=" + std::to_string(positionals) + " ;;\n";
  }

  std::string script =
      "# bash completion for tovra-ctl " + std::string(cli::kVersion) +
      "                            -*- shell-script -*-\n"
      "# Generated from the program's command tree; regenerate rather than edit.\n"
      "\n"
      "# The level of the tree named by a path of subcommands: its subcommands, its options that\n"
      "# take a value, its flags, the pairs \"given=excluded\" and how many positional values it "
      "takes.\n"
      "_tovra_ctl_level()\n{\n    case \"$1\" in\n" +
      levels +
      "        *) subs=\"\" opts=\"\" flags=\"\" excl=\"\" positionals=0 ;;\n    esac\n}\n\n"
      "# The possible values of an option at a level, when it has a list of them.\n"
      "_tovra_ctl_values()\n{\n    case \"$1|$2\" in\n" +
      values + "        *) values=\"\" ;;\n    esac\n}\n" + std::string(kWalker);
  return script;
}

bool is_plain_word(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tovra::gen
