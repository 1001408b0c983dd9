#!/usr/bin/env bash
# The whole demo through the real window. A fresh demo home (scripts/demo) gets its simulator and
# notification hook on free ports; the application runs under Xvfb and xdotool presses F1 to F8,
# D, R, S and X, filling the forms and file dialogs from the keyboard (a click puts the cursor in
# a page's form and presses its button: no key leads into the LUT and stills forms). Results are
# checked where they land: the simulator's dump, the files written (PDFs through pdftotext,
# converted clips, the stamped LUT, the shuttle trees), the hook's notifications, and the log
# file, which records how every job card ended. Pictures of every page, the settings window and
# an open job card are kept in $TLV_BUILD_DIR/e2e-artefacts/demo_window/.
set -euo pipefail
src="$TLV_SOURCE_DIR"
build="${TLV_BUILD_DIR:-$(dirname "$(dirname "$TLV_APP")")}"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
for tool in Xvfb xdotool import pdftotext ffprobe; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup installs it)"; exit 1; }
done
started=$SECONDS
shots="$build/e2e-artefacts/demo_window"
rm -rf "$shots"
mkdir -p "$shots"
tmp="$(mktemp -d)"
home="$tmp/home"
volume="$home/Volumes/DEMO_MASTER"
data="$home/Library/Application Support/Talvoren"
log="$data/debug/tlv_log.txt"
app="" xvfb=""

cleanup() {
    set +e # every step runs, whatever the one before it answers
    [[ -n $app ]] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    [[ -n ${TLV_SIM_PORT:-} ]] && "$py" "$src/simulators/sim" stop >/dev/null 2>&1
    [[ -f $home/.hook.pid ]] && kill "$(cat "$home/.hook.pid")" 2>/dev/null
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    rm -rf "$tmp"
    return 0
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -n ${DISPLAY:-} ]] && import -window root "$shots/failure.png" 2>/dev/null &&
        echo "screen at the failure: $shots/failure.png" >&2
    [[ -f $log ]] && { echo "--- end of the log file" >&2; plain_log | tail -25 >&2; }
    exit 1
}
plain_log() { sed 's/\x1b\[[0-9;]*m//g' "$log"; }
# grep without -q: it reads to the end, so the pipe never breaks under pipefail.
in_log() { plain_log | grep "$@" >/dev/null; }
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sim() { "$py" "$src/simulators/sim" "$@"; }

# ---- the demo home, its simulator and hook ----------------------------------------------
export TLV_SIM_PORT TLV_DEMO_HOOK_PORT
TLV_SIM_PORT=$(free_port)
TLV_DEMO_HOOK_PORT=$(free_port)
mkdir -p "$home"
"$src/scripts/demo" "$home" "$build" >"$tmp/demo.out" 2>&1 || { cat "$tmp/demo.out"; fail "scripts/demo"; }
# The Silverstack offload and render progress is played below, once the watch is on.
for s in 50-simulators.start 65-hook.start; do
    HOME="$home" TLV_ROOT="$src" TLV_BUILD="$build" DEMO_HOME="$home" "$src/scripts/demo.d/$s" ||
        fail "$s"
done
# shellcheck disable=SC1091
source "$home/.demo-env"
hook_log="$home/.hook-requests.log"

# ---- the display and the application ------------------------------------------------------
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
[[ -s $tmp/display ]] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$(head -1 "$tmp/display")"

# The concatenation list is written into the resources' folder: a scratch copy keeps it out of
# the source tree. What the application opens is recorded instead of opened.
mkdir -p "$tmp/resources"
ln -s "$src/resources/icons" "$tmp/resources/icons"
cat >"$tmp/open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >> "$tmp/opened.txt"
EOF
chmod +x "$tmp/open"
(cd "$tmp" && HOME="$home" QT_QPA_PLATFORM=xcb TLV_RESOURCE_DIR="$tmp/resources" \
    TLV_OPEN_COMMAND="$tmp/open" exec "$TLV_APP" >"$tmp/app.out" 2>&1) &
app=$!

# ---- helpers -------------------------------------------------------------------------------
# Every wait polls its condition; the limits are only upper bounds for a loaded machine.
visible() { { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | head -1; }
wait_window() { # title regex, seconds
    local w=""
    for _ in $(seq $((${2:-30} * 10))); do
        w=$(visible "$1")
        [[ -n $w ]] && { echo "$w"; return 0; }
        kill -0 "$app" 2>/dev/null || fail "the application ended (waiting for '$1')"
        sleep 0.1
    done
    fail "no window '$1'"
}
# Whether a window of the application is still on the screen (dialogs without a title included).
shown() { { xdotool search --onlyvisible --class talvoren 2>/dev/null || true; } | grep -qx "$1"; }
wait_gone() { # window id
    for _ in $(seq 300); do
        shown "$1" || return 0
        sleep 0.1
    done
    fail "window $1 stayed open"
}
win=$(wait_window '^Talvoren \(v' 60)
# A dialog without a title of its own: the application's other visible window.
wait_dialog() {
    local w
    for _ in $(seq 300); do
        w=$({ xdotool search --onlyvisible --class talvoren 2>/dev/null || true; } | grep -vx "$win" | head -1)
        [[ -n $w ]] && { echo "$w"; return 0; }
        sleep 0.1
    done
    fail "no dialog"
}
focus() { xdotool windowfocus --sync "${1:-$win}" 2>/dev/null || true; }
key() { focus; xdotool key "$@"; }
type_text() { xdotool type --delay 12 -- "$1"; }
shot() { import -window root "$shots/$1.png" || fail "no picture $1"; }
click() { focus; xdotool mousemove --window "$win" "$1" "$2" click 1; } # window coordinates

# Gives a window the keyboard, and waits until it has it.
keyboard_to() { # window id
    for _ in $(seq 50); do
        focus "$1"
        [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]] && return 0
        sleep 0.1
    done
}

# Return in a dialog, again until it has closed (the key is lost when it arrives before the
# dialog has the keyboard).
confirm() { # window id
    for _ in $(seq 10); do
        keyboard_to "$1"
        xdotool key Return
        for _ in $(seq 30); do
            shown "$1" || return 0
            sleep 0.1
        done
    done
    fail "dialog $1 did not close"
}

# A chooser of Qt's own: a typed path, or names in quotes relative to the folder it opens in (the
# master volume), then Return.
choose() { # title, path or names...
    local w text="$2" n
    w=$(wait_window "^$1\$")
    if (($# > 2)); then
        shift
        text=""
        for n in "$@"; do text+="\"$n\" "; done
    fi
    # Typed again over the field's whole text when the keys went astray.
    for _ in $(seq 5); do
        keyboard_to "$w"
        xdotool key ctrl+a
        type_text "$text"
        xdotool key Return
        for _ in $(seq 50); do
            shown "$w" || return 0
            sleep 0.1
        done
    done
    fail "chooser '$1' did not take $text"
}

# Waits for the card of job NAME to end, closing its "Error" box (warnings shown at the end of
# a job) on the way; the log file gets the card's final title.
errors_seen=0 jobs_ok=0
wait_job() { # name, seconds, "failed" when the job must end with ❌
    local name="$1" limit=$((${2:-120} * 5)) w
    for _ in $(seq "$limit"); do
        if [[ ${3:-} == failed ]]; then
            if in_log -Fx "❌ $name"; then
                # A failed card shows its "Error" box as it ends.
                for _ in $(seq 50); do
                    w=$(visible '^Error$')
                    if [[ -n $w ]]; then
                        shot "error-box-$((errors_seen += 1))"
                        confirm "$w"
                        return 0
                    fi
                    sleep 0.2
                done
                return 0
            fi
            in_log -Fx "✅ $name" && fail "job '$name' ended with ✅"
        else
            if in_log -Fx "✅ $name"; then jobs_ok=$((jobs_ok + 1)); return 0; fi
            in_log -Fx "❌ $name" && fail "job '$name' ended with ❌"
        fi
        w=$(visible '^Error$')
        if [[ -n $w ]]; then
            shot "error-box-$((errors_seen += 1))"
            confirm "$w"
        fi
        kill -0 "$app" 2>/dev/null || fail "the application ended (job '$name')"
        sleep 0.2
    done
    fail "job '$name' did not end"
}
wait_log() { # fixed text of a log line, seconds; closes the no-network notice of the toggles
    local w
    for _ in $(seq $((${2:-60} * 5))); do
        in_log -F -- "$1" && return 0
        w=$(visible '^Info$')
        [[ -n $w ]] && confirm "$w"
        sleep 0.2
    done
    fail "no log line '$1'"
}
notified() { # text, seconds
    for _ in $(seq $((${2:-60} * 5))); do
        "$py" -c 'import sys, urllib.parse
want = sys.argv[2]
for line in open(sys.argv[1]):
    if urllib.parse.unquote(line.strip().split("=", 1)[-1]) == want:
        sys.exit(0)
sys.exit(1)' "$hook_log" "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "notification not received: $1"
}

for _ in $(seq 100); do [[ -f $log ]] && in_log "TLV LOG for session" && break; sleep 0.1; done

# ---- F1, F2: the Silverstack library into Daylight and Resolve ----------------------------
key F1
wait_job "Syncing Daylight with Silverstack library..."
key F2
wait_job "Syncing DaVinci Resolve with Silverstack library..."
sim dump >"$tmp/dump.json"
"$py" - "$tmp/dump.json" <<'PY' || fail "simulator state after F1 and F2"
import json, sys
d = json.load(open(sys.argv[1]))
job = next(j for j in d["daylight"]["jobs"] if j["name"] == "Demo Feature")
scenes = {s["name"]: s for s in job["scenes"]}
assert "DAY 01" in scenes, list(scenes)
shots = {s["metadata"]["clip"]: s for s in scenes["DAY 01"]["shots"]}
assert {"A001C001_240301_R1AB", "A001C002_240301_R1AB", "A002C001_240301_R1AB"} == set(shots), list(shots)
assert shots["A001C001_240301_R1AB"]["metadata"]["circletake"] is True, shots["A001C001_240301_R1AB"]
assert shots["A001C001_240301_R1AB"]["marks"], shots["A001C001_240301_R1AB"]
assert {dl["name"] for dl in scenes["DAY 01"]["deltas"]} == {"flapi-talvoren"}

def clips(folder, path=""):
    for c in folder.get("clips", []):
        yield path + "/" + c["name"], c
    for f in folder.get("folders", []):
        yield from clips(f, path + "/" + f["name"])
project = next(p for p in d["resolve"]["projects"] if p["name"] == "Demo Feature DAY 01")
pool = dict(clips(project["media_pool"]))
names = {p.rsplit("/", 1)[-1] for p in pool}
assert {"A001C002_240301_R1AB.mov", "SR001_T01.wav"} <= names, sorted(pool)
first = pool["/Source/DAY 01/A001/A001C001_240301_R1AB.mov"]
assert first["flags"] == ["Green"], first
assert first["metadata"]["Scene"] == "12", first["metadata"]
PY
shot 2-dailies-page

# ---- F3: the LTO report -------------------------------------------------------------------
csv="$volume/LTO/LTO001.csv"
key F3
form=$(wait_dialog)
keyboard_to "$form"
xdotool key Tab Tab space # the csv field's "Open" button
choose "LTO report csv file" "$csv"
confirm "$form"
# The demo's tape holds one checksum that differs: the check must end failed.
wait_job "Verifying LTO report checksums from $csv..." 120 failed
report="$volume/LTO/LTO001_verif.pdf"
[[ -f $report ]] || fail "no LTO report"
pdftotext -layout "$report" "$tmp/lto.txt"
for text in "Demo Feature | DAY 01" "1 incorrect hash values" "3 files successfully verified" \
    "A001C002_240301_R1AB.mov" "SR001_T01.wav" "Silverstack (xxHash64)"; do
    grep -Fq "$text" "$tmp/lto.txt" || fail "LTO report lacks '$text'"
done
grep -Fq "missing files" "$tmp/lto.txt" && fail "LTO report lists missing files"
grep -Fxq "$report" "$tmp/opened.txt" || fail "the LTO report was not opened"

# ---- F4, F5: FFmpeg conversions through the queue -----------------------------------------
key F4
choose "Select files to convert" Clips/A001C001.mov Clips/A002C001.mov
confirm "$(wait_window '^Select$')" # the preselected codec (h264 base), size and frame rates
wait_job "[1/2] Converting A001C001.mov to h264 base..."
wait_job "[2/2] Converting A002C001.mov to h264 base..."
notified $'[OK] Talvoren is done rendering.\n2 jobs completed with ffmpeg'
for clip in A001C001 A002C001; do
    out="$volume/Clips/${clip}_h264_base.mov"
    [[ $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$out") == h264 ]] ||
        fail "$out is not H.264"
done
montage="$volume/Clips/montage.mov"
key F5
choose "Select files to concatenate" Clips/A003C001.mov Clips/A004C001.mov
choose "Save montage as" "$montage"
confirm "$(wait_window '^Select$')"
wait_job "[1/1] Concatenating video files to $montage..."
notified $'[OK] Talvoren is done rendering.\n1 jobs completed with ffmpeg'
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$montage")
"$py" -c "import sys; sys.exit(0 if 5.5 < float('$duration') < 6.5 else 1)" ||
    fail "the montage lasts $duration s, not the 2 x 3 s of its inputs"
grep -Fxq "file '$volume/Clips/A003C001.mov'" "$tmp/resources/settings/concat.txt" ||
    fail "concatenation list: $(cat "$tmp/resources/settings/concat.txt")"

# ---- F6: a LUT stamped -------------------------------------------------------------------
# Places in the window (1300 x 700, no frame) of the LUT and stills forms' fields and buttons.
# The text is typed before a chooser opens: when one closes, the window takes its focus back
# later, at a moment of its own.
path_field=(375 62) look_field=(384 119) author_field=(420 166) rename_button=(352 308)
generate_button=(352 295)
lut="$volume/LUTs/DayExt_grade_v3.cube"
key F6
click "${look_field[@]}"
type_text "Day Exterior"
click "${author_field[@]}"
type_text "Demo DIT"
click "${path_field[@]}"
xdotool key Tab space # its "Open" button
choose "Original look file" "$lut"
sleep 0.5
shot 3-luts-page
click "${rename_button[@]}"
wait_job "Renaming LUT file $lut"
stamped="$volume/LUTs/Demo Feature_Day Exterior_ACEScct-AP1_2_4Gamma-Rec709_33.cube"
[[ -f $stamped ]] || fail "no stamped LUT: $(ls "$volume/LUTs")"
[[ -f $lut ]] || fail "the original LUT was not kept"
head -9 "$stamped" >"$tmp/header"
diff -u - "$tmp/header" <<'EOF' || fail "LUT header"
# ---------Renamed with Talvoren---------
# LUTSize: 33
# Look: Day Exterior
# ProjectName: Demo Feature
# LookCreatedBy: Demo DIT
# ColorspaceIn: ACEScct-AP1
# ColorspaceOut: 2_4Gamma-Rec709
# DRT: ACES
# ----------Begin original file----------
EOF
[[ $(grep -c '^[0-9]' "$stamped") == 35937 ]] || fail "the stamped LUT lost lattice lines"

# ---- F7: a contact sheet -------------------------------------------------------------------
stills="$volume/DEMO_FEATURE_stills/scenes"
key F7
click "${path_field[@]}"
xdotool key Tab space
choose "Source folder" "$stills"
sleep 0.5
shot 4-stills-page
click "${generate_button[@]}"
wait_job "Generating continuity PDF"
sheet="$stills/Demo Feature.pdf"
[[ -f $sheet ]] || fail "no contact sheet in $stills"
pdftotext "$sheet" "$tmp/sheet.txt"
for text in "Demo Feature-12A" "Demo Feature-14" "Demo Feature-21B" DEMO_12A_2_3.jpg \
    DEMO_21B_4_1_wide_establishing_shot_from_the_crane.tif; do
    grep -Fq "$text" "$tmp/sheet.txt" || fail "contact sheet lacks '$text'"
done

# ---- F8: the volume onto the shuttles, the cloud offline ----------------------------------
key F8
wait_job "Syncing project volume to shuttles and clouds..."
shot 5-end-of-day-page
# Each shuttle holds the volume's tree (what the tools wrote included) but the hidden file and
# the excluded proxies, and nothing else: yesterday's leftovers went to the Trash.
(cd "$volume" && find . -path ./.DS_Store -prune -o -path '*/Proxies_*' -prune -o -print | sort) >"$tmp/want"
for shuttle in SHUTTLE_A SHUTTLE_B; do
    # Each top-level folder of a shuttle holds its ASC MHL history besides the mirror.
    for day in "DAY 01" Clips; do
        [[ -f "$home/Volumes/$shuttle/$day/ascmhl/ascmhl_chain.xml" ]] ||
            fail "$shuttle/$day has no ASC MHL history"
    done
    (cd "$home/Volumes/$shuttle" && find . -path '*/ascmhl' -prune -o -print | sort) >"$tmp/got"
    diff -u "$tmp/want" "$tmp/got" >"$tmp/tree.diff" ||
        fail "$shuttle differs from the volume: $(head -20 "$tmp/tree.diff")"
done
report_copy="$home/Volumes/SHUTTLE_B/Day02/Sound_Reports/SR_Day02_3.txt"
cmp -s "$volume/Day02/Sound_Reports/SR_Day02_3.txt" "$report_copy" || fail "a report was not copied"
grep -Fq "SHUTTLE_A/Day00_tests" "$data/trashed.txt" || fail "trashed.txt: $(cat "$data/trashed.txt")"
[[ -e "$home/Volumes/CLOUD_SYNC" ]] && fail "the offline cloud was created"
in_log -F "Cloud $home/Volumes/CLOUD_SYNC/Demo Feature is unreachable." ||
    fail "the offline cloud was not reported"
((errors_seen >= 2)) || fail "expected the error boxes of F2 (offload running) and F8 (trashed)"

# ---- every card so far ended well; X clears them ------------------------------------------
# Each key's job but the LTO check ended with "✅ " (wait_job fails on "❌ "): eight cards, the
# conversions two.
((jobs_ok == 8)) || fail "$jobs_ok jobs ended with ✅, expected 8"
key x
# The jobs column (right of the page, above the status bar) turns empty: all black.
eval "$(xdotool getwindowgeometry --shell "$win")"
cleared=0
for _ in $(seq 50); do
    shot jobs-cleared
    light=$(convert "$shots/jobs-cleared.png" -crop "640x540+$((X + 600))+$((Y + 20))" -format '%[fx:maxima]' info:)
    "$py" -c "import sys; sys.exit(0 if float('$light') < 0.05 else 1)" && { cleared=1; break; }
    sleep 0.2
done
((cleared)) || fail "cards left after X"

# ---- D, R, S: the three watches and their notifications ----------------------------------
key d
wait_log "Watching Baselight/Dalylight render queue..."
sim render start --app resolve >/dev/null
key r
wait_log "Rendering in progress... Demo Feature DAY 01"
key s
wait_log "Waiting for bin : B001"
sleep 0.5
shot 1-watch-page
# Off again: the running passes go on to their end, and no timer tick starts another one.
key d r s
quiet=0
while ((quiet < 40)); do # the no-network notice, one per change, comes within the probe's 3 s
    w=$(visible '^Info$')
    if [[ -n $w ]]; then confirm "$w"; quiet=0; fi
    sleep 0.1
    quiet=$((quiet + 1))
done
# The applications end their renders, Silverstack its offload and its render.
sim render finish --app daylight >/dev/null
sim render finish --app resolve >/dev/null
# Silverstack's own steps come from the demo scenario, played one at a time: the bin's offload
# ends, then, once the watch waits for it, the render job.
live() { # which steps: bin or render
    "$py" - "$src/tests/fixtures/silverstack_demo.json" "$tmp/live-$1.json" "$1" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for inst in s["instances"]:
    for p in inst["projects"]:
        steps = [st for st in p.get("live", []) if ("bin" in st) == (sys.argv[3] == "bin")
                 and st["state"] == "finishedSuccessfully"]
        p["live"] = [dict(st, at=0) for st in steps]
json.dump(s, open(sys.argv[2], "w"))
PY
    DEMO_VOLUME="$volume" "$py" "$src/tests/fixtures/silverstack_fixture.py" live --home "$home" \
        --scenario "$tmp/live-$1.json" >/dev/null
}
live bin
wait_log "Waiting for render : Dailies DAY 01"
live render
wait_job "Watching Daylight"
wait_job "Watching DaVinci Resolve"
wait_job "Watching Silverstack"
notified "[OK] DAY 01 dailies ProRes"
notified "[OK] Render complete in DaVinci Resolve Demo Feature DAY 01"
notified "[OK] Silverstack is done offloading: B001"
notified "[OK] Silverstack is done rendering: Dailies DAY 01"
((jobs_ok == 11)) || fail "$jobs_ok jobs ended with ✅, expected 11"
key x

# ---- an open job card, the settings window ---------------------------------------------------
key F8
wait_job "Syncing project volume to shuttles and clouds..." # the second run has nothing to trash
# The log already holds the first run's title: the second run's end is its "Error" box, which
# names the cloud that was not reached.
for _ in $(seq 150); do
    w=$(visible '^Error$')
    [[ -n $w ]] && break
    sleep 0.2
done
[[ -n $w ]] || fail "the second end-of-day run did not name the unreachable cloud"
confirm "$w"
click 634 157 # "Show details..." of the only card
sleep 0.7
shot 6-job-card-details
click 75 546 # Settings, at the foot of the navigation column
settings=$(wait_window '^Talvoren Settings$')
sleep 0.7
import -window "$settings" "$shots/7-settings-window.png" || fail "no picture of the settings window"
focus "$settings"
xdotool key Escape

kill "$app"
wait "$app" 2>/dev/null || true
app=""
echo "demo_window: every key worked; pictures in $shots ($((SECONDS - started)) s)"
