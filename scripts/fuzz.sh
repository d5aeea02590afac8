#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for a while.
#
#   scripts/fuzz.sh [--with-tests] [SECONDS_PER_TARGET] [TARGET...]
#
# The targets run side by side, one per core. Inputs found are kept in build-fuzz/corpus/<target>
# (the seeds in fuzz/corpus/<target> stay untouched); a crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail, printing the line that reproduces it.
# With --with-tests the same build also carries the whole test suite, run first under ASan and
# UBSan: CI uses this in place of a second sanitizer build, which would double its build time.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=OFF
if [[ ${1:-} == --with-tests ]]; then
  with_tests=ON
  shift
fi
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD:-build-fuzz}
all_targets=(json response_parser command_line print_value url proxy read_answer confirmation pem)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")

# -O1 with line tables: fast enough to fuzz, quick to build, and stack traces keep their lines.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTOVRA_FUZZ=ON -DTOVRA_TESTS=$with_tests \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  >/dev/null
if [[ $with_tests == ON ]]; then
  cmake --build "$build"
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
else
  cmake --build "$build" --target tovra_fuzzers
fi

mkdir -p "$build/artifacts" "$build/logs"
run_one() {
  local target=$1
  local corpus=$build/corpus/$target
  mkdir -p "$corpus"
  local dict=()
  [[ -f fuzz/$target.dict ]] && dict=(-dict="fuzz/$target.dict")
  # -timeout catches hangs; the RSS bound catches a parser that keeps what it should not.
  if "$build/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=8192 \
      -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
      >"$build/logs/$target.log" 2>&1; then
    echo "fuzz $target: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/logs/$target.log" | grep -o '[0-9]*$') runs in ${seconds}s)"
  else
    echo "fuzz $target: FAILED, log in $build/logs/$target.log"
    grep -m1 -A3 -E '^(==[0-9]+==ERROR|SUMMARY|[a-z_ ]+: )' "$build/logs/$target.log" || true
    ls "$build/artifacts/$target-"* 2>/dev/null | sed "s|^|  reproduce: $build/fuzz/fuzz_$target |"
    return 1
  fi
}
export -f run_one
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'
