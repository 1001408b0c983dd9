#!/usr/bin/env bash
# One watcher pass from the command line on a live project: it waits for the running offload
# and calls the local web hook with the "[OK] Silverstack is done offloading: " text soon
# after Silverstack finishes the bin.
set -euo pipefail
home="$(mktemp -d)"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
$py "$TLV_SOURCE_DIR/tests/fixtures/hook_server.py" --log "$home/requests.log" > "$home/port" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 1 100); do [[ -s $home/port ]] && break; sleep 0.1; done
port=$(head -1 "$home/port")
cat > "$home/s.json" <<'JSON'
{"instances": [{"name": "Silverstack", "projects": [{"id": "1", "name": "P",
  "tree": [{"bin": "Day 1", "offload": "started"}],
  "live": [{"at": 2.0, "bin": "Day 1", "state": "finishedSuccessfully"}]}]}]}
JSON
fixture="$TLV_SOURCE_DIR/tests/fixtures/silverstack_fixture.py"
$py "$fixture" build --home "$home" --scenario "$home/s.json" >/dev/null
$py "$fixture" live --home "$home" --scenario "$home/s.json" > "$home/live.log" &
start=$(date +%s.%N)
HOME="$home" "$TLV_CLI" silverstack watch --hook "url:http://127.0.0.1:$port/json?m=" \
    --instance Silverstack --project P > "$home/out.txt" 2>&1 || { cat "$home/out.txt"; exit 1; }
end=$(date +%s.%N)
grep -qx '/json?m=%5BOK%5D%20Silverstack%20is%20done%20offloading%3A%20Day%201' "$home/requests.log" \
    || { echo "hook not called:"; cat "$home/requests.log" "$home/out.txt"; exit 1; }
grep -q "Waiting for bin : Day 1" "$home/out.txt"
# The offload ends 2 s after the start; the pass (with its notification) within about a second.
awk -v s="$start" -v e="$end" 'BEGIN { d = e - s; if (d < 1.9 || d > 4.5) { print "pass took " d " s"; exit 1 } }'
echo "silverstack watch: notified"
