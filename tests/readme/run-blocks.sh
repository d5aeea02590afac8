#!/usr/bin/env bash
# Runs the command blocks of README.md as a new user would type them: in order, in one bash
# session, from the top of a clone whose build directory is BUILD_DIR, with a fresh home and
# nothing of the caller's environment. The token that a block reads with `read` comes on
# standard input. A block right after a line "<!-- not run by the README test: REASON -->" is
# left out (it needs root, a real server, or minutes). Fails at the first command that fails.
#
# Then the examples of tovra-ctl's manual page, the same way, in a second session that sets up
# what they take for granted: tovra-ctl on PATH, TOVRA_URL and TOVRA_ADMIN_TOKEN naming a
# sandbox, and `id` the id of one of its users. A block right after a comment line
# `.\" not run by the README test: REASON` is left out.
#
#   run-blocks.sh SOURCE_DIR BUILD_DIR
#
# Also checks that the packages the README tells to install are those of
# scripts/install-deps.sh, so that the list cannot drift from what the build needs.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
readme=$source_dir/README.md
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-readme.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
fail() {
  echo "readme: $*" >&2
  exit 1
}

# The blocks, as one script: each announced by its line number, so that a failure names it.
: >"$work/skipped"
awk -v script="$work/blocks.sh" -v skipped="$work/skipped" '
  /^<!-- not run by the README test: .* -->$/ { skip = NR; next }
  /^```(bash|sh)$/ && !inside {
    inside = 1
    keep = (skip == NR - 1)  ? 0 : 1
    if (keep) printf "echo \"readme: block of line %d\" >&2\n", NR > script
    else print NR > skipped
    next
  }
  /^```$/ && inside { inside = 0; next }
  inside && keep { print > script }
' "$readme"
[[ -s $work/blocks.sh ]] || fail "no command block found in README.md"
blocks=$(grep -c '^echo "readme: block' "$work/blocks.sh")
left_out=$(wc -l <"$work/skipped")

# The clone: every tracked top-level entry of the source tree, and the build directory under
# its usual name.
clone=$work/clone
mkdir -p "$clone" "$work/home"
while IFS= read -r entry; do
  ln -s "$source_dir/$entry" "$clone/$entry"
done < <(git -C "$source_dir" ls-files | cut -d/ -f1 | sort -u)
ln -s "$build_dir" "$clone/build"

# Every process a block starts in the background (the sandbox) is stopped by its own pid when
# the session ends, whatever happened.
{
  echo 'set -eo pipefail'
  echo "trap 'echo \"readme: failed at line \$LINENO: \$BASH_COMMAND\" >&2' ERR"
  echo "trap 'pids=\$(jobs -p); [[ -z \$pids ]] || kill \$pids 2>/dev/null || true' EXIT"
  cat "$work/blocks.sh"
} >"$work/session.sh"

# Runs a session script from the top of the clone, with the token on standard input.
run_session() {
  local script=$1 what=$2 status=0
  (cd "$clone" && printf 'readme-test-token\n' |
    timeout -k 10 600 env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 TERM=dumb \
      bash --norc --noprofile "$script" >"$work/out" 2>"$work/err") || status=$?
  if ((status != 0)); then
    tail -n 40 "$work/out" >&2
    tail -n 40 "$work/err" >&2
    fail "$what failed (status $status)"
  fi
}
run_session "$work/session.sh" "the README's blocks"

# The manual's examples, their roff escapes read back as the characters they print.
page=$build_dir/generated/tovra-ctl.1
: >"$work/page-skipped"
awk -v script="$work/page.sh" -v skipped="$work/page-skipped" '
  /^\.SH / { examples = ($0 == ".SH EXAMPLES"); next }
  !examples { next }
  /^\.\\" not run by the README test: .*$/ { skip = NR; next }
  /^\.nf$/ {
    inside = 1
    keep = (skip == NR - 1) ? 0 : 1
    if (keep) printf "echo \"readme: example of line %d of the manual page\" >&2\n", NR > script
    else print NR > skipped
    next
  }
  /^\.fi$/ { inside = 0; next }
  inside && keep {
    gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); gsub(/\\&/, ""); gsub(/\\e/, "\\")
    print > script
  }
' "$page"
[[ -s $work/page.sh ]] || fail "no example found in $page"
! grep -n '\\[(*f]' "$work/page.sh" >&2 || fail "a roff escape is left in the manual's examples"
examples=$(grep -c '^echo "readme: example' "$work/page.sh")
examples_left_out=$(wc -l <"$work/page-skipped")
{
  echo 'set -eo pipefail'
  echo "trap 'echo \"readme: failed at line \$LINENO: \$BASH_COMMAND\" >&2' ERR"
  echo "trap 'pids=\$(jobs -p); [[ -z \$pids ]] || kill \$pids 2>/dev/null || true' EXIT"
  cat <<'SETUP'
export PATH="$PWD/build:$PATH"
read -r TOVRA_ADMIN_TOKEN && export TOVRA_ADMIN_TOKEN
coproc SANDBOX { exec tovra-sandbox --port 0 --quiet 2>/dev/null; }
read -r port <&"${SANDBOX[0]}"
export TOVRA_URL="http://127.0.0.1:$port"
id=$(tovra-ctl --output json users list | jq -r '.users[0].id')
SETUP
  cat "$work/page.sh"
} >"$work/page-session.sh"
run_session "$work/page-session.sh" "the manual page's examples"

# The packages of the README's apt-get lines: the build's set, then the test's extras.
mapfile -t apt_lines < <(grep -E '^sudo apt-get install --no-install-recommends ' "$readme" |
  grep -v '\./')
((${#apt_lines[@]} == 2)) || fail "expected two apt-get install lines, found ${#apt_lines[@]}"
words() { sed 's/^sudo apt-get install --no-install-recommends //' <<<"$1" | tr ' ' '\n' | sort; }
build_set=$("$source_dir/scripts/install-deps.sh" --print build | sort)
test_set=$("$source_dir/scripts/install-deps.sh" --print test | sort)
[[ $(words "${apt_lines[0]}") == "$build_set" ]] ||
  fail "the README's build packages differ from install-deps.sh build: ${apt_lines[0]}"
[[ $(printf '%s\n' "$(words "${apt_lines[0]}")" "$(words "${apt_lines[1]}")" | sort) == "$test_set" ]] ||
  fail "the README's test packages differ from install-deps.sh test: ${apt_lines[1]}"

echo "readme: $blocks blocks ran, $left_out left out as marked;" \
  "$examples examples of the manual page ran, $examples_left_out left out as marked"
