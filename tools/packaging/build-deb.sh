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

write_copyright() {
  local embedded=$1
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tovra-ctl
Upstream-Contact: $maintainer
EOF
  if [[ -n $embedded ]]; then
    printf 'Comment: The programs of this package are linked with %s.\n' "$embedded"
    printf ' Their copyright and licence terms are in /usr/share/doc of their own\n'
    printf ' packages; the Built-Using field names their source packages and versions.\n'
  fi
  cat <<'EOF'

Files: *
Copyright: 2026 tovra-ctl developers
License: Apache-2.0

License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the "License"); you may not
 use this file except in compliance with the License. You may obtain a copy of
 the License at
 .
 http://www.apache.org/licenses/LICENSE-2.0
 .
 Unless required by applicable law or agreed to in writing, software
 distributed under the License is distributed on an "AS IS" BASIS, WITHOUT
 WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied. See the
 License for the specific language governing permissions and limitations under
 the License.
 .
 On Debian systems, the complete text of the Apache License, Version 2.0 can be
 found in "/usr/share/common-licenses/Apache-2.0".
EOF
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
  local package=$1 component=$2 built_using=$3 embedded=$4
  local stage=$work/$package/debian/$package
  DESTDIR=$stage cmake --install "$build_dir" --component "$component" --prefix /usr --strip \
    >"$work/install-$package.log" || { cat "$work/install-$package.log" >&2; fail "install of $component"; }

  # What dh_strip takes out beyond --strip: the compilers' identification strings.
  local files
  mapfile -t files < <(objects "$stage")
  strip --remove-section=.comment --remove-section=.note "${files[@]}"

  local doc=$stage/usr/share/doc/$package
  mkdir -p "$doc"
  write_copyright "$embedded" >"$doc/copyright"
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
    [[ -z $built_using ]] || echo "Built-Using: $built_using"
    cat "$here/$package.control"
  } >"$stage/DEBIAN/control"

  find "$stage" -type d -exec chmod 755 {} +
  find "$stage" -type f -exec chmod 644 {} +
  chmod 755 "$stage"/usr/bin/*
  local deb=$out/${package}_${version}_${architecture}.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb"
}

ctl_built_using="" sandbox_built_using="" ctl_embedded="" sandbox_embedded=""
if [[ $static_tls == ON ]]; then
  openssl_source=$(source_of libssl-dev)
  nghttp2_source=$(source_of libnghttp2-dev)
  idn2_source=$(source_of libidn2-dev)
  unistring_source=$(source_of libunistring-dev)
  gcc_source=$(source_of "$(dpkg-query -S "$(g++ -print-file-name=libstdc++.a)" | cut -d: -f1)")
  ctl_built_using="$gcc_source, $idn2_source, $unistring_source, $nghttp2_source, $openssl_source"
  ctl_embedded="OpenSSL (Apache-2.0),
 nghttp2 (Expat), libidn2 and libunistring (LGPL-3+ or GPL-2+), and GCC's libstdc++
 and libgcc (GPL-3+ with the GCC Runtime Library Exception)"
  sandbox_built_using=$openssl_source
  sandbox_embedded="OpenSSL's libcrypto (Apache-2.0)"
fi
build_package tovra-ctl ctl "$ctl_built_using" "$ctl_embedded"
build_package tovra-sandbox sandbox "$sandbox_built_using" "$sandbox_embedded"
