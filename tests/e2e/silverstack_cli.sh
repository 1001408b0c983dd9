#!/usr/bin/env bash
# talvoren-cli silverstack on a generated project: JSON shapes and hand-computed values,
# failure texts as JSON strings, bad databases, and the start-up exit without any instance.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
fixture="$TLV_SOURCE_DIR/tests/fixtures/silverstack_fixture.py"
$py "$fixture" build --home "$home" --scenario "$TLV_SOURCE_DIR/tests/fixtures/silverstack_basic.json" >/dev/null
ss() { "$TLV_CLI" silverstack "$@"; }
p=(--instance Silverstack --project "Day Shoot" --volume /Volumes/SHUTTLE_02)

ss library "${p[@]}" > "$home/library.json"
ss tree "${p[@]}" > "$home/tree.json"
ss projects --instance "$(ss instances | $py -c 'import json,sys; print(json.load(sys.stdin).index("Silverstack"))')" > "$home/projects.json"
ss best-path --clip 1 "${p[@]}" > "$home/best.json"
$py - "$home" <<'PY'
import json, sys, os
home = sys.argv[1]
lib = json.load(open(os.path.join(home, "library.json")))
keys = ["PK", "ENT", "name", "clipidentifier", "tape", "shootingdate", "asa", "roll", "tilt", "exposure",
        "focallength", "focusdistance", "fps", "nativeiso", "ndfilter", "sensorfps", "shutter", "shutterspeed",
        "shutterangle", "whitepointccshift", "daynight", "episode", "season", "indooroutdoor", "scene", "shot",
        "take", "gpsposition", "camera", "cameraorientation", "fstop", "filter", "lens", "tstop", "additional",
        "flag", "comment", "unit", "day", "is_sidecar", "hash_info"]
assert all(list(r) == keys for r in lib), "41 keys in order"
c1, c2 = lib[0], lib[1]
assert (c1["shootingdate"], c2["shootingdate"], lib[2]["shootingdate"]) == ("2001-01-01", "2000-12-31", None)
assert (c1["shutterspeed"], c1["shutterangle"], c2["shutterspeed"]) == ("1/50s", 180.0, "1/47s")
assert c1["additional"] == "AQL6", c1["additional"]  # bytes 01 02 fa as base64
assert [r["is_sidecar"] for r in lib if r["name"] in ("S001", "S002")] == [True, False]
tree = json.load(open(os.path.join(home, "tree.json")))
bins = [n for n in tree[0]["subFolders"] if n["type"] == "bin"]
assert bins and all(n["subFolders"] is None for n in bins)
projects = {e["name"]: e for e in json.load(open(os.path.join(home, "projects.json")))}
assert list(projects["Day Shoot"]) == ["id", "name", "instance", "creationDate"]
assert projects["Day Shoot"]["creationDate"] == "2024-03-01T10:00:00Z"
assert json.load(open(os.path.join(home, "best.json"))).endswith("/Volumes/SHUTTLE_02/A001/A001C001.mov")
PY

# A failure is never data: nothing on standard output, the reason on standard error, exit 1.
out=$(ss jobs --instance Silverstack --project "Split Name" 2>"$home/err.txt") && { echo "expected failure"; exit 1; }
[[ -z $out ]] && grep -q "Error: Could not connect to Project Database." "$home/err.txt" || { echo "got: $out"; exit 1; }
out=$(ss hash --clip 1 --method md5 "${p[@]}" 2>"$home/err.txt") && { echo "expected failure"; exit 1; }
[[ -z $out ]] && grep -q "No checksum found for 'md5' method" "$home/err.txt" || { echo "got: $out"; exit 1; }
# Every xxHash name the help gives reads the clip's XXH64 (or says it has none of that kind).
while IFS='|' read -r method want rc; do
    got=0; out=$(ss hash --clip 1 --method "$method" "${p[@]}" 2>"$home/err.txt") || got=$?
    [[ $got == "$rc" && $out == "$want" ]] || { echo "$method: exit $got, got: $out $(cat "$home/err.txt")"; exit 1; }
done <<'METHODS'
xxh|"ab12cd34"|0
XXH64|"ab12cd34"|0
xxhash64|"ab12cd34"|0
xxh128||1
xxh3||1
METHODS
grep -q "No checksum found for 'xxh3' method" "$home/err.txt"
# R3D console lines go to standard error, never into the JSON.
ss bin-items --bin 4 "${p[@]}" 2>"$home/err.txt" | $py -c 'import json,sys; assert len(json.load(sys.stdin)) == 2'
grep -q "^Skipping R3D mirror: .*A002_C003_0420XY_002.R3D$" "$home/err.txt"

# A database that is not SQLite: a clear message and exit status 1.
bad="$(mktemp -d)"
trap 'rm -rf "$home" "$bad"' EXIT
echo '{"instances": [{"name": "Silverstack", "projects": [{"id": "1", "name": "P", "database": "not-sqlite"}]}]}' > "$bad/s.json"
$py "$fixture" build --home "$bad" --scenario "$bad/s.json" >/dev/null
HOME="$bad" "$TLV_CLI" silverstack tree --instance S --project P >/dev/null 2>"$bad/err.txt" && { echo "expected failure"; exit 1; }
grep -q "file is not a database" "$bad/err.txt"

# The Pomfort folder without any instance ends the application at start-up, before the log.
empty="$(mktemp -d)"
trap 'rm -rf "$home" "$bad" "$empty"' EXIT
mkdir -p "$empty/Library/Application Support/Pomfort/Shared"
set +e
HOME="$empty" QT_QPA_PLATFORM=offscreen timeout -s KILL 20 "$TLV_APP" 2>"$empty/err.txt"
rc=$?
set -e
[[ $rc == 255 ]] || { echo "exit status $rc"; exit 1; }
grep -q "Error: No compatible Silverstack instance has been found installed on your System" "$empty/err.txt"
[[ ! -e "$empty/Library/Application Support/Talvoren/debug/tlv_log.txt" ]]
echo "silverstack cli: ok"
