#!/usr/bin/env bash
# make install and make uninstall: installs the build under PREFIX (staged under DESTDIR when
# given) and keeps the list of what that put there, which uninstall removes.
#
#   scripts/install-tree.sh install|uninstall BUILD_DIR RECORDS_DIR PREFIX [DESTDIR]
#
# The list, RECORDS_DIR/install-HASH.list with HASH from DESTDIR and PREFIX, names each file the
# install wrote and each folder it had to create. An install first stages the tree in a
# temporary folder to learn both before it writes anything; a second install into the same place
# adds to the list, so that uninstall also removes what an earlier build installed there. The
# folders go last, each only once empty: a folder that held something else before, or holds
# something now, stays. The list is a file beside the build's own, so that a `sudo make install`
# leaves nothing in the build folder that its owner cannot delete.
set -euo pipefail

action=$1 build_dir=$2 records_dir=$3 prefix=$4 destdir=${5:-}
fail() {
  echo "$action: $*" >&2
  exit 1
}
[[ $prefix == /* ]] || fail "PREFIX must be an absolute path, not '$prefix'"
[[ $prefix$destdir != *$'\n'* ]] || fail "PREFIX and DESTDIR cannot hold a line feed"
# One spelling for one place: no trailing slashes, DESTDIR absolute.
prefix=$(realpath -m -- "$prefix")
[[ -z $destdir ]] || destdir=$(realpath -m -- "$destdir")
root=$destdir$prefix
[[ $root == / ]] && root=""
record=$records_dir/install-$(printf '%s\n%s' "$destdir" "$prefix" | sha256sum | cut -c1-16).list
shown="PREFIX=$prefix${destdir:+ DESTDIR=$destdir}"

install_tree() {
  local stage
  stage=$(mktemp -d "${TMPDIR:-/tmp}/tovra-install.XXXXXX")
  trap 'rm -rf -- "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  local entries=() path folder
  while IFS= read -r -d '' path; do
    path=$destdir${path#"$stage"}
    entries+=("file $path")
    folder=${path%/*}
    while [[ -n $folder && ! -d $folder ]]; do
      entries+=("dir $folder")
      folder=${folder%/*}
    done
  done < <(find "$stage" \( -type f -o -type l \) -print0)
  rm -rf -- "$stage"
  trap - EXIT

  DESTDIR=$destdir cmake --install "$build_dir" --prefix "$prefix" --strip
  mkdir -p -- "$records_dir"
  {
    [[ -f $record ]] && grep -v '^#' "$record"
    printf '%s\n' "${entries[@]}"
  } | LC_ALL=C sort -u >"$record.new"
  {
    echo "# make install $shown: what it wrote, and the folders it created"
    cat "$record.new"
  } >"$record"
  rm -f -- "$record.new"
}

uninstall_tree() {
  [[ -f $record ]] || fail "nothing to remove: no make install $shown from $build_dir"
  local kind path files=0 folders=0
  # A list edited by hand cannot reach outside the tree it was written for: files under it,
  # folders under it or above it (DESTDIR's own, created by the install).
  while IFS=' ' read -r kind path; do
    [[ $path != */../* && $path != */.. ]] || fail "$record names $path"
    case $kind in
      file) [[ $path == "$root"/* ]] || fail "$record names $path, outside $root" ;;
      dir) [[ $path == "$root"/* || $root/ == "$path"/* ]] || fail "$record names $path" ;;
      *) fail "$record: unknown entry '$kind'" ;;
    esac
  done < <(grep -v '^#' "$record")
  while IFS=' ' read -r kind path; do
    [[ -e $path || -L $path ]] && rm -f -- "$path" && files=$((files + 1))
  done < <(grep '^file ' "$record")
  # The deepest folders first, since a parent empties only once its children are gone.
  while IFS=' ' read -r kind path; do
    [[ -d $path ]] && rmdir --ignore-fail-on-non-empty -- "$path" && [[ ! -d $path ]] &&
      folders=$((folders + 1))
  done < <(grep '^dir ' "$record" | LC_ALL=C sort -r)
  rm -f -- "$record"
  echo "uninstall: removed $files files and $folders folders of $shown"
}

case $action in
  install) install_tree ;;
  uninstall) uninstall_tree ;;
  *) fail "unknown action (install, uninstall)" ;;
esac
