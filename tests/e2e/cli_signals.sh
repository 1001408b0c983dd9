#!/usr/bin/env bash
# talvoren-cli from a terminal's point of view: Ctrl-C sent to the process group cancels the
# job, which cleans up and exits 130 within a second; a started-ignored SIGINT stays ignored;
# `| head` never stops a sync; no sub-command ends on a signal when the applications are
# unreachable; notify exits 1 whenever nothing went out; standard output carries no escape.
set -euo pipefail
work="$(mktemp -d)"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
sim() { "$py" "$TLV_SOURCE_DIR/simulators/sim" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
hook_pid=
cleanup() {
    [[ -n $hook_pid ]] && kill "$hook_pid" 2>/dev/null
    [[ -n ${TLV_SIM_PORT:-} ]] && sim stop >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" TLV_OPEN_COMMAND=true NO_COLOR=
mkdir -p "$HOME"
ESC=$'\e'

# --- fixtures -------------------------------------------------------------------------------
# A 3 GB file that costs no disk (sparse), and a folder of many small files.
mkdir -p "$work/big" "$work/big_shuttle" "$work/many" "$work/many_shuttle"
truncate -s 3G "$work/big/A001C001.mov"
for d in $(seq -w 1 20); do
    mkdir -p "$work/many/D$d"
    for f in $(seq -w 1 100); do : >"$work/many/D$d/C$f.mov"; done
done
# A long clip for FFmpeg and 60 stills for a contact sheet.
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 120 -c:v mpeg4 -q:v 31 \
    "$work/long.mov"
mkdir -p "$work/stills"
ffmpeg -v error -f lavfi -i testsrc=size=4000x2700:rate=1 -frames:v 60 -q:v 2 \
    "$work/stills/SC12_%03d.jpg"
# Daylight: the demo's project and job, every FLAPI call slowed down.
export TLV_SIM_PORT
TLV_SIM_PORT=$(sim start --port 0)
eval "$(sim env)"
export DEMO_VOLUME="$HOME/Volumes/DEMO_MASTER"
$py "$TLV_SOURCE_DIR/tests/fixtures/silverstack_fixture.py" build --home "$HOME" \
    --scenario "$TLV_SOURCE_DIR/tests/fixtures/silverstack_demo.json" >/dev/null
$py - "$TLV_SOURCE_DIR" <<'PY' | sim seed - --speed 0
import json, sys
d = json.load(open(sys.argv[1] + "/simulators/examples/daylight.json"))
d["daylight"]["jobs"] = json.load(open(sys.argv[1] + "/tests/fixtures/daylight_demo.json"))["daylight"]["jobs"]
print(json.dumps(d))
PY
sim fail delay --app flapi --op '*' --count 100000 --seconds 0.1 >/dev/null

# --- Ctrl-C: one row per job ------------------------------------------------------------------
# Starts the command in a process group of its own, waits until its standard error shows the
# line that says the work is under way (FFmpeg running, a scene open with its delta), sends
# SIGINT to the whole group as a terminal's Ctrl-C does, and checks the exit and its speed.
ctrl_c() {
    local name=$1 ready=$2 err="$work/$1.err" start ms rc
    shift 2
    set -m # job control: the job gets its own process group, SIGINT not ignored
    "$TLV_CLI" "$@" >"$work/$name.out" 2>"$err" &
    local pid=$!
    set +m
    for _ in $(seq 600); do grep -qE "$ready" "$err" && break; sleep 0.05; done
    grep -qE "$ready" "$err" || { kill -9 -"$pid" 2>/dev/null || true; fail "$name never started: $(cat "$err")"; }
    sleep 0.1
    start=$(date +%s%N)
    kill -INT -- -"$pid"
    rc=0; wait "$pid" || rc=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    [[ $rc == 130 ]] || fail "$name: exit $rc after Ctrl-C: $(tail -5 "$err")"
    ((ms < 1000 * ${TLV_TIME_SCALE:-1})) || fail "$name: took $ms ms to stop"
    ! grep -q "$ESC" "$work/$name.out" "$err" || fail "$name: escape characters in a file"
    echo "$name: 130 after $ms ms"
}
ctrl_c eod '^\[progress\]' eod sync --volume "$work/big" --shuttle "$work/big_shuttle"
ctrl_c daylight 'Ingesting bin' daylight sync --instance Silverstack --project "Demo Feature" \
    --volume "$DEMO_VOLUME" --job "Demo Feature" --template TEMPLATE
ctrl_c ffmpeg '^\[progress\]' ffmpeg convert "$work/long.mov" --base "$work/long" --codec "ProRes 422 HQ" \
    --scale "1080p FHD" --in-fps "25 fps" --out-fps "25 fps"
# Reduced, not embedded as they are: each still is decoded, so the sheet takes seconds.
ctrl_c stills '^\[progress\]' stills pdf --folder "$work/stills" --project MYFILM --grid 1x1
# What each job left behind.
[[ -z $(find "$work/big_shuttle" -type f ! -path '*/ascmhl/*') ]] ||
    fail "eod left a file: $(find "$work/big_shuttle" -type f)"
! pgrep -f "^ffmpeg .*$work/long.mov" >/dev/null || fail "FFmpeg still runs"
# A half-written sheet would be a PDF or its temporary file beside the stills.
[[ -z $(find "$work/stills" -type f ! -name 'SC12_*.jpg') ]] ||
    fail "the contact sheet left a file: $(find "$work/stills" -type f ! -name 'SC12_*.jpg')"
sim fail clear >/dev/null
sim dump >"$work/dump.json"
$py - "$work/dump.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for s in d["daylight"]["jobs"][0]["scenes"]:
    assert s["state"] in ("idle", "closed", "released"), (s["name"], s["state"])
    assert all(o["state"] in ("closed", "released") for o in s["opens"]), s["name"]
    assert not any(x.get("discarded") for x in s["deltas"]), (s["name"], s["deltas"])
PY

# A second Ctrl-C while the cancel waits for a slow application ends the program at once: the
# delta of a bin is open once it is being ingested, and ending it takes 3 s.
sim fail delay --app flapi --op end_delta --count 100 --seconds 3 >/dev/null
sim fail delay --app flapi --op '*' --count 100000 --seconds 0.1 >/dev/null
set -m
"$TLV_CLI" daylight sync --instance Silverstack --project "Demo Feature" --volume "$DEMO_VOLUME" \
    --job "Demo Feature" --template TEMPLATE >/dev/null 2>"$work/twice.err" &
pid=$!
set +m
for _ in $(seq 600); do grep -q 'Ingesting bin' "$work/twice.err" && break; sleep 0.05; done
grep -q 'Ingesting bin' "$work/twice.err" || fail "the sync never reached a bin: $(cat "$work/twice.err")"
kill -INT -- -"$pid"; sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "the first Ctrl-C did not wait for the slow application"
start=$(date +%s%N)
kill -INT -- -"$pid"
rc=0; wait "$pid" || rc=$?
ms=$((($(date +%s%N) - start) / 1000000))
[[ $rc == 130 ]] || fail "second Ctrl-C: exit $rc"
((ms < 1000 * ${TLV_TIME_SCALE:-1})) || fail "second Ctrl-C: took $ms ms"
sim fail clear >/dev/null

# A program started with SIGINT ignored (a background job of a script) keeps ignoring it, and
# so does its work: a Ctrl-C to the script's process group leaves the conversion running, FFmpeg
# included. SIGTERM still cancels.
set -m # the script gets a process group of its own, as from a terminal
bash -c 'trap : INT # the script itself lives on, to tell how its job ended
    "$0" ffmpeg convert "$1" --base "$2" --codec "ProRes 422 HQ" --scale "1080p FHD" \
        --in-fps "25 fps" --out-fps "25 fps" >/dev/null 2>"$3" &
    p=$!; echo $p >"$4"
    while :; do wait $p; rc=$?; kill -0 $p 2>/dev/null || break; done; echo $rc >"$5"' \
    "$TLV_CLI" "$work/long.mov" "$work/long2" "$work/ign.err" "$work/ign.pid" "$work/ign.rc" &
script=$!
set +m
for _ in $(seq 600); do grep -q '^\[progress\]' "$work/ign.err" 2>/dev/null && break; sleep 0.05; done
pid=$(cat "$work/ign.pid")
kill -INT -- -"$script"; sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "an ignored SIGINT ended the program"
pgrep -f "^ffmpeg .*$work/long2" >/dev/null || fail "an ignored SIGINT stopped FFmpeg: $(tail -3 "$work/ign.err")"
kill -TERM "$pid"
wait "$script" || true
[[ $(cat "$work/ign.rc") == 130 ]] || fail "SIGTERM: exit $(cat "$work/ign.rc")"
! pgrep -f "^ffmpeg .*$work/long2" >/dev/null || fail "FFmpeg still runs after SIGTERM"

# --- | head -------------------------------------------------------------------------------------
set +o pipefail
"$TLV_CLI" eod sync --volume "$work/many" --shuttle "$work/many_shuttle" 2>"$work/head.err" |
    head -n 1 >"$work/head.out"
rc=${PIPESTATUS[0]}
set -o pipefail
[[ $rc == 0 ]] || fail "eod sync | head: exit $rc: $(tail -3 "$work/head.err")"
[[ $(wc -l <"$work/head.out") == 1 ]] || fail "head read $(wc -l <"$work/head.out") lines"
[[ $(find "$work/many_shuttle" -type f -name '*.mov' | wc -l) == 2000 ]] ||
    fail "| head stopped the sync: $(find "$work/many_shuttle" -type f | wc -l) of 2000 files"

# --- no sub-command ends on a signal ------------------------------------------------------------
# The applications unreachable and their modules missing, a home without any library.
bare="$work/bare"
mkdir -p "$bare"
cmds=(
    "status" "daylight jobs" "daylight scenes --job X"
    "daylight sync --instance S --project P --job J --template T" "daylight watch --hook url:http://127.0.0.1:9/?t="
    "resolve projects" "resolve sync --instance S --project P" "resolve watch --hook url:http://127.0.0.1:9/?t="
    "silverstack instances" "silverstack projects --instance 0" "silverstack library --instance S --project P"
    "silverstack tree --instance S --project P" "silverstack bin-items --instance S --project P --bin 1"
    "silverstack best-path --instance S --project P --clip 1" "silverstack volume --instance S --project P --key 1"
    "silverstack hash --instance S --project P --clip 1 --method xxh64" "silverstack watch --instance S --project P --hook url:http://127.0.0.1:9/?t="
    "lto check --instance S --project P --folder F --csv $bare/none.csv" "lut read $bare/none.cube"
    "lut stamp $bare/none.cube --size 33 --look L --project P --author A --colorspace-in LogC4-AWG4 --colorspace-out 2_4Gamma-Rec709 --drt ACES"
    "stills plan --folder $bare/none --project P" "stills pdf --folder $bare/none --project P"
    "eod sync --volume $bare/none"
    "ffmpeg convert $bare/none.mov --codec h264+main --scale 1080p+FHD --in-fps 25+fps --out-fps 25+fps"
    "ffmpeg concat $bare/none.txt --output $bare/m.mov --codec h264+main --scale 1080p+FHD --out-fps 25+fps"
    "notify --hook url:http://127.0.0.1:9/?t= hello" "nosuch"
)
for c in "${cmds[@]}"; do
    read -ra a <<<"$c"
    a=("${a[@]//+/ }") # a name with blanks is written with + in the table
    rc=0
    env -i PATH=/usr/bin:/bin HOME="$bare" TLV_SIM_PORT=9 TLV_NOTIFY_RETRY_MS=10 \
        QT_QPA_PLATFORM=offscreen "$TLV_CLI" "${a[@]}" >"$work/bare.out" 2>"$work/bare.err" || rc=$?
    [[ $c == status && $rc == 0 ]] && continue
    [[ $rc == 1 || $rc == 2 ]] || fail "'$c' exit $rc: $(tail -3 "$work/bare.err")"
    ! grep -q "terminate called" "$work/bare.err" || fail "'$c' aborted"
done

# --- notify: exit 1 whenever nothing went out, the reason on standard error ---------------------
$py "$TLV_SOURCE_DIR/tests/fixtures/hook_server.py" --log "$work/requests" >"$work/port" &
hook_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(head -1 "$work/port")"
notify_cases=(
    "url:$base/json?m=|0|"
    "url:$base/flaky?m=|0|"
    "$base/notify?text=|1|is neither url:PREFIX nor discord:USER"
    "|1|No API Hook specified"
    "htp://$base|1|is neither url:PREFIX nor discord:USER"
    "url:htp://127.0.0.1/?m=|1|An error occurred"
    "discord:data.wrangler|1|Discord Error:"
    "url:$base/to-file?m=|1|An error occurred"
    "url:$base/fail?m=|1|HTTP error occurred: 500"
    "url:$base/nowhere?m=|1|HTTP error occurred: 404"
    "url:http://127.0.0.1:9/?m=|1|URL error occurred"
)
for row in "${notify_cases[@]}"; do
    IFS='|' read -r hook want reason <<<"$row"
    rc=0
    env -u TLV_DISCORD_BOT_TOKEN "$TLV_CLI" notify --hook "$hook" "[OK] Day 1" \
        >"$work/n.out" 2>"$work/n.err" || rc=$?
    [[ $rc == "$want" ]] || fail "notify '$hook': exit $rc: $(cat "$work/n.err")"
    [[ -z $reason ]] || grep -qF -- "$reason" "$work/n.err" || fail "notify '$hook': $(cat "$work/n.err")"
    [[ ! -s "$work/n.out" ]] || fail "notify '$hook' printed on standard output"
done
echo "cli signals ok"
