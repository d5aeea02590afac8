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

# The packages whose daemon Debian would start at once and at every boot (tinyproxy listening on
# 8888, danted, nginx), and the service of each: the tests and benchmarks start instances of
# their own, on ports of their own.
services_of() {
  case $1 in
    tinyproxy) echo tinyproxy ;;
    dante-server) echo danted ;;
    nginx) echo nginx ;;
  esac
}

# Leaves a service installed but disabled and stopped, with whichever init tools are present.
disable_service() {
  local service=$1
  if command -v systemctl >/dev/null; then systemctl disable "$service" >/dev/null 2>&1 || true; fi
  if command -v update-rc.d >/dev/null; then update-rc.d "$service" disable >/dev/null 2>&1 || true; fi
  if command -v service >/dev/null; then service "$service" stop >/dev/null 2>&1 || true; fi
}

if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # During the install, invoke-rc.d asks /usr/sbin/policy-rc.d, whose status 101 forbids every
  # start. One already there (as in many containers) is the machine's own and stays. The test of
  # this script names another path.
  policy=${TOVRA_DEPS_POLICY_RC_D:-/usr/sbin/policy-rc.d}
  own_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\n# Written by tovra install-deps.sh for the length of an install.\nexit 101\n' \
      >"$policy"
    chmod 755 "$policy"
    own_policy=1
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if ((own_policy)); then
    rm -f "$policy"
    trap - EXIT
  fi
  for package in "${missing[@]}"; do
    service=$(services_of "$package")
    [[ -z $service ]] || disable_service "$service"
  done
else
  echo "missing packages; run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
