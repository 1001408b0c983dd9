#!/usr/bin/env bash
# The application starts offscreen on a fresh home, writes its banner into the log
# file, and a second start appends a second banner to the same file.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" QT_QPA_PLATFORM=offscreen TLV_RESOURCE_DIR="$TLV_SOURCE_DIR/resources"
for run in 1 2; do
    timeout -s KILL 20 "$TLV_APP" & pid=$!
    log="$home/Library/Application Support/Talvoren/debug/tlv_log.txt"
    for _ in $(seq 1 100); do
        [[ -f $log ]] && (( $(grep -c "TLV LOG for session opened on" "$log") == run )) && break
        sleep 0.1
    done
    sleep 1
    kill -0 "$pid" 2>/dev/null || { echo "application ended early (run $run)"; exit 1; }
    kill "$pid"; wait "$pid" 2>/dev/null || true
done
count=$(grep -c "^TLV LOG for session opened on [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$" "$log")
[[ $count == 2 ]] || { echo "expected 2 banners, found $count"; cat "$log"; exit 1; }
grep -q "^$(printf -- '-%.0s' $(seq 69))$" "$log" || { echo "banner rule missing"; exit 1; }
echo "startup: 2 banners appended"
