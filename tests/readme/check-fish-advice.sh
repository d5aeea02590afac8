#!/usr/bin/env bash
# The README's advice for fish under /usr/local, as written, in a home where fish has already
# made its own completion for tovra-ctl from the manual page (fish_update_completions): the
# installed completion must win over that one, which offers nothing. The tree is installed
# under a DESTDIR in the test's folder, for which the advice's /usr/local stands.
#
#   check-fish-advice.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-fish-advice.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "fish-advice: $*" >&2
  failures=$((failures + 1))
}

mapfile -t advice < <(grep -o 'set -[a-z] fish_complete_path /usr/local/[^`]*' \
  "$source_dir/README.md")
if ((${#advice[@]} != 1)); then
  echo "fish-advice: expected one advice in README.md, found ${#advice[@]}" >&2
  exit 1
fi
stage=$work/stage
root=$stage/usr/local
make -C "$source_dir" --no-print-directory BUILD="$build_dir" INSTALL_RECORDS="$work" \
  PREFIX=/usr/local DESTDIR="$stage" install >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }

home=$work/home
mkdir -p "$home/.config/fish"
fish_in_home() {
  timeout -k 5 120 env -i PATH="$root/bin:/usr/bin:/bin" HOME="$home" LANG=C.UTF-8 "$@" \
    fish -c "$fish_command" 2>&1
}
fish_command='fish_update_completions >/dev/null'
fish_in_home MANPATH="$root/share/man" >/dev/null || fail "fish_update_completions failed"
generated=$home/.local/share/fish/generated_completions/tovra-ctl.fish
[[ -f $generated ]] || fail "fish made no completion of its own from the manual page"

# Each setting, with what fish then offers after `tovra-ctl audit-m`.
fish_command='complete -C "tovra-ctl audit-m"'
offered() {
  local config=$1
  shift
  printf '%s\n' "$config" >"$home/.config/fish/config.fish"
  fish_in_home "$@" || true
}
written=${advice[0]/\/usr\/local/$root}
out=$(offered "$written")
[[ $out == audit-mode$'\t'* ]] || fail "with '${advice[0]}' fish offers: $out"
out=$(offered "" XDG_DATA_DIRS="$root/share:/usr/share")
[[ $out == audit-mode$'\t'* ]] || fail "with XDG_DATA_DIRS naming the prefix, fish offers: $out"
# The home is one that shows the fault: appended, the folder comes after fish's own completion.
out=$(offered "${written/set -p/set -a}")
[[ -z $out ]] || fail "appended, the folder still wins over fish's own completion: $out"

if ((failures > 0)); then
  echo "fish-advice: $failures failure(s)" >&2
  exit 1
fi
echo "fish-advice: the README's line makes fish complete tovra-ctl over its own completion"
