#!/usr/bin/env bash
# The HTTP tests, and the end-to-end tests of SOCKS proxies and of TLS by name, again under the
# /etc/hosts of a stock Debian, where localhost is ::1 as well as 127.0.0.1: once with each of
# the two lines first. Each run has a mount namespace of its own in which the test's file covers
# /etc/hosts, so that the machine's file stays as it is. It needs root for the namespace, and is
# skipped (exit 77) without one.
#
#   check-stock-hosts.sh HTTP_TESTS E2E_TESTS
set -euo pipefail

http_tests=$1
e2e_tests=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-check-stock-hosts.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
skip() {
  echo "check-stock-hosts: skipped: $*"
  exit 77
}

printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >"$work/ipv4-first"
printf '::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n' >"$work/ipv6-first"

# Runs the rest of the arguments with the file $1 as /etc/hosts, for at most 50 seconds.
with_hosts() {
  local hosts=$1
  shift
  # shellcheck disable=SC2016  # the inner shell expands them, inside the namespace
  timeout --kill-after=5 50 unshare --mount --fork -- \
    sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
}

[[ $(id -u) == 0 ]] || skip "a mount namespace needs root"
with_hosts "$work/ipv6-first" getent ahosts localhost >"$work/probe" 2>&1 ||
  skip "no mount namespace here: $(head -n 1 "$work/probe")"
# Without ::1 for localhost (a machine without IPv6), the runs would check nothing more.
grep -q '^::1 ' "$work/probe" || skip "localhost does not resolve to ::1 here"

# Each binary under each file, all four at once.
runs=()
pids=()
for order in ipv4-first ipv6-first; do
  with_hosts "$work/$order" "$http_tests" --gtest_brief=1 >"$work/http-$order.log" 2>&1 &
  runs+=("http-$order")
  pids+=($!)
  with_hosts "$work/$order" "$e2e_tests" --gtest_brief=1 \
    --gtest_filter='SocksProxies*:HostileTls*' >"$work/e2e-$order.log" 2>&1 &
  runs+=("e2e-$order")
  pids+=($!)
done
failures=0
for index in "${!pids[@]}"; do
  if ! wait "${pids[index]}"; then
    echo "check-stock-hosts: ${runs[index]} failed, with localhost on both loopback addresses:" >&2
    cat "$work/${runs[index]}.log" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0))
