#!/usr/bin/env bash
# Runs `make install` into a temporary DESTDIR, for the prefixes /usr/local and /usr, checks the
# tree it gives, and loads each completion from it in bash, zsh and fish: from the folder each
# shell reads for that prefix, moved under DESTDIR. Never installs anything on the machine.
#
#   check-install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-check-install.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "check-install: $*" >&2
  failures=$((failures + 1))
}
# The shells run with nothing of the caller's: no rc files, a home of their own.
mkdir -p "$work/home"
shell_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8)
bounded() { timeout -k 5 20 "$@"; }

check_prefix() {
  local prefix=$1 zsh_dir=$2
  local destdir=$work/stage${prefix//\//-}
  local root=$destdir$prefix
  if ! make -C "$source_dir" --no-print-directory BUILD="$build_dir" PREFIX="$prefix" \
      DESTDIR="$destdir" install >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "make install PREFIX=$prefix failed"
    return
  fi

  local listed expected
  listed=$(cd "$destdir" && find . -type f | LC_ALL=C sort)
  expected=$(printf '%s\n' \
    ".$prefix/bin/tovra-ctl" \
    ".$prefix/bin/tovra-sandbox" \
    ".$prefix/share/bash-completion/completions/tovra-ctl" \
    ".$prefix/share/fish/vendor_completions.d/tovra-ctl.fish" \
    ".$prefix/share/man/man1/tovra-ctl.1.gz" \
    ".$prefix/share/man/man1/tovra-sandbox.1.gz" \
    ".$zsh_dir/_tovra-ctl" | LC_ALL=C sort)
  [[ $listed == "$expected" ]] ||
    fail "PREFIX=$prefix installs:"$'\n'"$listed"$'\n'"instead of:"$'\n'"$expected"
  for program in tovra-ctl tovra-sandbox; do
    [[ -x $root/bin/$program ]] || { fail "$program is not executable"; continue; }
    if readelf -S "$root/bin/$program" | grep -q '\.symtab'; then
      fail "PREFIX=$prefix: $program is not stripped"
    fi
    "$root/bin/$program" --version >/dev/null || fail "PREFIX=$prefix: $program --version fails"
  done
  local why
  why=$(bash "$(dirname "$0")/check-https.sh" "$root/bin/tovra-ctl") ||
    fail "PREFIX=$prefix: tovra-ctl: $why"

  # bash-completion reads $XDG_DATA_DIRS/bash-completion/completions, /usr/local/share and
  # /usr/share when the variable is unset; the loader finds the file by the command's name.
  local out
  out=$(bounded "${shell_env[@]}" XDG_DATA_DIRS="$destdir$prefix/share:/usr/share" \
    bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion && __load_completion tovra-ctl &&
     complete -p tovra-ctl' 2>&1) || true
  [[ $out == "complete -F _tovra_ctl tovra-ctl" ]] || fail "PREFIX=$prefix: bash loads: $out"

  # zsh: the folder is in its default fpath, and compinit there registers the function.
  out=$(bounded "${shell_env[@]}" zsh -f -c 'print -rl -- $fpath') || true
  grep -qxF -- "$zsh_dir" <<<"$out" || fail "PREFIX=$prefix: $zsh_dir is not in zsh's fpath"
  out=$(bounded "${shell_env[@]}" zsh -f -c \
    'fpath=("$1" $fpath); autoload -Uz compinit && compinit -D -u &&
     print -r -- ${_comps[tovra-ctl]} && autoload +X _tovra-ctl && print loaded' \
    zsh "$destdir$zsh_dir" 2>&1) || true
  [[ $out == $'_tovra-ctl\nloaded' ]] || fail "PREFIX=$prefix: zsh loads: $out"

  # fish reads vendor_completions.d under /usr, and under any folder XDG_DATA_DIRS names: the
  # XDG default, /usr/local/share:/usr/share, is what desktop sessions set.
  local xdg=""
  [[ $prefix == /usr ]] || xdg="$prefix/share:/usr/share"
  out=$(bounded "${shell_env[@]}" ${xdg:+XDG_DATA_DIRS=$xdg} fish -c \
    'printf "%s\n" $fish_complete_path') || true
  grep -qxF -- "$prefix/share/fish/vendor_completions.d" <<<"$out" ||
    fail "PREFIX=$prefix: fish does not read $prefix/share/fish/vendor_completions.d"
  # It loads the completion of a command that is on PATH, as the installed one is.
  out=$(bounded "${shell_env[@]}" PATH="$root/bin:/usr/bin:/bin" \
    XDG_DATA_DIRS="$destdir$prefix/share:/usr/share" fish -c 'complete -C "tovra-ctl audit-m"' 2>&1) ||
    true
  [[ $out == audit-mode$'\t'* ]] || fail "PREFIX=$prefix: fish completes: $out"
}

check_prefix /usr/local /usr/local/share/zsh/site-functions
check_prefix /usr /usr/share/zsh/vendor-completions

if ((failures > 0)); then
  echo "check-install: $failures failure(s)" >&2
  exit 1
fi
echo "check-install: the trees of /usr/local and /usr are complete and their completions load"
