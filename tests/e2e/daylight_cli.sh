#!/usr/bin/env bash
# talvoren-cli daylight on the demo's Silverstack project and Daylight job: jobs and scenes as
# JSON, the sync (the exact scenes, shots, metadata and marks, every scene closed), one watch
# run, exit statuses, and the message when the FLAPI module cannot be found.
set -euo pipefail
home="$(mktemp -d)"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
sim() { "$py" "$TLV_SOURCE_DIR/simulators/sim" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
export TLV_SIM_PORT
TLV_SIM_PORT=$(sim start --port 0)
trap 'sim stop; rm -rf "$home"' EXIT
eval "$(sim env)"
export HOME="$home" DEMO_VOLUME="$home/Volumes/DEMO_MASTER"
$py "$TLV_SOURCE_DIR/tests/fixtures/silverstack_fixture.py" build --home "$home" \
    --scenario "$TLV_SOURCE_DIR/tests/fixtures/silverstack_demo.json" >/dev/null
$py - "$TLV_SOURCE_DIR" <<'PY' | sim seed - --speed 0
import json, sys
d = json.load(open(sys.argv[1] + "/simulators/examples/daylight.json"))
d["daylight"]["jobs"] = json.load(open(sys.argv[1] + "/tests/fixtures/daylight_demo.json"))["daylight"]["jobs"]
d["daylight"]["queue"] = d["daylight"]["queue"][:1]
print(json.dumps(d))
PY
dl() { "$TLV_CLI" daylight "$@"; }

[[ $(dl jobs) == '["Demo Feature"]' ]] || fail "jobs: $(dl jobs)"
[[ $(dl scenes --job "Demo Feature") == '["TEMPLATE"]' ]] || fail "scenes"
sync=(sync --instance Silverstack --project "Demo Feature" --volume "$DEMO_VOLUME" --job "Demo Feature" --template TEMPLATE)
dl "${sync[@]}" > "$home/sync.out" 2> "$home/sync.err" || fail "sync exit $?: $(cat "$home/sync.err")"
grep -qx '\[status\] Daylight was synced using Silverstack Library Demo Feature' "$home/sync.err" || fail "last status"
sim dump > "$home/dump.json"
$py - "$home/dump.json" "$DEMO_VOLUME" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
vol = sys.argv[2]
scenes = {s["name"]: s for s in d["daylight"]["jobs"][0]["scenes"]}
assert list(scenes) == ["TEMPLATE", "DAY 01"], list(scenes)
day = scenes["DAY 01"]
assert day["template"] == "TEMPLATE"
assert all(s["state"] == "released" for s in scenes.values()), [(n, s["state"]) for n, s in scenes.items()]
assert all(o["state"] in ("closed", "released") for s in scenes.values() for o in s["opens"])
assert {dl["name"] for s in scenes.values() for dl in s["deltas"]} == {"flapi-talvoren"}
shots = [(s["source"], s["metadata"], s["marks"]) for s in day["shots"]]
expected = [
    (vol + "/DAY 01/A001/A001C001_240301_R1AB.mov",
     {"clip": "A001C001_240301_R1AB", "scene": "12/A", "take": "1", "camera": "A", "date": "2024-03-01",
      "circletake": True, "tape": "A001", "comment": "Circled: best performance"},
     [{"frame": 48, "category": "Marker", "note": "Mark : Slate"}]),
    (vol + "/DAY 01/A001/A001C002_240301_R1AB.mov",
     {"clip": "A001C002_240301_R1AB", "scene": "12/A", "take": "2", "camera": "A", "date": "2024-03-01",
      "circletake": False, "tape": "A001"}, []),
    (vol + "/DAY 01/A002/A002C001_240301_R1AB/A002C001_240301_R1AB.%.7F.arx",
     {"clip": "A002C001_240301_R1AB", "scene": "14/B", "take": "3", "camera": "A", "date": "2024-03-01",
      "circletake": False, "tape": "A002", "comment": "Frame sequence, ARRIRAW"},
     [{"frame": 1, "category": "Marker", "note": "Flicker : pumping"}]),
]
assert shots == expected, json.dumps(shots, indent=1)
PY

# Only a flag set: the metadata and marks again, no media.
dl "${sync[@]}" --metadata-only >/dev/null 2>&1 || fail "metadata-only"
[[ $(sim dump | $py -c 'import json,sys; s=json.load(sys.stdin)["daylight"]["jobs"][0]["scenes"][1]["shots"]; print(len(s), len(s[0]["marks"]))') == "3 2" ]] \
    || fail "metadata-only run"

# One watch run over a finished render: exit 0, nothing sent.
out=$(dl watch --hook "url:http://127.0.0.1:9/none?m=" 2>&1) || fail "watch exit $?"
grep -q 'DAY 01 dailies H.264 was already completed.' <<<"$out" || fail "watch: $out"

# Usage errors and Daylight closed.
set +e
dl sync --job X >/dev/null 2>&1; [[ $? == 2 ]] || fail "missing options give 2"
dl frobnicate >/dev/null 2>&1; [[ $? == 2 ]] || fail "unknown sub-command gives 2"
sim set daylight.running=false
dl watch --hook "url:http://127.0.0.1:9/none?m=" >/dev/null 2>&1; [[ $? == 1 ]] || fail "watch with Daylight closed gives 1"
out=$(dl jobs 2>/dev/null); rc=$?
[[ $rc == 1 && -z $out ]] || fail "jobs with Daylight closed: $rc, standard output '$out'"
dl "${sync[@]}" >/dev/null 2>&1; [[ $? == 1 ]] || fail "sync with Daylight closed gives 1"
set -e

# Without the FLAPI module: the error says so and where it was looked for.
empty="$home/no-flapi"; mkdir -p "$empty"
err=$(env -u PYTHONPATH TLV_FLAPI_PYTHONPATH="$empty" "$TLV_CLI" status 2>&1 >/dev/null)
grep -q "The Daylight FLAPI module 'flapi' was not found. Looked for it in: $empty, " <<<"$err" || fail "no module: $err"
grep -q "Unable to convert" <<<"$err" && fail "pybind11's conversion text leaked: $err"
echo "daylight cli ok"
