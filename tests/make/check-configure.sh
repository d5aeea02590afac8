#!/usr/bin/env bash
# How the Makefile configures a build folder (scripts/configure.sh), on folders of the test's
# own, configured but never built:
#   - a new folder for the programs' targets has no tests, and what make builds there (the
#     Makefile's PROGRAMS) compiles no test, test library or benchmark;
#   - CMAKE_FLAGS given to make become the folder's, quoted values included; a flag dropped goes
#     back to its default; a make without CMAKE_FLAGS keeps them and configures nothing;
#   - make test adds the tests to a folder without them, and the programs' targets keep them.
#
#   check-configure.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
configure=$source_dir/scripts/configure.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-check-configure.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "check-configure: $*" >&2
  failures=$((failures + 1))
}
build=$work/build
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# Runs a configuration as make would; fails the test when it configured and should not have,
# or the reverse.
step() {
  local expect=$1
  shift
  "$configure" "$build" "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "$* failed"; return; }
  local ran=no
  grep -q '^-- Generating done' "$work/log" && ran=yes
  [[ $ran == "$expect" ]] || fail "$*: configured: $ran, expected: $expect"
}
# The outputs of what a target list needs, compiled or not yet.
outputs() { ninja -C "$build" -t commands "$@" | grep -oE -- '-o [^ ]+' | cut -c4-; }

programs=$(printf 'show-programs:\n\t@echo $(PROGRAMS)\n' |
  make -s -C "$source_dir" -f Makefile -f - show-programs)
read -r -a programs <<<"$programs"
((${#programs[@]} > 0)) || fail "the Makefile names no PROGRAMS"

# make, make demo: a new folder, without the tests.
step yes optional kept
[[ $(cached TOVRA_TESTS) == OFF ]] || fail "make's new folder has TOVRA_TESTS=$(cached TOVRA_TESTS)"
built=$(outputs "${programs[@]}")
grep -q 'tovra-ctl$' <<<"$built" || fail "make does not build tovra-ctl"
! grep -E '(_test|tests/|bench/)' <<<"$built" >&2 || fail "make builds test programs (above)"
step no optional kept

# Flags given, with a value holding spaces and quotes as the README writes it; kept by a make
# without them; a flag dropped goes back to its default.
maintainer="Dana O'Neil <dana@example.net>"
step yes optional given -DTOVRA_PACKAGE_REVISION=7 "-DTOVRA_PACKAGE_MAINTAINER=$maintainer"
[[ $(cached TOVRA_PACKAGE_REVISION) == 7 ]] || fail "revision: $(cached TOVRA_PACKAGE_REVISION)"
[[ $(cached TOVRA_PACKAGE_MAINTAINER) == "$maintainer" ]] ||
  fail "maintainer: $(cached TOVRA_PACKAGE_MAINTAINER)"
step no optional kept
step no optional given -DTOVRA_PACKAGE_REVISION=7 "-DTOVRA_PACKAGE_MAINTAINER=$maintainer"
step yes optional given -DTOVRA_PACKAGE_REVISION=7
[[ $(cached TOVRA_PACKAGE_MAINTAINER) == "tovra-ctl developers <tovra-ctl@example.org>" ]] ||
  fail "a dropped maintainer stays: $(cached TOVRA_PACKAGE_MAINTAINER)"

# make test: the tests join, the flags stay; make afterwards keeps both.
step yes needed kept
[[ $(cached TOVRA_TESTS) == ON ]] || fail "make test left TOVRA_TESTS=$(cached TOVRA_TESTS)"
[[ $(cached TOVRA_PACKAGE_REVISION) == 7 ]] || fail "make test lost the flags"
grep -q 'tovra_e2e_tests$' <<<"$(outputs all)" || fail "make test does not build the tests"
step no optional kept
step no needed kept
[[ $(cached TOVRA_TESTS) == ON ]] || fail "make after make test dropped the tests"
# Flags that turn the tests off on purpose are honoured by the programs' targets.
step yes optional given -DTOVRA_TESTS=OFF
[[ $(cached TOVRA_TESTS) == OFF ]] || fail "CMAKE_FLAGS=-DTOVRA_TESTS=OFF left them on"

if ((failures > 0)); then
  echo "check-configure: $failures failure(s)" >&2
  exit 1
fi
echo "check-configure: folders are configured as their targets and CMAKE_FLAGS ask"
