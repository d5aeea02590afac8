#!/usr/bin/env bash
# Builds the two Debian packages of a build directory into a temporary directory and checks
# them: control fields, contents, the programs unpacked, and lintian, whose errors fail the
# check and whose warnings must each be explained in README.md. Never installs anything.
#
#   check-deb.sh --source-dir DIR --build-dir DIR --version V-R --maintainer M --static-tls ON|OFF
set -euo pipefail

args=("$@")
source_dir="" build_dir="" version="" static_tls=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --source-dir) source_dir=$2 ;;
    --build-dir) build_dir=$2 ;;
    --version) version=$2 ;;
    --static-tls) static_tls=$2 ;;
  esac
  shift 2
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-check-deb.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "check-deb: $*" >&2
  failures=$((failures + 1))
}

if ! bash "$(dirname "$0")/build-deb.sh" "${args[@]}" --out "$work/out" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "check-deb: building the packages failed" >&2
  exit 1
fi
architecture=$(dpkg --print-architecture)
ctl=$work/out/tovra-ctl_${version}_${architecture}.deb
sandbox=$work/out/tovra-sandbox_${version}_${architecture}.deb
for deb in "$ctl" "$sandbox"; do
  [[ -f $deb ]] || { echo "check-deb: missing $(basename "$deb")" >&2; exit 1; }
done

field() { dpkg-deb --field "$1" "$2"; }

# --- Control fields
for deb in "$ctl" "$sandbox"; do
  name=$(basename "$deb")
  [[ $(field "$deb" Version) == "$version" ]] || fail "$name: Version is not $version"
  [[ $(field "$deb" Maintainer) == *" <"*@*.*">" ]] || fail "$name: Maintainer is not 'Name <address>'"
  while IFS= read -r line; do
    ((${#line} <= 80)) || fail "$name: description line over 80 columns: $line"
  done < <(field "$deb" Description)
done
ctl_depends=$(field "$ctl" Depends)
sandbox_depends=$(field "$sandbox" Depends)
# The client must not pull in the sandbox's HTTP server library.
for library in libmicrohttpd; do
  [[ $ctl_depends != *"$library"* ]] || fail "tovra-ctl depends on $library: $ctl_depends"
done
[[ $ctl_depends == *libc6* ]] || fail "tovra-ctl Depends lacks libc6: $ctl_depends"
[[ $sandbox_depends == *libc6* && $sandbox_depends == *libmicrohttpd12* ]] ||
  fail "tovra-sandbox Depends lacks libc6 or libmicrohttpd12: $sandbox_depends"

ctl_built_using=$(field "$ctl" Built-Using || true)
sandbox_built_using=$(field "$sandbox" Built-Using || true)
if [[ $static_tls == ON ]]; then
  # Linked in: named by source package and exact version, and absent from Depends; libstdc++.a
  # comes from gcc.
  openssl=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libssl-dev)
  gcc=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' \
    "$(dpkg-query -S "$(g++ -print-file-name=libstdc++.a)" | cut -d: -f1)")
  for library in libnghttp2-dev libidn2-dev libunistring-dev; do
    source=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$library")
    [[ $ctl_built_using == *"$openssl"* && $ctl_built_using == *"$source"* &&
      $ctl_built_using == *"$gcc"* ]] ||
      fail "tovra-ctl Built-Using is '$ctl_built_using', without $openssl, $gcc or $source"
  done
  [[ $sandbox_built_using == "$openssl" ]] ||
    fail "tovra-sandbox Built-Using is '$sandbox_built_using', not $openssl"
  for library in libssl libnghttp2 libidn2 libunistring libstdc++; do
    [[ $ctl_depends != *"$library"* ]] || fail "static tovra-ctl depends on $library"
  done
else
  [[ -z $ctl_built_using && -z $sandbox_built_using ]] ||
    fail "Built-Using without static TLS libraries: '$ctl_built_using' '$sandbox_built_using'"
  [[ $ctl_depends == *libssl3* && $ctl_depends == *libnghttp2-14* && $ctl_depends == *libidn2-0* ]] ||
    fail "dynamic tovra-ctl Depends lacks libssl3, libnghttp2-14 or libidn2-0: $ctl_depends"
fi

# --- Contents: exactly these files, owned by root, with the modes Debian expects
expect_files() {
  local deb=$1
  shift
  local listed expected
  listed=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
  expected=$(for path in "$@"; do
    if [[ $path == ./usr/bin/* ]]; then echo "-rwxr-xr-x root/root $path"; else echo "-rw-r--r-- root/root $path"; fi
  done | sort)
  [[ $listed == "$expected" ]] || fail "$(basename "$deb") holds:"$'\n'"$listed"$'\n'"instead of:"$'\n'"$expected"
}
expect_files "$ctl" \
  ./usr/bin/tovra-ctl \
  ./usr/share/man/man1/tovra-ctl.1.gz \
  ./usr/share/bash-completion/completions/tovra-ctl \
  ./usr/share/zsh/vendor-completions/_tovra-ctl \
  ./usr/share/fish/vendor_completions.d/tovra-ctl.fish \
  ./usr/share/doc/tovra-ctl/copyright \
  ./usr/share/doc/tovra-ctl/changelog.Debian.gz
expect_files "$sandbox" \
  ./usr/bin/tovra-sandbox \
  ./usr/share/man/man1/tovra-sandbox.1.gz \
  ./usr/share/doc/tovra-sandbox/copyright \
  ./usr/share/doc/tovra-sandbox/changelog.Debian.gz

# --- Unpacked: the programs run, the documents are what they claim to be
for deb in "$ctl" "$sandbox"; do
  dpkg -x "$deb" "$work/root"
done
root=$work/root
[[ $("$root/usr/bin/tovra-ctl" --version) == "tovra-ctl ${version%-*}" ]] || fail "tovra-ctl --version"
[[ $("$root/usr/bin/tovra-sandbox" --version) == "tovra-sandbox ${version%-*}" ]] || fail "tovra-sandbox --version"
why=$(bash "$(dirname "$0")/check-https.sh" "$root/usr/bin/tovra-ctl") || fail "tovra-ctl: $why"
# Debian's hardening, and no path of the build: bound at once, libc's checked calls, the stack
# protector's canary.
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "$name: no BIND_NOW"
  imports=$(nm -D --undefined-only "$program")
  grep -q ' __stack_chk_fail@' <<<"$imports" || fail "$name: no stack protector"
  grep -Eq ' __[a-z0-9_]+_chk@' <<<"$imports" || fail "$name: no fortified call"
  for path in "$source_dir" "$build_dir"; do
    ! grep -qaF "$(realpath "$path")/" "$program" || fail "$name holds the build path $path"
  done
done

for package in tovra-ctl tovra-sandbox; do
  doc=$root/usr/share/doc/$package
  # Each licence named has its paragraph, and a licence's text is given whole or found in
  # base-files' /usr/share/common-licenses, which every system has.
  while read -r licence; do
    grep -qxF "License: $licence" "$doc/copyright" || fail "$package: copyright names $licence without its text"
  done < <(sed -n 's/^License: //p' "$doc/copyright" | sed -e 's/ and /\n/g' | sed -e 's/[()]//g' -e 's/ or /\n/g' | sort -u)
  ! grep -o '/usr/share/[^ "]*' "$doc/copyright" | grep -v '^/usr/share/common-licenses/' >&2 ||
    fail "$package: copyright points outside /usr/share/common-licenses"
  [[ $(head -n 1 "$doc/copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "$package: copyright is not machine-readable"
  grep -q '^License: Apache-2.0$' "$doc/copyright" || fail "$package: copyright names no Apache-2.0 licence"
  [[ $(gzip -dc "$doc/changelog.Debian.gz" | head -n 1) == "tovra-ctl ($version) "* ]] ||
    fail "$package: changelog does not begin with version $version"
  page=$root/usr/share/man/man1/$package.1.gz
  warnings=$(MANWIDTH=80 LANG=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$package: man reports: $warnings"
done

# --- lintian: no error; every warning explained in the README (by its tag)
command -v lintian >/dev/null || { echo "check-deb: lintian is not installed" >&2; exit 1; }
status=0
lintian --no-tag-display-limit "$ctl" "$sandbox" >"$work/lintian" 2>"$work/lintian.err" || status=$?
# 1 tells that it found errors, reported below; anything else but 0 is lintian failing to run.
if ((status != 0 && status != 1)); then
  fail "lintian failed (status $status): $(cat "$work/lintian.err")"
fi
if ((status == 1)) || grep -q '^E: ' "$work/lintian"; then
  fail "lintian errors:"$'\n'"$(grep '^E: ' "$work/lintian")"
fi
while read -r tag; do
  grep -q -- "\`$tag\`" "$source_dir/README.md" || fail "lintian warning $tag is not explained in README.md"
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian" | sort -u)

if ((failures > 0)); then
  echo "check-deb: $failures failure(s)" >&2
  exit 1
fi
echo "check-deb: $(basename "$ctl") and $(basename "$sandbox") are complete; lintian: $(grep -c '^W: ' "$work/lintian" || true) warning(s), all explained"
