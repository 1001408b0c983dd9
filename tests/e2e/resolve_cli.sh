#!/usr/bin/env bash
# The editing application from a terminal: projects (also in project-manager folders), the
# library sync (named and first project, flags, Ctrl-C), one render-watch run idle and
# cancelled with the local hook, the application refusing answers during a sync: exit status
# 1 with the reason, never a crash; and its module missing while the grading one is there.
set -euo pipefail
py=/usr/bin/python3; [[ -x $py ]] || py=python3
sim() { "$py" "$TLV_SOURCE_DIR/simulators/sim" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
home="$(mktemp -d)"
export TLV_SIM_PORT
TLV_SIM_PORT=$(sim start --port 0)
$py "$TLV_SOURCE_DIR/tests/fixtures/hook_server.py" --log "$home/requests.log" > "$home/port" &
server=$!
trap 'sim stop; kill $server 2>/dev/null; rm -rf "$home"' EXIT
eval "$(sim env)"
for _ in $(seq 1 100); do [[ -s $home/port ]] && break; sleep 0.1; done
hook="url:http://127.0.0.1:$(head -1 "$home/port")/text?m="

$py "$TLV_SOURCE_DIR/tests/fixtures/silverstack_fixture.py" build --home "$home" \
    --scenario "$TLV_SOURCE_DIR/tests/fixtures/silverstack_resolve.json" >/dev/null
# The frames of the sequence clip (an empty sequence folder is an import Resolve refuses).
seqdir="$home/Volumes/MASTER/DAY 01 230512/A001/A001C003_230512_R1AB"
mkdir -p "$seqdir"
for f in 0086400 0086401 0086402; do echo frame > "$seqdir/A001C003_230512_R1AB.$f.ari"; done
seed() {
    sim seed - --speed 0 <<'JSON'
{"resolve": {"current_project": "Feature DAY 01", "projects": [
  {"name": "Feature DAY 01", "timelines": [{"name": "Assembly", "video_tracks": [[{"name": "A001C001_230512_R1AB.mov"}]]}],
   "render_jobs": [{"JobId": "j1", "VideoCodec": "ProRes 422 HQ", "duration": 60}]},
  {"name": "Feature DAY 02"}, {"name": "Old", "folder": "Archive"}]}}
JSON
}
seed
export HOME="$home"
sync_args=(--instance Silverstack --project Feature --volume "$home/Volumes/MASTER")

out=$("$TLV_CLI" resolve projects 2>/dev/null)
[[ $out == '["Feature DAY 01","Feature DAY 02","Archive/Old"]' ]] || fail "projects: $out"

"$TLV_CLI" resolve sync "${sync_args[@]}" --resolve-project "Feature DAY 01" > "$home/sync.txt" 2>&1 \
    || { cat "$home/sync.txt"; fail "sync"; }
grep -q 'DaVinci Resolve was synced using Silverstack Library Feature' "$home/sync.txt"
sim dump | "$py" -c '
import json, sys
p = json.load(sys.stdin)["resolve"]["projects"][0]
day = [f for f in p["media_pool"]["folders"] if f["name"] == "Source"][0]["folders"][0]
a001 = [f for f in day["folders"] if f["name"] == "A001"][0]
c = [c for c in a001["clips"] if c["name"] == "A001C001_230512_R1AB.mov"][0]
assert c["metadata"]["Camera Aperture"] == "2.8", c["metadata"]
assert c["metadata"]["Distance"] == "8.2 ft"
assert c["flags"] == ["Green"]
m = p["timelines"][0]["video_tracks"][0][0]["markers"]
assert [x["duration"] for x in m] == [5, 1], m
'

# Without a project name: the first project of the root folder; metadata only.
"$TLV_CLI" resolve sync "${sync_args[@]}" --metadata-only > "$home/first.txt" 2>&1 \
    || { cat "$home/first.txt"; fail "sync of the first project"; }
grep -q 'Opening Resolve project Feature DAY 01...' "$home/first.txt"
! grep -q 'Syncing Silverstack Library' "$home/first.txt" || fail "--metadata-only ran the media sync"

# Ctrl-C during the metadata writes: exit 130, and the last line says what was done.
sim fail delay --app resolve --op SetMetadata --seconds 0.3 --count 100
# Job control on: a background job of a script starts with SIGINT ignored, and keeps it so.
set -m
"$TLV_CLI" resolve sync "${sync_args[@]}" --metadata-only > "$home/cancel.txt" 2>&1 &
syncer=$!
set +m
for _ in $(seq 1 100); do grep -q 'Synced metadata for clip' "$home/cancel.txt" 2>/dev/null && break; sleep 0.1; done
kill -INT $syncer
set +e; wait $syncer; rc=$?; set -e
sim fail clear
[[ $rc == 130 ]] || { cat "$home/cancel.txt"; fail "cancelled sync: exit $rc"; }
tail -1 "$home/cancel.txt" | grep -q 'DaVinci Resolve sync cancelled: 0 media imported, metadata written to' \
    || { cat "$home/cancel.txt"; fail "last line of a cancelled sync"; }
! grep -q -e 'Metadata successfully imported' -e 'DaVinci Resolve was synced' "$home/cancel.txt" \
    || fail "a success line after the cancel"

# The application leaves a call unanswered mid-sync: a failed run with the reason.
sim fail missing --app resolve --op GetClips
set +e
"$TLV_CLI" resolve sync "${sync_args[@]}" --resolve-project "Feature DAY 01" > "$home/lost.txt" 2>&1
rc=$?
set -e
[[ $rc == 1 ]] || { cat "$home/lost.txt"; fail "unanswered call: exit $rc"; }
grep -q 'DaVinci Resolve gave no answer to GetClips' "$home/lost.txt"

# Watch: idle ends well; a cancelled render ends in KO with the notification.
"$TLV_CLI" resolve watch --hook "$hook" > "$home/idle.txt" 2>&1 || { cat "$home/idle.txt"; fail "idle watch"; }
grep -q 'No render job currently running. Nothing to watch.' "$home/idle.txt"
sim render start
sim render advance 6
"$TLV_CLI" resolve watch --resolve-project "Feature DAY 01" --hook "$hook" > "$home/watch.txt" 2>&1 &
watcher=$!
for _ in $(seq 1 100); do grep -q 'Rendering: 10%' "$home/watch.txt" 2>/dev/null && break; sleep 0.1; done
sim render cancel --app resolve
# The application still reports rendering for 2 simulated seconds: the run reads the end there.
for _ in $(seq 1 200); do grep -q 'Cancelled: 10%' "$home/watch.txt" 2>/dev/null && break; sleep 0.1; done
sim render advance 2
set +e; wait $watcher; rc=$?; set -e
[[ $rc == 1 ]] || { cat "$home/watch.txt"; fail "cancelled watch: exit $rc"; }
grep -q 'Render was cancelled' "$home/watch.txt"
grep -qx '/text?m=%5BKO%5D%20Render%20cancelled%20in%20DaVinci%20Resolve%20Feature%20DAY%2001' \
    "$home/requests.log" || { cat "$home/requests.log"; fail "no KO notification"; }
! grep -q 'Render complete' "$home/requests.log" || fail "a cancelled render reported complete"

# Without the scripting module: the loader's plain notes, no traceback of the import machinery;
# the grading application's module, in its own folder, is still found.
notes=$(DVR_PATH="$home/nowhere" "$TLV_CLI" resolve projects 2>&1 >/dev/null || true)
grep -q 'For a default DaVinci Resolve installation, the module is expected to be located in: ' <<<"$notes" \
    || fail "loader notes: $notes"
! grep -qi -e 'traceback' -e 'importlib' -e '^At:' <<<"$notes" || fail "traceback in the notes: $notes"
out=$(DVR_PATH="$home/nowhere" "$TLV_CLI" status 2>/dev/null)
[[ $out == '{"flapi":true,"resolve":false,'* ]] || fail "status without the editing module: $out"

set +e; "$TLV_CLI" resolve nope >/dev/null 2>&1; rc=$?; set -e
[[ $rc == 2 ]] || fail "unknown sub-command: exit $rc"
echo "resolve cli ok"
