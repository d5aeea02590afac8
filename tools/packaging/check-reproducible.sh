#!/usr/bin/env bash
# Builds the Debian packages in two build folders of different paths, from the same sources and
# with one SOURCE_DATE_EPOCH, and checks that the .deb files are the same bytes. When they are
# not, names the files inside that differ. Without the tests, to keep the two builds short.
#
#   check-reproducible.sh SOURCE_DIR --static-tls ON|OFF
#
# Each build takes CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set, all cores otherwise.
set -euo pipefail

source_dir=$1
static_tls=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-check-reproducible.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export SOURCE_DATE_EPOCH=1767225600
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

build() {
  local dir=$1
  mkdir -p "$(dirname "$dir")"
  { cmake -S "$source_dir" -B "$dir" -G Ninja -DTOVRA_TESTS=OFF -DTOVRA_STATIC_TLS="$static_tls" &&
    cmake --build "$dir" --target deb; } >"$dir.log" 2>&1 ||
    { tail -40 "$dir.log" >&2; echo "check-reproducible: the build in $dir failed" >&2; exit 1; }
}
# Paths of different lengths, so that one written into a program also moves what follows it.
build "$work/one/build"
build "$work/the-other-folder/b"

differ=0
for deb in "$work"/one/build/deb/*.deb; do
  name=$(basename "$deb")
  other=$work/the-other-folder/b/deb/$name
  [[ -f $other ]] || { echo "check-reproducible: $name is built in one folder only" >&2; differ=1; continue; }
  cmp -s "$deb" "$other" && continue
  differ=1
  echo "check-reproducible: $name differs between the two build folders" >&2
  mkdir -p "$work/x/$name/one" "$work/x/$name/other"
  dpkg-deb -R "$deb" "$work/x/$name/one"
  dpkg-deb -R "$other" "$work/x/$name/other"
  diff -rq "$work/x/$name/one" "$work/x/$name/other" >&2 || true
done
((differ == 0)) || exit 1
echo "check-reproducible: $(cd "$work/one/build/deb" && echo *.deb) are the same bytes from both folders"
