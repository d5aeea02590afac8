#!/usr/bin/env bash
# Builds the Debian packages tovra-ctl and tovra-sandbox from a build directory, with dpkg's own
# tools: each component is installed under /usr into a staging tree, given its copyright file
# and changelog, its Depends from dpkg-shlibdeps and, for the TLS libraries linked into it, a
# Built-Using field naming their source packages.
#
#   build-deb.sh --source-dir DIR --build-dir DIR --version X.Y.Z-R --maintainer 'Name <address>'
#                --static-tls ON|OFF --out DIR
set -euo pipefail

fail() {
  echo "build-deb: $*" >&2
  exit 1
}

source_dir="" build_dir="" version="" maintainer="" static_tls="" out=""
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || fail "$1 needs a value"
  case $1 in
    --source-dir) source_dir=$2 ;;
    --build-dir) build_dir=$2 ;;
    --version) version=$2 ;;
    --maintainer) maintainer=$2 ;;
    --static-tls) static_tls=$2 ;;
    --out) out=$2 ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
for name in source_dir build_dir version maintainer static_tls out; do
  [[ -n ${!name} ]] || fail "--${name//_/-} is required"
done
[[ $version =~ ^[0-9][0-9.]*-[0-9A-Za-z.+~]+$ ]] || fail "version '$version' is not X.Y.Z-REVISION"
# A maintainer field is "Name <address>"; lintian refuses addresses it cannot deliver to.
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\<\>\ ]+@[^@\<\>\ ]+\.[^@\<\>\ ]+\>$ ]] ||
  fail "maintainer '$maintainer' is not 'Name <user@host.domain>'"
[[ $maintainer != *@localhost* ]] || fail "maintainer address at localhost: set TOVRA_PACKAGE_MAINTAINER"

here=$(cd "$(dirname "$0")" && pwd)
architecture=$(dpkg --print-architecture)
upstream_version=${version%-*}
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-build-deb.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# Files in the packages belong to root and read as 644 or 755, whatever the caller's umask.
umask 022

# The source package and version of the binary package that holds a library's headers:
# "openssl (= 3.0.19-1~deb12u2)".
source_of() {
  dpkg-query -W -f='${source:Package} (= ${source:Version})' "$1" 2>/dev/null ||
    fail "cannot find the Debian package $1 for Built-Using"
}

changelog_date=$(date -u -R -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")

# What a program links in from outside the project, by a name for each library: the static
# archive the compiler finds for it, its copyright holders, and the licence of its code.
declare -A archive=([openssl]=libssl.a [nghttp2]=libnghttp2.a [libidn2]=libidn2.a
  [libunistring]=libunistring.a [gcc]=libstdc++.a)
declare -A holders=([openssl]="1998-2024 The OpenSSL Project Authors"
  [nghttp2]="2012-2022 Tatsuhiro Tsujikawa" [libidn2]="2011-2022 Simon Josefsson"
  [libunistring]="1995-2022 Free Software Foundation, Inc."
  [gcc]="1987-2022 Free Software Foundation, Inc.")
declare -A title=([openssl]=OpenSSL [nghttp2]=nghttp2 [libidn2]=libidn2 [libunistring]=libunistring
  [gcc]="GCC's libstdc++ and libgcc")
declare -A licence=([openssl]="Apache-2.0" [nghttp2]="Expat" [libidn2]="LGPL-3+ or GPL-2+"
  [libunistring]="LGPL-3+ or GPL-2+" [gcc]="GPL-3+ with GCC-exception-3.1 exception")

# The Built-Using field for the libraries named: the source packages, with their exact versions,
# of the packages that hold their archives.
built_using() {
  local name path fields=""
  for name in "$@"; do
    path=$(realpath "$(g++ -print-file-name="${archive[$name]}")")
    fields+="${fields:+, }$(source_of "$(dpkg-query -S "$path" | cut -d: -f1)")"
  done
  printf '%s' "$fields"
}

# The copyright file of a package whose program (its path in the package) links in the libraries
# named: the project's own files, then the program with the holders and licences of what it
# carries. Each licence named has its paragraph from licenses.txt, which gives the whole text or
# points to /usr/share/common-licenses (base-files, which every system has).
write_copyright() {
  local program=$1
  shift
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tovra-ctl
Upstream-Contact: $maintainer

Files: *
Copyright: 2026 tovra-ctl developers
License: Apache-2.0
EOF
  local expression="Apache-2.0" name terms
  if [[ $# -gt 0 ]]; then
    printf '\nFiles: %s\nCopyright: 2026 tovra-ctl developers\n' "$program"
    for name in "$@"; do printf '           %s\n' "${holders[$name]}"; done
    for name in "$@"; do
      terms=${licence[$name]}
      [[ $terms != *" or "* ]] || terms="($terms)"
      [[ " and $expression and " == *" and $terms and "* ]] || expression+=" and $terms"
    done
    printf 'License: %s\nComment: The program carries, linked in, the code of:\n' "$expression"
    for name in "$@"; do printf ' %s\n' "${title[$name]}"; done
    printf ' Built-Using names their source packages and versions.\n'
  fi
  while read -r name; do
    echo
    awk -v head="License: $name" 'BEGIN { RS = "" } { split($0, lines, "\n") } lines[1] == head { print }' \
      "$here/licenses.txt"
  done < <(sed -e 's/ and /\n/g' -e 's/[()]//g' -e 's/ or /\n/g' <<<"$expression" | awk '!seen[$0]++')
}

write_changelog() {
  cat <<EOF
tovra-ctl ($version) unstable; urgency=medium

  * Release $upstream_version of tovra-ctl and tovra-sandbox.

 -- $maintainer  $changelog_date
EOF
}

# The programs of a staging tree.
objects() {
  local stage=$1
  printf '%s\n' "$stage"/usr/bin/*
}

# The Depends of the objects() of a staging tree, as dpkg-shlibdeps works them out from the
# shared libraries they load. It runs where the tree is debian/PACKAGE beside a
# debian/control, which only has to name the package.
shlib_depends() {
  local package=$1 stage=$2
  local top=${stage%/debian/*}
  printf 'Source: tovra-ctl\n\nPackage: %s\nArchitecture: any\n' "$package" >"$top/debian/control"
  local binaries
  mapfile -t binaries < <(objects "$stage")
  (cd "$top" && dpkg-shlibdeps -O "${binaries[@]#"$top/"}") | sed -n 's/^shlibs:Depends=//p'
}

build_package() {
  local package=$1 component=$2
  shift 2
  local embedded=("$@")
  local stage=$work/$package/debian/$package
  DESTDIR=$stage cmake --install "$build_dir" --component "$component" --prefix /usr --strip \
    >"$work/install-$package.log" || { cat "$work/install-$package.log" >&2; fail "install of $component"; }

  # What dh_strip takes out beyond --strip: the compilers' identification strings.
  local files
  mapfile -t files < <(objects "$stage")
  strip --remove-section=.comment --remove-section=.note "${files[@]}"

  local doc=$stage/usr/share/doc/$package
  mkdir -p "$doc"
  write_copyright "usr/bin/$package" "${embedded[@]}" >"$doc/copyright"
  write_changelog | gzip -9n >"$doc/changelog.Debian.gz"

  # dpkg-shlibdeps finds the package's root by its DEBIAN folder.
  mkdir -p "$stage/DEBIAN"
  local depends
  depends=$(shlib_depends "$package" "$stage")
  [[ -n $depends ]] || fail "dpkg-shlibdeps found no dependency for $package"

  (cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  local installed_size
  installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)
  {
    echo "Package: $package"
    [[ $package == tovra-ctl ]] || echo "Source: tovra-ctl"
    echo "Version: $version"
    echo "Architecture: $architecture"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $installed_size"
    echo "Depends: $depends"
    [[ ${#embedded[@]} -eq 0 ]] || echo "Built-Using: $(built_using "${embedded[@]}")"
    cat "$here/$package.control"
  } >"$stage/DEBIAN/control"

  find "$stage" -type d -exec chmod 755 {} +
  find "$stage" -type f -exec chmod 644 {} +
  chmod 755 "$stage"/usr/bin/*
  local deb=$out/${package}_${version}_${architecture}.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb"
}

# The static build links OpenSSL, nghttp2, libidn2 (with libunistring) and GCC's libstdc++ and
# libgcc into tovra-ctl, and libcrypto into tovra-sandbox.
if [[ $static_tls == ON ]]; then
  build_package tovra-ctl ctl gcc libidn2 libunistring nghttp2 openssl
  build_package tovra-sandbox sandbox openssl
else
  build_package tovra-ctl ctl
  build_package tovra-sandbox sandbox
fi
