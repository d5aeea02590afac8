#!/usr/bin/env bash
# Benchmarks of tovra-ctl against curl and jq on loopback servers; prints one table of ratios.
#
#   bench/run.sh             the full comparison (a few minutes: jq takes seconds per run)
#   bench/run.sh --startup   the start-up and small-request rows alone, of both builds
#   bench/run.sh --quick     one run of every command, a smoke test of the harness (no timing value)
#
# Times are medians of hyperfine runs in which tovra-ctl and its peer alternate on the same
# server, so drift of the machine hits both sides; only their ratios are judged. The rows of
# processes of a millisecond or two are timed run by run in pairs (bench/pairs.c): their ratio
# is the median of the pairs' ratios.
#
# TOVRA_BASELINE=/path/to/an/older/tovra-ctl adds that binary to the rounds of the large
# answers, so that a change is measured against what it replaces in the same run (info rows).
#
# Both builds are measured for start-up and a small request: the default one (the system's
# OpenSSL, nghttp2 and libidn2 as shared libraries) against curl, and the self-contained one
# (-DTOVRA_STATIC_TLS=ON) against the C floors, an empty program and a minimal client.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
STATIC_BUILD=$ROOT/build-bench-static
WORK=$BUILD/bench
QUICK=0 STARTUP=0
[[ "${1:-}" == "--quick" ]] && QUICK=1
[[ "${1:-}" == "--startup" ]] && STARTUP=1

# The users page of the large case: 400,000 records of 8 members, about 100 MB of JSON
# (20,000 records, 5 MB, for the smoke run and the start-up rows alone).
USERS=400000
[[ $QUICK -eq 1 || $STARTUP -eq 1 ]] && USERS=20000

# ---------------------------------------------------------------------------------------------
# Packages: the build's own, the peers and the measuring tools.
"$ROOT/scripts/install-deps.sh" bench

# ---------------------------------------------------------------------------------------------
# Build: a release tovra-ctl, the server and the do-nothing program.
mkdir -p "$WORK"
echo "building $BUILD/tovra-ctl (Release)"
{ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA_TESTS=OFF &&
  cmake --build "$BUILD" --target tovra-ctl tovra-phases tovra-bench-server tovra-anchor; } \
  >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log" >&2; exit 1; }
echo "building $STATIC_BUILD/tovra-ctl (Release, TOVRA_STATIC_TLS=ON)"
{ cmake -S "$ROOT" -B "$STATIC_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA_TESTS=OFF \
    -DTOVRA_STATIC_TLS=ON && cmake --build "$STATIC_BUILD" --target tovra-ctl; } \
  >"$WORK/build-static.log" 2>&1 || { tail -40 "$WORK/build-static.log" >&2; exit 1; }
# The large answers of every shape as files, for nginx (about 430 MB; 22 MB for the smoke run).
PAGES=$WORK/pages
mkdir -p "$PAGES"
"$BUILD/bench/tovra-bench-server" --write "$PAGES" "$USERS"
gcc -O2 -o "$WORK/noop" "$ROOT/bench/noop.c"
gcc -O2 -o "$WORK/get" "$ROOT/bench/get.c"
gcc -O2 -o "$WORK/pairs" "$ROOT/bench/pairs.c"
TOVRA=$BUILD/tovra-ctl
TOVRA_STATIC=$STATIC_BUILD/tovra-ctl
NOOP=$WORK/noop
GET=$WORK/get

# A private CA and a server certificate for 127.0.0.1; the bundle is the system's store with
# that CA appended, as an administrator would extend it.
TLS=$WORK/tls
if [[ ! -s "$TLS/bundle.pem" || /etc/ssl/certs/ca-certificates.crt -nt "$TLS/bundle.pem" ]]; then
  mkdir -p "$TLS"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=tovra bench CA" -keyout "$TLS/ca.key" -out "$TLS/ca.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout "$TLS/server.key" -out "$TLS/server.csr" 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$TLS/server.ext"
  openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.crt" -CAkey "$TLS/ca.key" \
    -CAcreateserial -days 3650 -extfile "$TLS/server.ext" -out "$TLS/server.crt" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$TLS/ca.crt" >"$TLS/bundle.pem"
fi
BUNDLE=$TLS/bundle.pem

# ---------------------------------------------------------------------------------------------
# The servers, each stopped by its own pid whatever happens.
SERVER_PID=""
NGINX_PID=""
cleanup() {
  for pid in "$SERVER_PID" "$NGINX_PID"; do
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -f "$WORK/ready"
"$BUILD/bench/tovra-bench-server" "$WORK/ready" "$USERS" "$TLS/server.crt" "$TLS/server.key" &
SERVER_PID=$!
for _ in $(seq 1 300); do  # generating the page takes about a second
  [[ -s "$WORK/ready" ]] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "bench server did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$WORK/ready" ]] || { echo "bench server not ready after 15 s" >&2; exit 1; }
read -r PLAIN_PORT TLS_PORT <"$WORK/ready"

# With --startup, neither nginx nor the large answers: the start-up rows need the bench server
# alone.
if [[ $STARTUP -eq 0 ]]; then
# nginx on three loopback ports (plain HTTP/1.1, HTTP/1.1 in TLS, HTTP/2 in TLS), one process
# without a master, serving the files of every shape; the users page is chosen by its page.
NGINX=$WORK/nginx
mkdir -p "$NGINX/tmp"
for attempt in 1 2 3 4 5; do
  NGINX_HTTP=$((10000 + RANDOM % 20000))
  NGINX_TLS=$((NGINX_HTTP + 1))
  NGINX_H2=$((NGINX_HTTP + 2))
  cat >"$NGINX/nginx.conf" <<CONF
error_log stderr warn;
pid $NGINX/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  types { }
  default_type application/json;
  client_body_temp_path $NGINX/tmp;
  proxy_temp_path $NGINX/tmp;
  fastcgi_temp_path $NGINX/tmp;
  uwsgi_temp_path $NGINX/tmp;
  scgi_temp_path $NGINX/tmp;
  server {
    listen 127.0.0.1:$NGINX_HTTP;
    listen 127.0.0.1:$NGINX_TLS ssl;
    listen 127.0.0.1:$NGINX_H2 ssl http2;
    ssl_certificate $TLS/server.crt;
    ssl_certificate_key $TLS/server.key;
    root $PAGES;
    location = /tovra/admin/users { try_files /users-page\$arg_page.json =404; }
    location = /tovra/admin/audit-log { try_files /audit-log\$arg_action.json =404; }
    location = /tovra/admin/sessions { try_files /sessions.json =404; }
    location ~ ^/tovra/admin/mcp-servers/[^/]+/tools\$ { try_files /mcp-tools.json =404; }
  }
}
CONF
  nginx -p "$NGINX" -c "$NGINX/nginx.conf" -g 'daemon off; master_process off;' \
    2>"$NGINX/error.log" &
  NGINX_PID=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$NGINX_HTTP/" 2>/dev/null && break
    kill -0 "$NGINX_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$NGINX_PID" 2>/dev/null && break
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=""
done
[[ -n "$NGINX_PID" ]] || { cat "$NGINX/error.log" >&2; echo "nginx did not start" >&2; exit 1; }
fi
HTTP_URL=http://127.0.0.1:$PLAIN_PORT
HTTPS_URL=https://127.0.0.1:$TLS_PORT
BIG_URL=$HTTP_URL/tovra/admin/users?page=1\&limit=$USERS

# Nothing of the caller's environment may send the requests elsewhere.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE TOVRA_URL TOVRA_ADMIN_TOKEN TOVRA_OUTPUT

ANSWER_BYTES=$(curl -s -o /dev/null -w '%{size_download}' "$BIG_URL")
SIZE="$((ANSWER_BYTES / 1000000)) MB"

# ---------------------------------------------------------------------------------------------
# Measuring.
if [[ $QUICK -eq 1 ]]; then
  SMALL_PAIRS=(1 0)
  LARGE=(--runs 1)
  LARGE_ROUNDS=1
  SLOW=(--runs 1)
  MEMORY_RUNS=1
else
  # Pairs, then warm-up pairs, of each small row: a shared machine's load changes within
  # seconds, and only the two runs of one pair share it.
  SMALL_PAIRS=(400 20)
  LARGE=(--warmup 1 --runs 4)
  LARGE_ROUNDS=5
  SLOW=(--warmup 1 --runs 3)
  MEMORY_RUNS=3
fi

ROWS=$WORK/rows.tsv
: >"$ROWS"

# hyperfine over named commands without a shell; stdout goes to /dev/null.
# Usage: measure FILE HYPERFINE_OPTIONS... -- NAME COMMAND [NAME COMMAND]...
measure() {
  local file=$1
  shift
  local options=()
  while [[ "$1" != "--" ]]; do options+=("$1"); shift; done
  shift
  local commands=()
  while [[ $# -gt 0 ]]; do commands+=(-n "$1" "$2"); shift 2; done
  hyperfine -N --style basic "${options[@]}" --export-json "$WORK/$file.json" "${commands[@]}" \
    >"$WORK/$file.log" 2>&1 || { cat "$WORK/$file.log" >&2; return 1; }
}

# measure() in ROUNDS rounds, each timing every command a few times, the rounds' times then
# merged into one export: the machine's speed drifts over seconds, and commands measured in turn
# within each round share that drift, where one long batch per command would not.
# Usage: measure_rounds FILE ROUNDS HYPERFINE_OPTIONS... -- NAME COMMAND [NAME COMMAND]...
measure_rounds() {
  local file=$1 rounds=$2
  shift 2
  local parts=()
  for round in $(seq 1 "$rounds"); do
    measure "$file-$round" "$@" || return 1
    parts+=("$WORK/$file-$round.json")
  done
  jq -s '{results: [(map(.results) | add | group_by(.command))[]
                    | {command: .[0].command, times: (map(.times) | add | sort)}
                    | .median = (.times | if length % 2 == 1 then .[(length - 1) / 2]
                                          else (.[length / 2 - 1] + .[length / 2]) / 2 end)]}' \
    "${parts[@]}" >"$WORK/$file.json"
  rm -f "${parts[@]}"
}

# The median of a named command of a hyperfine export, in seconds.
median() { jq -r --arg name "$2" '.results[] | select(.command == $name) | .median' "$WORK/$1.json"; }

# Records one row: case, tovra-ctl value, peer value, unit, target ratio, comparison.
# A ratio tovra/peer must stay at or below the target ("le"); values in seconds or kilobytes.
row() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >>"$ROWS"; }
PAIRED=$WORK/paired.txt
: >"$PAIRED"
# One row timed in pairs: case, target ratio, then tovra-ctl's command, --vs and the peer's.
# The row holds the median times and, as its ratio, the median of the pairs' ratios; their
# quartiles are printed under the table, for the spread.
paired_row() {
  local name=$1 target=$2
  shift 2
  local a b ratio q1 q3
  read -r a b ratio q1 q3 < <("$WORK/pairs" "${SMALL_PAIRS[@]}" "$@" 2>"$WORK/pairs.err") &&
    [[ -n "$q3" ]] || { missing_row "$name" "$target" "$(head -1 "$WORK/pairs.err")"; return; }
  printf '%s\t%s\t%s\ts\t%s\t%s\n' "$name" "$a" "$b" "$target" "$ratio" >>"$ROWS"
  printf '  %-40s %s .. %s\n' "$name" "$q1" "$q3" >>"$PAIRED"
}
missing_row() { printf '%s\t-\t-\t-\t%s\tnot run: %s\n' "$1" "$2" "$3" >>"$ROWS"; }

# Runs a command once and tells whether it succeeded with some output, before timing it.
works() { local out; out=$("$@" 2>&1 >/dev/null; echo "rc=$?"); [[ "$out" == *"rc=0" ]] && "$@" 2>/dev/null | head -c 1 | grep -q .; }

# Median of the maximum resident sizes of a few runs, in kilobytes.
peak() {
  local values=()
  for _ in $(seq 1 "$MEMORY_RUNS"); do
    "$@" >/dev/null
    values+=("$(cat "$WORK/rss")")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((${#values[@]} + 1) / 2))p"
}

# The start-up and small-request rows of one build: --help, and one small GET over plain http to
# the bench server, against curl (curl --version, and curl's GET of the same URL with the same
# token) and against the C floors (the empty program, the minimal client). Targets in that order:
# --help and the GET against curl, then --help and the GET against the floors; "-" for none.
# Usage: startup_rows NAME TOVRA_CTL HELP_VS_CURL GET_VS_CURL HELP_VS_EMPTY GET_VS_CLIENT
startup_rows() {
  local name=$1 tovra=$2
  local get=("$tovra" --url "$HTTP_URL" --token T --output json backends list)
  if ! works "${get[@]}"; then
    missing_row "$name: small GET, http vs curl" "$4" "tovra-ctl fails on http"
    return
  fi
  paired_row "$name: --help vs curl --version" "$3" "$tovra" --help --vs curl --version
  paired_row "$name: small GET, http vs curl" "$4" "${get[@]}" \
    --vs curl -s -H 'authorization: Bearer T' "$HTTP_URL/tovra/admin/backends"
  paired_row "$name: --help vs empty C program" "$5" "$tovra" --help --vs "$NOOP"
  # The C client sends the same fields on the wire.
  paired_row "$name: small GET, http vs C client" "$6" "${get[@]}" \
    --vs "$GET" "$PLAIN_PORT" /tovra/admin/backends T
}

echo "== 1. start-up and a small GET over HTTP, both builds"
startup_rows "default" "$TOVRA" 0.5 0.5 - -
startup_rows "static" "$TOVRA_STATIC" - - 2.0 1.6

# Sections 2 to 7, to the table, are the full run's.
if [[ $STARTUP -eq 0 ]]; then
echo "== 2. small GET over HTTPS"
export SSL_CERT_FILE=$BUNDLE
small_tls=("$TOVRA" --url "$HTTPS_URL" --token T --output json backends list)
if works "${small_tls[@]}"; then
  paired_row "small GET, https" 0.3 "${small_tls[@]}" \
    --vs curl -s --cacert "$BUNDLE" -H 'authorization: Bearer T' "$HTTPS_URL/tovra/admin/backends"
else
  missing_row "small GET, https" 0.3 "tovra-ctl fails on https: $("${small_tls[@]}" 2>&1 >/dev/null | head -1)"
fi
unset SSL_CERT_FILE

echo "== 3. $ANSWER_BYTES-byte answer"
big_json="$TOVRA --url $HTTP_URL --token T --output json users list --page 1 --limit $USERS"
big_table="$TOVRA --url $HTTP_URL --token T --output table users list --page 1 --limit $USERS"
if works $big_json; then
  measure_rounds large "$LARGE_ROUNDS" "${LARGE[@]}" -- \
    "tovra json" "$big_json" "tovra table" "$big_table" \
    "curl -o /dev/null" "curl -s -o /dev/null '$BIG_URL'"
  floor=$(median large "curl -o /dev/null")
  row "$SIZE as json vs transfer" "$(median large "tovra json")" "$floor" s 5
  row "$SIZE as table vs transfer" "$(median large "tovra table")" "$floor" s 5

  # Piped into another program, the answer crosses a pipe: against the same run into /dev/null,
  # both started by a shell.
  # The kernel's part: the same output, already in a file, through the same pipe and cat.
  $big_json >"$WORK/output.json"
  measure_rounds pipe "$LARGE_ROUNDS" "${LARGE[@]}" -- \
    "json | cat" "bash -c \"$big_json | cat > /dev/null\"" \
    "json > /dev/null" "bash -c \"$big_json > /dev/null\"" \
    "file | cat" "bash -c \"cat $WORK/output.json | cat > /dev/null\"" \
    "file > /dev/null" "bash -c \"cat $WORK/output.json > /dev/null\""
  rm -f "$WORK/output.json"
  row "$SIZE as json | cat vs > /dev/null" "$(median pipe "json | cat")" \
    "$(median pipe "json > /dev/null")" s 1.3
  row "  the same, less the pipe's own cost" \
    "$(awk -v a="$(median pipe "json | cat")" -v f="$(median pipe "file | cat")" \
      -v n="$(median pipe "file > /dev/null")" 'BEGIN { print a - (f - n) }')" \
    "$(median pipe "json > /dev/null")" s -

  measure large-jq "${SLOW[@]}" -- \
    "tovra json" "$big_json" "tovra table" "$big_table" \
    "curl | jq -S" "bash -c \"curl -s '$BIG_URL' | jq -S .\""
  jq_time=$(median large-jq "curl | jq -S")
  row "$SIZE as json vs curl|jq -S" "$(median large-jq "tovra json")" "$jq_time" s 0.05
  row "$SIZE as table vs curl|jq -S" "$(median large-jq "tovra table")" "$jq_time" s 0.05

  echo "== 4. peak memory"
  answer_kb=$((ANSWER_BYTES / 1024))
  json_kb=$(peak /usr/bin/time -f %M -o "$WORK/rss" $big_json)
  table_kb=$(peak /usr/bin/time -f %M -o "$WORK/rss" $big_table)
  jq_kb=$(peak bash -c "curl -s '$BIG_URL' | /usr/bin/time -f %M -o '$WORK/rss' jq -S . >/dev/null")
  row "max RSS json / answer size" "$json_kb" "$answer_kb" KB 1.4
  row "max RSS table / answer size" "$table_kb" "$answer_kb" KB 1.4
  row "max RSS curl|jq -S / answer size" "$jq_kb" "$answer_kb" KB -
else
  for name in "$SIZE as json vs transfer" "$SIZE as table vs transfer"; do missing_row "$name" 5 "users list fails"; done
  missing_row "$SIZE as json | cat vs > /dev/null" 1.3 "users list fails"
fi

echo "== 5. paths that send nothing"
paired_row "--version vs empty C program" - "$TOVRA" --version --vs "$NOOP"
paired_row "usage error vs empty C program" - "$TOVRA" --token T backends lst --vs "$NOOP"

# The answer of each shape from nginx, as JSON and as a table, against its floor: curl's transfer
# of it from the same server, plus simdjson's DOM parse of it in a fresh process (its first
# parse, as a command-line process makes one), plus its output copied at memory speed. The
# decoder alone against simdjson in process (bench/anchor.cc): warm (the median of the parses
# after the first, interleaved processes) and the first parse against the later ones. With
# TOVRA_BASELINE, the older binary runs in the same rounds.
NGINX_URL=http://127.0.0.1:$NGINX_HTTP
ANCHOR=$BUILD/bench/tovra-anchor
ANCHOR_PROCESSES=$([[ $QUICK -eq 1 ]] && echo 1 || echo 5)
ANCHOR_PARSES=$([[ $QUICK -eq 1 ]] && echo 2 || echo 6)
baseline=${TOVRA_BASELINE:-}
median_of() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# One shape: name, the tovra-ctl arguments after the global options, the path after
# /tovra/admin, the file nginx serves.
shape() {
  local name=$1 args=$2 path=$3 page=$PAGES/$4
  local json="$TOVRA --url $NGINX_URL --token T --output json $args"
  local table="$TOVRA --url $NGINX_URL --token T --output table $args"
  if ! works $json; then
    missing_row "$name as json vs floor" 1.25 "tovra-ctl fails on it"
    return
  fi
  # The decoders in process, in interleaved processes.
  local tovra_first=() tovra_warm=() simdjson_first=() simdjson_warm=() first later
  for _ in $(seq 1 "$ANCHOR_PROCESSES"); do
    read -r first later < <("$ANCHOR" window "$page" "$ANCHOR_PARSES")
    tovra_first+=("$first")
    tovra_warm+=("$later")
    read -r first later < <("$ANCHOR" simdjson "$page" "$ANCHOR_PARSES")
    simdjson_first+=("$first")
    simdjson_warm+=("$later")
  done
  local decode simdjson parse
  decode=$(printf '%s\n' "${tovra_warm[@]}" | median_of)
  simdjson=$(printf '%s\n' "${simdjson_warm[@]}" | median_of)
  parse=$(printf '%s\n' "${simdjson_first[@]}" | median_of)
  row "$name decode vs simdjson (warm)" "$decode" "$simdjson" s 1.1
  row "$name first parse vs later ones" "$(printf '%s\n' "${tovra_first[@]}" | median_of)" \
    "$decode" s 1

  local commands=("tovra json" "$json" "tovra table" "$table"
    "curl -o /dev/null" "curl -s -o /dev/null '$NGINX_URL/tovra/admin/$path'")
  if [[ -n "$baseline" ]]; then
    commands+=("baseline json" "$baseline --url $NGINX_URL --token T --output json $args"
      "baseline table" "$baseline --url $NGINX_URL --token T --output table $args")
  fi
  local file="shape-${name// /-}"
  measure_rounds "$file" "$LARGE_ROUNDS" "${LARGE[@]}" -- "${commands[@]}"
  local transfer json_bytes table_bytes
  transfer=$(median "$file" "curl -o /dev/null")
  json_bytes=$($json | wc -c)
  table_bytes=$($table | wc -c)
  local json_floor table_floor
  json_floor=$(awk -v t="$transfer" -v p="$parse" -v m="$("$ANCHOR" memory "$json_bytes")" 'BEGIN { print t + p + m }')
  table_floor=$(awk -v t="$transfer" -v p="$parse" -v m="$("$ANCHOR" memory "$table_bytes")" 'BEGIN { print t + p + m }')
  row "$name as json vs floor" "$(median "$file" "tovra json")" "$json_floor" s 1.25
  row "$name as table vs floor" "$(median "$file" "tovra table")" "$table_floor" s 1.25
  row "$name max RSS json / answer" "$(peak /usr/bin/time -f %M -o "$WORK/rss" $json)" \
    "$(($(stat -c %s "$page") / 1024))" KB 1.4
  if [[ -n "$baseline" ]]; then
    row "$name json vs baseline" "$(median "$file" "tovra json")" "$(median "$file" "baseline json")" s -
    row "$name table vs baseline" "$(median "$file" "tovra table")" "$(median "$file" "baseline table")" s -
  fi
}
AUDIT=$((USERS * 21 / 20))
SESSIONS=$((USERS * 31 / 400))
VARIED=$((USERS * 3 / 2))
TOOLS=$((USERS * 17 / 80))
INDENTED=$((USERS * 3 / 5))
echo "== 6. shapes from nginx"
shape "records" "users list --page 1 --limit $USERS" "users?page=1&limit=$USERS" users-page1.json
shape "mixed users" "users list --page 2 --limit $USERS" "users?page=2&limit=$USERS" users-page2.json
shape "audit log" "audit-log --limit $AUDIT" "audit-log?limit=$AUDIT" audit-log.json
shape "long strings" "sessions list --page 1 --limit $SESSIONS" "sessions?page=1&limit=$SESSIONS" sessions.json
shape "tool schemas" "mcp-servers list-tools outils" "mcp-servers/outils/tools" mcp-tools.json
shape "varied audit log" "audit-log --limit $VARIED --action varied" "audit-log?limit=$VARIED&action=varied" audit-logvaried.json
shape "indented users" "users list --page 3 --limit $INDENTED" "users?page=3&limit=$INDENTED" users-page3.json

echo "== 7. the users page over HTTPS"
# HTTP/2 chosen by ALPN, and HTTP/1.1 in TLS, each against curl with the same bundle.
export SSL_CERT_FILE=$BUNDLE
https() {
  local name=$1 port=$2 version=$3
  local json="$TOVRA --url https://127.0.0.1:$port --token T --output json users list --page 1 --limit $USERS"
  if ! works $json; then
    missing_row "$name" 1.2 "tovra-ctl fails on it: $($json 2>&1 >/dev/null | head -1)"
    return
  fi
  local commands=("tovra json" "$json"
    "curl" "curl -s -o /dev/null $version --cacert $BUNDLE 'https://127.0.0.1:$port/tovra/admin/users?page=1&limit=$USERS'")
  if [[ -n "$baseline" ]]; then
    commands+=("baseline json" "$baseline --url https://127.0.0.1:$port --token T --output json users list --page 1 --limit $USERS")
  fi
  local file="https-${port}"
  measure_rounds "$file" "$LARGE_ROUNDS" "${LARGE[@]}" -- "${commands[@]}"
  row "$name" "$(median "$file" "tovra json")" "$(median "$file" "curl")" s 1.2
  if [[ -n "$baseline" ]]; then
    row "$name, vs baseline" "$(median "$file" "tovra json")" "$(median "$file" "baseline json")" s -
  fi
}
https "$SIZE over h2 vs curl --http2" "$NGINX_H2" --http2
https "$SIZE over h1 in TLS vs curl --http1.1" "$NGINX_TLS" --http1.1
unset SSL_CERT_FILE

# Where the large answer's time goes inside the process, for whoever works on it (not judged).
curl -s -o "$WORK/answer.json" "$BIG_URL"
PHASE_RUNS=$([[ $QUICK -eq 1 ]] && echo 1 || echo 7)
PHASES=$("$BUILD/bench/tovra-phases" "$WORK/answer.json" "$PHASE_RUNS")
rm -f "$WORK/answer.json"
for page in users-page2 audit-log sessions mcp-tools audit-logvaried users-page3; do
  PHASES+=$'\n'"  $page: $("$BUILD/bench/tovra-phases" "$PAGES/$page.json" "$PHASE_RUNS")"
done

fi

# ---------------------------------------------------------------------------------------------
# The table.
echo
[[ $STARTUP -eq 1 ]] || echo "in-process phases of the large answer: $PHASES"
[[ $QUICK -eq 1 ]] && echo "(quick run: one run per command; the times below mean nothing)"
echo "nproc $(nproc), $(date -u +%Y-%m-%dT%H:%MZ), answer $ANSWER_BYTES bytes"
awk -F'\t' '
  function shown(value, unit) {
    if (value == "-") return "-"
    if (unit == "s") return value < 1 ? sprintf("%.2f ms", value * 1000) : sprintf("%.3f s", value)
    return sprintf("%.0f MiB", value / 1024)
  }
  BEGIN {
    printf "| %-44s | %11s | %11s | %7s | %7s | %-4s |\n", "case", "tovra-ctl", "peer", "ratio", "target", "met"
    printf "|%s|%s|%s|%s|%s|%s|\n", "----------------------------------------------", "-------------", "-------------", "---------", "---------", "------"
    failed = 0
  }
  $2 == "-" {
    printf "| %-44s | %11s | %11s | %7s | %7s | %-4s |\n", $1, "-", "-", "-", "<= " $5, "no (" $6 ")"
    failed = 1
    next
  }
  {
    ratio = NF >= 6 ? $6 : ($3 > 0 ? $2 / $3 : 0)
    target = $5
    met = target == "-" ? "info" : (ratio <= target ? "yes" : "no")
    if (met == "no") failed = 1
    printf "| %-44s | %11s | %11s | %7.3f | %7s | %-4s |\n", $1, shown($2, $4), shown($3, $4), ratio, target == "-" ? "-" : "<= " target, met
  }
  END { exit failed }
' "$ROWS" && status=0 || status=$?
if [[ -s "$PAIRED" ]]; then
  echo
  echo "rows timed in pairs: the quartiles of their pairs' ratios (${SMALL_PAIRS[0]} pairs each)"
  cat "$PAIRED"
fi
[[ $QUICK -eq 1 ]] && exit 0
exit "$status"
