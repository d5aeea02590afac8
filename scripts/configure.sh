#!/usr/bin/env bash
# Configures a build folder for a Makefile target, once, and again whenever what the target asks
# for differs from what the folder was configured with.
#
#   scripts/configure.sh BUILD_DIR TESTS GIVEN [CMAKE_FLAG...]
#
# TESTS is `needed` for the targets that run the tests, `optional` for those that build only
# the programs: a new folder for the latter is configured without the tests, so that it needs
# neither GoogleTest nor nlohmann-json, and a folder that has them keeps them. GIVEN is `given`
# when CMAKE_FLAGS was set for this make, `kept` when not: a make without CMAKE_FLAGS keeps the
# folder's, one with them makes them the folder's own. A -D that the folder had and the new
# flags lack is unset, back to the project's default, so that the folder is always configured
# as its recorded flags say. The flags are recorded, shell-quoted, in BUILD_DIR/cmake-flags.
set -euo pipefail

build_dir=$1 tests=$2 given=$3
shift 3
record=$build_dir/cmake-flags
source_dir=$(cd "$(dirname "$0")/.." && pwd)

quoted() {
  (($# > 0)) || return 0
  local words
  words=$(printf '%q ' "$@")
  printf '%s' "${words% }"
}
# The names set by -DNAME=VALUE or -DNAME:TYPE=VALUE.
defined_names() {
  local flag
  for flag in "$@"; do
    [[ $flag =~ ^-D([A-Za-z0-9_]+)(:[A-Za-z]+)?= ]] && echo "${BASH_REMATCH[1]}"
  done
  return 0
}

cache=$build_dir/CMakeCache.txt
recorded=()
with_tests=OFF
[[ -f $cache ]] && grep -qx 'TOVRA_TESTS:BOOL=ON' "$cache" && with_tests=ON
# A folder configured by cmake itself (scripts/fuzz.sh, a developer's own flags) has no record:
# its cache is what it was asked for, kept until a make gives CMAKE_FLAGS.
if [[ -f $build_dir/build.ninja && -f $cache && ! -f $record && $given == kept ]] &&
  [[ $tests != needed || $with_tests == ON ]]; then
  exit 0
fi
if [[ -f $build_dir/build.ninja && -f $cache && -f $record ]]; then
  eval "recorded=($(<"$record"))"
  [[ $given == given ]] || set -- "${recorded[@]}"
  if [[ $(quoted "$@") == "$(quoted "${recorded[@]}")" ]] &&
    [[ $tests != needed || $with_tests == ON ]]; then
    exit 0
  fi
  echo "configure: $build_dir was configured with CMAKE_FLAGS=$(quoted "${recorded[@]}")" \
    "and TOVRA_TESTS=$with_tests; configuring it again"
fi

# A -D of the recorded flags that the new ones lack goes back to the project's default, but for
# TOVRA_TESTS, which is this script's to choose.
arguments=()
mapfile -t now_defined < <(defined_names "$@")
while IFS= read -r name; do
  [[ $name == TOVRA_TESTS || " ${now_defined[*]} " == *" $name "* ]] || arguments+=("-U$name")
done < <(defined_names "${recorded[@]}")
# The caller's flags come after the folder's choice of tests for the programs' targets, before
# the tests' own for `make test`, which always builds them.
if [[ $tests == needed ]]; then
  arguments+=("$@" -DTOVRA_TESTS=ON)
else
  arguments+=(-DTOVRA_TESTS="$with_tests" "$@")
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja "${arguments[@]}"
quoted "$@" >"$record"
