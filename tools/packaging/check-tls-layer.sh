#!/usr/bin/env bash
# Tells whether an installed tovra-ctl finds and loads its TLS layer: an https request to a
# loopback port where nothing listens must fail to connect, which it only tries once the layer
# is loaded. Prints what went wrong otherwise, and fails.
#
#   check-tls-layer.sh PROGRAM
set -uo pipefail

program=$1
# Nothing of the caller's environment may send the request through a proxy.
out=$(timeout -k 5 20 env -u HTTPS_PROXY -u https_proxy -u ALL_PROXY -u all_proxy \
  "$program" --url https://127.0.0.1:1 --token T backends list 2>&1 >/dev/null)
status=$?
if [[ $status -eq 1 && $out == *"tcp connect error"* ]]; then
  exit 0
fi
echo "an https request ended with status $status: $out"
exit 1
