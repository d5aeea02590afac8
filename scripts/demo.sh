#!/usr/bin/env bash
# A short guided tour of tovra-ctl against a throwaway tovra-sandbox on a free loopback port.
# Usage: scripts/demo.sh BUILD_DIR   (run by `make demo` after the build)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
ctl="$build_dir/tovra-ctl"
sandbox="$build_dir/tovra-sandbox"
for program in "$ctl" "$sandbox"; do
  [[ -x $program ]] || { echo "demo: $program is missing; run make first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-demo.XXXXXX")
sandbox_pid=""
stop_sandbox() {
  if [[ -n $sandbox_pid ]]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    # A bounded wait, then the hard way: the demo never leaves a server behind.
    for _ in $(seq 50); do
      kill -0 "$sandbox_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    sandbox_pid=""
  fi
  rm -rf -- "$work"
}
trap stop_sandbox EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh random token, handed over in the environment only (never on a command line).
TOVRA_ADMIN_TOKEN=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
export TOVRA_ADMIN_TOKEN
unset TOVRA_OUTPUT TOVRA_URL

"$sandbox" --host 127.0.0.1 --port 0 >"$work/port" 2>"$work/sandbox.log" &
sandbox_pid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/port" 2>/dev/null || true)
  [[ -n $port ]] && break
  kill -0 "$sandbox_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! $port =~ ^[0-9]+$ ]]; then
  echo "demo: tovra-sandbox did not start:" >&2
  cat "$work/sandbox.log" >&2
  exit 1
fi
export TOVRA_URL="http://127.0.0.1:$port"

if [[ -t 1 && -z ${NO_COLOR:-} ]]; then
  bold=$'\e[1m' dim=$'\e[2m' reset=$'\e[0m'
else
  bold="" dim="" reset=""
fi

say() { printf '\n%s# %s%s\n' "$dim" "$*" "$reset"; }

# Shows a command line, runs it (bounded in time) and tells its exit status when not 0.
run() {
  printf '%s$ tovra-ctl %s%s\n' "$bold" "$*" "$reset"
  local status=0
  timeout 15 "$ctl" "$@" || status=$?
  if (( status != 0 )); then
    printf '%s(exit status %d)%s\n' "$dim" "$status" "$reset"
  fi
  return 0
}

printf '%stovra-sandbox is listening on %s%s\n' "$bold" "$TOVRA_URL" "$reset"
echo "export TOVRA_URL=$TOVRA_URL"
echo "export TOVRA_ADMIN_TOKEN=…   (a random token, kept out of sight)"

say "Answers are tables for people..."
run tools list
say "...and the same answer as JSON for scripts (the option goes before the group)."
run --output json tools list

say "A creation: the one-time API key is written to standard error, the answer to standard output."
printf '%s$ tovra-ctl --output json users create --name demo --email demo@example.org%s\n' "$bold" "$reset"
created=$(timeout 15 "$ctl" --output json users create --name demo --email demo@example.org)
printf '%s\n' "$created"
user_id=$(printf '%s\n' "$created" | sed -n 's/^  "id": "\([0-9a-f-]*\)",\{0,1\}$/\1/p')
if [[ -z $user_id ]]; then
  echo "demo: the creation gave no id" >&2
  exit 1
fi

say "An update, then a read that shows it (a negative number would be attached: --quota=-1)."
run users update "$user_id" --quota 5000 --active false
run users quota "$user_id"

say "A usage error: global options belong before the group name (exit status 2)."
run users list --output json

say "An error answer of the server (exit status 1)."
run sessions get 00000000-0000-4000-8000-000000000000

say "The audit log recorded the changes of this tour."
run audit-log --limit 3

say "That is all; the sandbox stops now. To try it yourself, follow \"First run\" in README.md."
