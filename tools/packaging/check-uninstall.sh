#!/usr/bin/env bash
# make uninstall after make install, with the same PREFIX and DESTDIR: into a staging folder of
# its own, which must then be gone whole, and into a prefix that held other files, which must
# then be as it was. The lists of the installs are kept in the test's own folder.
#
#   check-uninstall.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-check-uninstall.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "check-uninstall: $*" >&2
  failures=$((failures + 1))
}
records=$work/records
run_make() {
  make -C "$source_dir" --no-print-directory BUILD="$build_dir" INSTALL_RECORDS="$records" "$@" \
    >"$work/make.log" 2>&1
}
tree() { (cd "$1" && find . | LC_ALL=C sort); }

# A DESTDIR that did not exist: installed twice (the second adds nothing, and must not make
# uninstall forget the folders the first created), then removed to the last folder.
stage=$work/stage/deeper
run_make install PREFIX=/usr DESTDIR="$stage" ||
  { cat "$work/make.log" >&2; fail "install failed"; }
[[ -x $stage/usr/bin/tovra-ctl ]] || fail "install put no tovra-ctl in $stage/usr/bin"
run_make install PREFIX=/usr DESTDIR="$stage" || fail "a second install failed"
run_make uninstall PREFIX=/usr DESTDIR="$stage/" ||
  { cat "$work/make.log" >&2; fail "uninstall failed"; }
[[ ! -e $work/stage ]] || fail "uninstall left:"$'\n'"$(tree "$work/stage")"
[[ -z $(ls -A "$records") ]] || fail "uninstall kept its list: $(ls -A "$records")"

# A prefix with files of its own in the folders the install shares: they and their folders stay,
# and nothing else does.
prefix=$work/home/.local
mkdir -p "$prefix/bin" "$prefix/share/man/man1"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/man/man1/other.1"
before=$(tree "$work/home")
run_make install PREFIX="$prefix" || fail "install PREFIX=$prefix failed"
[[ -f $prefix/share/fish/vendor_completions.d/tovra-ctl.fish ]] || fail "no fish completion"
# Another place was not installed to: nothing is removed, and make says so.
if run_make uninstall PREFIX="$work/elsewhere"; then
  fail "uninstall of a prefix never installed to succeeds"
fi
grep -q "nothing to remove" "$work/make.log" ||
  fail "uninstall elsewhere says: $(cat "$work/make.log")"
[[ -x $prefix/bin/tovra-ctl ]] || fail "uninstall elsewhere removed $prefix/bin/tovra-ctl"
# A list that names a file outside its tree is refused before anything is removed.
list=$(ls "$records"/*.list)
echo keep >"$work/victim"
cp "$list" "$work/list"
echo "file $work/victim" >>"$list"
if run_make uninstall PREFIX="$prefix"; then fail "a list naming $work/victim is followed"; fi
[[ -f $work/victim && -x $prefix/bin/tovra-ctl ]] || fail "a refused list removed files"
cp "$work/list" "$list"
run_make uninstall PREFIX="$prefix" ||
  { cat "$work/make.log" >&2; fail "uninstall PREFIX=$prefix failed"; }
after=$(tree "$work/home")
[[ $after == "$before" ]] ||
  fail "PREFIX=$prefix after uninstall:"$'\n'"$after"$'\n'"instead of:"$'\n'"$before"

if ((failures > 0)); then
  echo "check-uninstall: $failures failure(s)" >&2
  exit 1
fi
echo "check-uninstall: make uninstall leaves each tree as it was before make install"
