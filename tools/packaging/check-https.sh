#!/usr/bin/env bash
# Tells whether an installed tovra-ctl can start an https request: one to a loopback port where
# nothing listens must get as far as the connection, past the setting up of TLS and the trust
# store. Prints what went wrong otherwise, and fails.
#
#   check-https.sh PROGRAM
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
