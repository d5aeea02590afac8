// The bash completion: the tree as two lookup functions, walked by one generic function.
#include <optional>
#include <string>

#include "base/version.h"
#include "generators.h"
#include "ids.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// The completion logic is the same for every tree; only the tables above it are generated.
constexpr std::string_view kWalker = R"BASH(
# COMP_WORDS is cut at the characters of COMP_WORDBREAKS as well as at blanks, so that a URL
# typed on the line arrives as "http" ":" "//host" ":" "3000". The words before the cursor, put
# back together where no blank separated them; an "=" right after an option stays a word of its
# own, as the separator of the option and its value.
_tovra_ctl_words()
{
    local line=${COMP_LINE:0:COMP_POINT} at=0 i piece glued
    words=()
    for (( i = 0; i < COMP_CWORD; i++ )); do
        piece=${COMP_WORDS[i]}
        glued=1
        while [[ ${line:at:1} == [[:blank:]] ]]; do at=$((at + 1)); glued=0; done
        if [[ ${line:at:${#piece}} == "$piece" ]]; then
            at=$((at + ${#piece}))
        else
            glued=0
        fi
        if (( i > 0 && glued )) && [[ ${words[-1]} != = ]] &&
            ! [[ $piece == = && ${words[-1]} == -* ]]; then
            words[-1]+=$piece
        else
            words+=("$piece")
        fi
    done
}

# A word as the shell will pass it: quotes and backslashes taken away (nothing is expanded).
# When the word ends inside a quote, REPLY_QUOTE is that quote and REPLY_BEFORE what the word
# holds before it; both are empty otherwise.
_tovra_ctl_dequote()
{
    local word=$1 c quote="" i
    REPLY="" REPLY_BEFORE=""
    for (( i = 0; i < ${#word}; i++ )); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=""; else REPLY+=$c; fi
        elif [[ $c == '\' ]]; then
            i=$((i + 1))
            c=${word:i:1}
            if [[ $quote == '"' && $c != [\"\\\$\`] ]]; then REPLY+='\'; fi
            REPLY+=$c
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then quote=""; else REPLY+=$c; fi
        elif [[ $c == [\"\'] ]]; then
            quote=$c
            REPLY_BEFORE=$REPLY
        else
            REPLY+=$c
        fi
    done
    REPLY_QUOTE=$quote
    [[ -n $quote ]] || REPLY_BEFORE=""
}

# An id as it must be inserted. Inside a quote the user opened, readline replaces what follows
# that quote and closes it after a single match, as with file names: the rest of the id is
# written for that quote. Otherwise the whole word, with backslashes.
_tovra_ctl_inserted()
{
    local id=$1 quote=$2 before=$3
    case $quote in
        '"')
            REPLY=${id#"$before"}
            REPLY=${REPLY//\\/\\\\} REPLY=${REPLY//\"/\\\"}
            REPLY=${REPLY//\$/\\\$} REPLY=${REPLY//\`/\\\`}
            ;;
        "'")
            REPLY=${id#"$before"}
            REPLY=${REPLY//\'/\'\\\'\'}
            ;;
        *) printf -v REPLY '%q' "$id" ;;
    esac
}

# The ids the server knows for a positional argument: the member $2 of the records that
# `tovra-ctl --output json $1 list` prints, asked with the URL and token typed before the group
# or else those of the environment (the token, or the file tovra-ctl reads it from), within two
# seconds. Any failure offers nothing. The token goes to tovra-ctl in its environment, never in
# a list of processes, and a token file is left for tovra-ctl to read. Only the word the
# completion was called for is run, and only when it names tovra-ctl, by name or by a path.
_tovra_ctl_ids()
{
    local group=$1 member=$2 prefix=$3 quote=$4 before=$5 program answer line id
    _tovra_ctl_dequote "${words[0]}"
    program=$REPLY
    [[ ${program##*/} == tovra-ctl ]] || return 0
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    if [[ $program == */* ]]; then
        [[ -f $program && -x $program ]] || return 0
    else
        program=$(type -P tovra-ctl) || return 0
    fi
    local url=$url token=$token
    (( url_given )) || url=${TOVRA_URL-}
    (( token_given )) || token=${TOVRA_ADMIN_TOKEN-}
    local token_file=${TOVRA_ADMIN_TOKEN_FILE-} credentials=${CREDENTIALS_DIRECTORY-}
    [[ -n $token || -n $token_file || -n $credentials ]] || return 0
    answer=$(
        if [[ -n $token ]]; then export TOVRA_ADMIN_TOKEN="$token"; fi
        if [[ -n $token_file ]]; then export TOVRA_ADMIN_TOKEN_FILE="$token_file"; fi
        if [[ -n $credentials ]]; then export CREDENTIALS_DIRECTORY="$credentials"; fi
        if [[ -n $url ]]; then export TOVRA_URL="$url"; fi
        timeout -k 1 2 "$program" --output json "$group" list </dev/null 2>/dev/null |
            LC_ALL=C awk -v key="$member" "$_tovra_ctl_ids_awk" 2>/dev/null
    ) || true
    while IFS= read -r line; do
        id=${line%%$'\t'*}
        [[ -n $id && $id == "$prefix"* ]] || continue
        _tovra_ctl_inserted "$id" "$quote" "$before"
        COMPREPLY+=("$REPLY")
    done <<<"$answer"
}

# Keeps the server's URL and token when given before the group, for the ids (called by the
# walker below, whose variables it sets).
_tovra_ctl_global()
{
    [[ -z $path ]] || return 0
    _tovra_ctl_dequote "$2"
    case $1 in
        --url) url=$REPLY url_given=1 ;;
        --token) token=$REPLY token_given=1 ;;
    esac
}

# Completes a tovra-ctl command line from the tables above.
_tovra_ctl()
{
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local subs opts flags positionals excl values ids
    local path="" help_path="" in_help=0 ended=0 filled=0 pending="" value
    local -a used=() words=()
    local url="" token="" url_given=0 token_given=0
    local i=1 n word REPLY REPLY_QUOTE REPLY_BEFORE
    _tovra_ctl_words
    n=${#words[@]}
    _tovra_ctl_level ""

    while (( i < n )); do
        word="${words[i]}"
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
            _tovra_ctl_global "${word%%=*}" "${word#*=}"
        elif [[ $word == -?* ]]; then
            used+=("$word")
            value=""
            if [[ " $opts " == *" $word "* ]]; then
                # The value is the next word, or the word after a separate "=".
                if [[ ${words[i+1]} == = ]]; then
                    i=$((i + 1))
                    if (( i + 1 >= n )); then pending=$word; break; fi
                    i=$((i + 1))
                    value=${words[i]}
                elif (( i + 1 >= n )); then
                    pending=$word; break
                elif [[ ${words[i+1]} != -?* ]]; then
                    i=$((i + 1))
                    value=${words[i]}
                fi
                _tovra_ctl_global "$word" "$value"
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
    elif (( filled == 0 )) && [[ -n $ids ]]; then
        COMPREPLY=()
        _tovra_ctl_dequote "$cur"
        _tovra_ctl_ids $ids "$REPLY" "$REPLY_QUOTE" "$REPLY_BEFORE"
    fi
    return 0
}
complete -F _tovra_ctl tovra-ctl
)BASH";

// Joins with single blanks, where "compgen -W" and the walker's "for pair in $excl" split again;
// an empty list gives an empty string. Nothing is escaped here: a word with a blank would come
// back as two, and a "$" would expand inside the double quotes the callers write around the
// result. The words therefore have to pass is_plain_word before the script is returned.
std::string words(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& item : list) {
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

}  // namespace

// One pass over the levels fills two texts of "case" entries: levels, keyed by path, and values,
// keyed by path and option. The script is put together after the loop, so the first name or value
// refused drops what was gathered, and the caller gets a message instead of half a file.
Expected<std::string, std::string> bash_completion(const cli::CommandSpec& root) {
  std::string levels;
  std::string values;
  for (const Level& level : all_levels(root)) {
    std::string path = join(level.path, " ");
    std::vector<std::string> subs, opts, flags, excl;
    // At a level without subcommands this stays empty, and the walker then counts plain words as
    // positional values instead of looking them up as names.
    for (const cli::CommandSpec* sub : subcommands_of(*level.command)) subs.emplace_back(sub->name);
    for (const cli::ArgSpec* arg : options_of(*level.command)) {
      // The list the long name joins decides how the walker reads the next word: after one in opts
      // it is taken as the value unless it begins with "-", after one in flags it is read on its
      // own. In "--output json users", "json" is skipped and "users" is still found as a
      // subcommand.
      std::string name = "--" + std::string(arg->long_name);
      (takes_value(*arg) ? opts : flags).push_back(name);
      if (arg->short_name != 0) {
        std::string short_name = std::string("-") + arg->short_name;
        flags.push_back(short_name);
        // A pair works in one direction, "given=excluded", so two are needed for typing either
        // form to withdraw the other: "--help=-h -h=--help". The walker cuts a pair at its first
        // "=", which is_plain_word keeps out of names.
        excl.push_back(name + "=" + short_name);
        excl.push_back(short_name + "=" + name);
      }
      // A member of a one-of group excludes the others once given.
      if (!arg->group.empty()) {
        // The partners write their own pairs when the outer loop reaches them, so a group comes
        // out in both directions. Without the test for an empty group above, two ungrouped options
        // would match each other here.
        for (const cli::ArgSpec* other : options_of(*level.command)) {
          if (other != arg && other->group == arg->group) {
            excl.push_back(name + "=--" + std::string(other->long_name));
          }
        }
      }
      // An option without a list gets no entry and falls to the "*)" branch, which sets values to
      // nothing; the completion then offers nothing for it.
      if (!arg->possible_values.empty()) {
        std::vector<std::string> possible(arg->possible_values.begin(), arg->possible_values.end());
        for (const std::string& value : possible) {
          // Checked before it is written: the list lands inside double quotes and is split again
          // by "compgen -W", so a value such as "a b" would be offered as two. An empty value is
          // refused too, as it would vanish in the split.
          if (!is_plain_word(value)) return unexpected("valeur non écrivable : " + value);
        }
        // The key joins path and option with "|", a character is_plain_word refuses, so the halves
        // cannot run into each other: "users update|--active", or "|--output" at the root, whose
        // path is empty.
        values += "        \"" + path + "|" + name + "\") values=\"" + words(possible) + "\" ;;\n";
      }
    }
    // The walker compares its count of typed values with this number. With 1, the first word may
    // be completed with ids, and once it is there the options are offered instead; with 0 they are
    // offered at once.
    size_t positionals = 0;
    for (const cli::ArgSpec* arg : positionals_of(*level.command)) {
      // A repeatable positional (help's COMMAND) never fills up.
      positionals += arg->repeatable ? 1000 : 1;
    }
    for (const auto* list : {&subs, &opts, &flags}) {
      for (const std::string& word : *list) {
        // excl is not in this loop because both halves of its pairs are options of the same level,
        // already in opts or flags. The check stands before the lists are written into levels.
        if (!is_plain_word(word)) return unexpected("nom non écrivable : " + word);
      }
    }
    // Left empty when the level takes no ids, which the walker tests before asking the server.
    // Otherwise two words, as "sessions id": the walker expands $ids unquoted, so that they become
    // the first two arguments of _tovra_ctl_ids.
    std::string ids;
    if (std::optional<IdSource> source = id_source(root, level)) {
      ids = std::string(source->group) + " " + std::string(source->member);
    }
    // The path is quoted in the "case" pattern so that its blanks belong to the pattern and the
    // root's empty path can be matched. An entry has to set the six variables together: the walker
    // calls the function again as it goes down, and one left out would keep the value of the level
    // read before.
    levels += "        \"" + path + "\")\n            subs=\"" + words(subs) + "\" opts=\"" +
              words(opts) + "\" flags=\"" + words(flags) + "\"\n            excl=\"" + words(excl) +
              "\" positionals=" + std::to_string(positionals) + " ids=\"" + ids + "\" ;;\n";
  }

  // The tables and the awk variable come first and the walker last, since it ends with the
  // "complete" line that puts the function in use. kIdsAwk is written as it stands between single
  // quotes, so it must not contain one: that would end the shell string early. The "*)" branches
  // clear the variables for a path or option without an entry, so that nothing is carried over
  // from an earlier call.
  std::string script =
      "# bash completion for tovra-ctl " + std::string(kVersion) +
      "                            -*- shell-script -*-\n"
      "# Generated from the program's command tree; regenerate rather than edit.\n"
      "\n"
      "# The level of the tree named by a path of subcommands: its subcommands, its options that\n"
      "# take a value, its flags, the pairs \"given=excluded\", how many positional values it "
      "takes\n"
      "# and, when the first of them takes the ids of a group's list, that group and the member.\n"
      "_tovra_ctl_level()\n{\n    case \"$1\" in\n" +
      levels +
      "        *) subs=\"\" opts=\"\" flags=\"\" excl=\"\" positionals=0 ids=\"\" ;;\n    "
      "esac\n}\n\n"
      "# The possible values of an option at a level, when it has a list of them.\n"
      "_tovra_ctl_values()\n{\n    case \"$1|$2\" in\n" +
      values + "        *) values=\"\" ;;\n    esac\n}\n\n" +
      "# Reads the ids out of an answer of tovra-ctl --output json (see _tovra_ctl_ids).\n"
      "_tovra_ctl_ids_awk='" +
      std::string(kIdsAwk) + "'\n" + std::string(kWalker);
  return script;
}

// Lists what is accepted rather than what is refused, so a character special to some shell is kept
// out without having to be named. The empty string fails as well: in a blank-separated list it
// would disappear.
bool is_plain_word(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Compared by range instead of with isalnum, whose answer depends on the locale. The bytes of
    // a UTF-8 letter such as "é" (C3 A9) fall outside these ranges whether char is signed or not.
    // "." and ":" let a name such as "qwen3:0.6b" through; "=" and "|" stay out, as the bash
    // tables use them as separators.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tovra::gen
