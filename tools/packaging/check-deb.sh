#!/usr/bin/env bash
# Builds the Debian package of a build directory into a temporary directory, then checks its
# control fields and contents and runs the unpacked programs. Never installs anything.
set -euo pipefail

build_dir=$1
cpack=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-deb.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

if ! "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
shopt -s nullglob
debs=("$work"/out/tovra-ctl_"$version"_*.deb)
[[ ${#debs[@]} -eq 1 ]] || fail "expected one tovra-ctl_${version}_*.deb, found ${#debs[@]}"
deb=${debs[0]}

[[ $(dpkg-deb --field "$deb" Package) == tovra-ctl ]] || fail "wrong Package field"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "wrong Version field"
depends=$(dpkg-deb --field "$deb" Depends)
# dpkg-shlibdeps names the shared libraries the two programs load (OpenSSL and nghttp2 are
# linked into them).
for library in libc6 libidn2-0 libmicrohttpd12; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb --contents "$deb" >"$work/contents"
for path in \
    ./usr/bin/tovra-ctl \
    ./usr/bin/tovra-sandbox \
    ./usr/share/man/man1/tovra-ctl.1.gz \
    ./usr/share/bash-completion/completions/tovra-ctl \
    ./usr/share/zsh/vendor-completions/_tovra-ctl \
    ./usr/share/fish/vendor_completions.d/tovra-ctl.fish; do
  line=$(awk -v path="$path" '$6 == path' "$work/contents")
  [[ -n $line ]] || fail "missing $path"
  [[ $line == *" root/root "* ]] || fail "$path not owned by root: $line"
  if [[ $path == ./usr/bin/* ]]; then
    [[ $line == -rwxr-xr-x* ]] || fail "$path not executable: $line"
  else
    [[ $line == -rw-r--r--* ]] || fail "$path has unexpected mode: $line"
  fi
done

dpkg -x "$deb" "$work/unpacked"
[[ $("$work/unpacked/usr/bin/tovra-ctl" --version) == "tovra-ctl $version" ]] || fail "tovra-ctl --version"
[[ $("$work/unpacked/usr/bin/tovra-sandbox" --version) == "tovra-sandbox $version" ]] ||
  fail "tovra-sandbox --version"
gzip -t "$work/unpacked/usr/share/man/man1/tovra-ctl.1.gz" || fail "man page is not valid gzip"
bash -n "$work/unpacked/usr/share/bash-completion/completions/tovra-ctl" || fail "bash completion syntax"
echo "check-deb: $(basename "$deb") is complete"
