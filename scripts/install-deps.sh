#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when some are missing.
#
#   scripts/install-deps.sh [--print] SET...
#
# The sets, each named after what needs it (the Makefile target that calls it):
#   build     compile tovra-ctl, tovra-sandbox, the completions and the manual pages (make,
#             make demo, make install)
#   deb       the Debian packages (make deb)
#   test      compile the tests and run the whole suite: GoogleTest, nlohmann-json, shells, man,
#             lintian, local TLS server and proxies (make test)
#   fuzz      clang and its libFuzzer runtime (make fuzz)
#   memcheck  valgrind (make memcheck)
#   bench     the peers and measuring tools of the benchmarks (make bench)
#   format    the clang-format version the sources are checked with (.ci/run)
# As root it runs apt-get itself; otherwise it prints the one line to run. With --print it only
# lists the packages of the sets, one per line, installed or not.
set -euo pipefail

set_packages() {
  case $1 in
    build)
      echo cmake ninja-build g++ pkg-config make
      echo libssl-dev libnghttp2-dev libidn2-dev libunistring-dev
      echo libmicrohttpd-dev
      echo gzip
      ;;
    deb)
      set_packages build
      echo dpkg-dev
      ;;
    test)
      set_packages deb
      echo libgtest-dev libgmock-dev nlohmann-json3-dev
      echo openssl nghttp2-server tinyproxy microsocks dante-server
      echo man-db groff-base bash-completion zsh fish
      echo file lintian
      echo jq less
      ;;
    fuzz)
      set_packages test
      echo clang libclang-rt-14-dev
      ;;
    memcheck)
      set_packages test
      echo valgrind
      ;;
    bench)
      set_packages build
      echo curl jq time hyperfine openssl gcc nginx libsimdjson-dev
      ;;
    format)
      echo clang-format-14 git
      ;;
    *)
      echo "install-deps: unknown set '$1' (build, deb, test, fuzz, memcheck, bench, format)" >&2
      return 1
      ;;
  esac
}

print_only=0
if [[ ${1:-} == --print ]]; then
  print_only=1
  shift
fi
[[ $# -gt 0 ]] || set -- build

packages=()
for name in "$@"; do
  words=$(set_packages "$name") || exit 2
  read -r -d '' -a more <<<"$words" || true
  packages+=("${more[@]}")
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')

if ((print_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages; run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
