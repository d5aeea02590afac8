#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when some are missing.
# As root it runs apt-get itself; otherwise it prints the one line to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  libssl-dev libnghttp2-dev libidn2-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev
  libmicrohttpd-dev
  openssl nghttp2-server tinyproxy microsocks dante-server
  man-db bash-completion zsh fish
  dpkg-dev file
  clang libclang-rt-14-dev valgrind
)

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
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages; run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
