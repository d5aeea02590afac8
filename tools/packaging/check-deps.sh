#!/usr/bin/env bash
# The package sets of scripts/install-deps.sh: building and testing pull none of the fuzzing and
# memory-checking tools (clang, its runtime, valgrind: some 290 MB), which only their own targets
# install; an unknown set is refused.
#
#   check-deps.sh SOURCE_DIR
set -euo pipefail
deps=$1/scripts/install-deps.sh
failures=0
fail() {
  echo "check-deps: $*" >&2
  failures=$((failures + 1))
}
heavy=(clang libclang-rt-14-dev valgrind)
for set in build deb test bench format; do
  listed=$("$deps" --print "$set") || { fail "set $set is refused"; continue; }
  for package in "${heavy[@]}"; do
    ! grep -qxF "$package" <<<"$listed" || fail "set $set installs $package"
  done
done
# The programs build without the tests' libraries, which make test alone installs.
for package in libgtest-dev libgmock-dev nlohmann-json3-dev; do
  ! grep -qxF "$package" <<<"$("$deps" --print build)" || fail "set build installs $package"
  grep -qxF "$package" <<<"$("$deps" --print test)" || fail "set test lacks $package"
done
grep -qxF clang <<<"$("$deps" --print fuzz)" || fail "set fuzz lacks clang"
grep -qxF libclang-rt-14-dev <<<"$("$deps" --print fuzz)" || fail "set fuzz lacks libclang-rt-14-dev"
grep -qxF valgrind <<<"$("$deps" --print memcheck)" || fail "set memcheck lacks valgrind"
status=0
"$deps" --print nonsense >/dev/null 2>&1 || status=$?
((status == 2)) || fail "an unknown set gives status $status, not 2"
((failures == 0)) || exit 1
echo "check-deps: the sets hold what their targets need and no more"
