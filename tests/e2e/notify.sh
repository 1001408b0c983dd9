#!/usr/bin/env bash
# talvoren-cli notify: a URL hook receives the encoded message; failures give exit 1.
set -euo pipefail
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work"
python3 "$TLV_SOURCE_DIR/tests/fixtures/hook_server.py" --log "$work/requests" >"$work/port" &
pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
port="$(head -1 "$work/port")"

"$TLV_CLI" notify --hook "url:http://127.0.0.1:$port/json?m=" "[OK] Day 1: done" 
grep -qx '/json?m=%5BOK%5D%20Day%201%3A%20done' "$work/requests"

if "$TLV_CLI" notify --hook "url:http://127.0.0.1:$port/fail?m=" "x" 2>"$work/err" >"$work/out"; then
    echo "a 500 answer must fail"; exit 1
fi
grep -q "HTTP error occurred: 500 - Internal Server Error" "$work/out" "$work/err"

set +e
"$TLV_CLI" notify "no hook" 2>/dev/null; rc=$?
set -e
[[ $rc == 2 ]] || { echo "missing --hook must be a usage error, got $rc"; exit 1; }
echo "notify ok"
