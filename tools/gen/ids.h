// What the completions of the three shells share to offer the ids the server knows: which
// positional argument takes which ids, and the awk program that reads them out of the answer.
#pragma once

#include <optional>
#include <string_view>

#include "walk.h"

namespace tovra::gen {

// Where the ids of a level's first positional argument come from: the records of
// `tovra-ctl --output json GROUP list`, their member `member`.
struct IdSource {
  std::string_view group;
  std::string_view member;
};

// A subcommand of a group that has a `list` subcommand, whose first positional argument is an
// `id` or a `name`, takes the ids of that list (users update ID, tools enable NAME); nothing
// for any other level.
std::optional<IdSource> id_source(const cli::CommandSpec& root, const Level& level);

// Prints, for each record of the list in an answer written by `tovra-ctl --output json`, the
// member named by the variable `key` (a string or an integer), a tab, and its description (the
// first in key order of its members description, model and name that is a string and not the
// key), one record per line. The list is the answer itself when it is an array, else the first
// member in key order that is an array: the records of an answer meant for a table. A value that
// holds a control character, which a line could not carry, or DEL, a C1 control or a
// bidirectional override, which the shell would put on the terminal when it lists the
// candidates, is left out, and so is its record when it is the key. It reads the writer's
// layout, two blanks per level and one member per line, so that no JSON tool is needed. Written
// for POSIX awk (mawk, gawk, busybox) run with LC_ALL=C, so that its patterns match bytes, and
// without a single quote, so that every shell can hold it between single quotes.
inline constexpr std::string_view kIdsAwk = R"AWK(
function visible(value) {
    return value !~ /\177|\302[\200-\237]|\342\200[\252-\256]|\342\201[\246-\251]/
}
function text(value) {
    sub(/,$/, "", value)
    if (value ~ /^-?[0-9]+$/) return value
    if (value !~ /^".*"$/) return ""
    value = substr(value, 2, length(value) - 2)
    out = ""
    while ((at = index(value, "\\")) > 0) {
        escaped = substr(value, at + 1, 1)
        if (escaped != "\"" && escaped != "\\" && escaped != "/") return ""
        out = out substr(value, 1, at - 1) escaped
        value = substr(value, at + 2)
    }
    out = out value
    return visible(out) ? out : ""
}
function member(line, name) {
    prefix = fields "\"" name "\": "
    if (index(line, prefix) != 1) return ""
    return text(substr(line, length(prefix) + 1))
}
NR == 1 {
    if ($0 == "[") { records = ""; listed = 1 } else if ($0 != "{") exit
    fields = records "    "
    next
}
!listed {
    if ($0 ~ /^  ".*": \[$/) { records = "  "; listed = 1; fields = "      " }
    else if ($0 ~ /^  ".*": \[\],?$/) exit
    next
}
$0 == records "]" || $0 == records "]," { exit }
$0 == records "  {" { id = ""; description = ""; next }
$0 == records "  }" || $0 == records "  }," {
    if (id != "") print id "\t" description
    next
}
{
    value = member($0, key)
    if (value != "") { id = value; next }
    if (description != "") next
    for (i = 1; i <= 3; i++) {
        name = i == 1 ? "name" : i == 2 ? "description" : "model"
        if (name != key) {
            value = member($0, name)
            if (value != "" && value !~ /^-?[0-9]+$/) { description = value; break }
        }
    }
}
)AWK";
static_assert(kIdsAwk.find('\'') == std::string_view::npos);

}  // namespace tovra::gen
