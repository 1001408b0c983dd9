#!/usr/bin/env bash
# talvoren-cli lut read / stamp: the JSON map, the two path lines, keep, a read-only folder.
set -euo pipefail
: "${TLV_CLI:?}"
tmp="$(mktemp -d)"
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cube() { # cube FILE N: an N-point cube with DOMAIN lines
    python3 - "$1" "$2" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write(f"TITLE \"Test\"\nLUT_3D_SIZE {n}\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n")
    for i in range(n ** 3):
        v = (i % n) / (n - 1)
        f.write(f"{v:.6f} {v:.6f} {v:.6f}\n")
PY
}
stamp_args=(--size 33 --look Day --project MYFILM --author "Ann Grader"
            --colorspace-in LogC4-AWG4 --colorspace-out 2_4Gamma-Rec709 --drt ACES)
name=MYFILM_Day_LogC4-AWG4_2_4Gamma-Rec709_33.cube

# read: absent values are null, LUTSize is an integer.
cube "$tmp/look.cube" 33
"$TLV_CLI" lut read "$tmp/look.cube" > "$tmp/read.json"
python3 - "$tmp/read.json" <<'PY' || fail "lut read JSON"
import json, sys
d = json.load(open(sys.argv[1]))
assert list(d) == ["Look", "ProjectName", "LookCreatedBy", "ColorspaceIn", "ColorspaceOut",
                   "DRT", "LUTSize"], d
assert d["LUTSize"] == 33 and type(d["LUTSize"]) is int, d
assert all(d[k] is None for k in list(d)[:6]), d
PY

# stamp --keep: exactly the new path and the source path on standard output.
out="$("$TLV_CLI" lut stamp "$tmp/look.cube" "${stamp_args[@]}" --keep)"
[[ $out == "$tmp/$name"$'\n'"$tmp/look.cube" ]] || fail "stamp output: $out"
[[ -f $tmp/look.cube && -f $tmp/$name ]] || fail "--keep removed the source"
[[ $(head -1 "$tmp/$name") == "# ---------Renamed with Talvoren---------" ]] || fail "header"

# Read-back of the stamped file gives the header's values.
"$TLV_CLI" lut read "$tmp/$name" > "$tmp/back.json"
python3 - "$tmp/back.json" <<'PY' || fail "read-back"
import json, sys
d = json.load(open(sys.argv[1]))
assert d == {"Look": "Day", "ProjectName": "MYFILM", "LookCreatedBy": "Ann Grader",
             "ColorspaceIn": "LogC4-AWG4", "ColorspaceOut": "2_4Gamma-Rec709", "DRT": "ACES",
             "LUTSize": 33}, d
PY

# Without --keep the source goes.
rm "$tmp/$name"
"$TLV_CLI" lut stamp "$tmp/look.cube" "${stamp_args[@]}" > /dev/null
[[ ! -e $tmp/look.cube && -f $tmp/$name ]] || fail "replace"

# Errors: usage (2), a missing file and a file that is not text (1), never a crash.
set +e
"$TLV_CLI" lut stamp "$tmp/$name" --size 33 > /dev/null 2>&1; [[ $? == 2 ]] || fail "missing option"
"$TLV_CLI" lut stamp "$tmp/$name" "${stamp_args[@]/ACES/NoSuchDRT}" > /dev/null 2>&1
[[ $? == 2 ]] || fail "unknown DRT"
"$TLV_CLI" lut read "$tmp/missing.cube" > /dev/null 2>&1; [[ $? == 1 ]] || fail "missing read"
printf '0 0 0\n\xff\xfe\n' > "$tmp/binary.cube"
"$TLV_CLI" lut read "$tmp/binary.cube" > /dev/null 2>&1; [[ $? == 1 ]] || fail "binary read"
set -e

# A source in a read-only folder: the new name cannot be created, the source stays;
# rewriting an already stamped file in place still works. Root ignores permissions, so
# as root the CLI runs as nobody.
ro="$tmp/ro"
mkdir "$ro"
cube "$ro/orig.cube" 3
cp "$tmp/$name" "$ro/$name"
chmod 666 "$ro/orig.cube" "$ro/$name"
chmod 555 "$ro"
chmod 755 "$tmp"
as_user=()
if [[ $(id -u) == 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
set +e
"${as_user[@]}" "$TLV_CLI" lut stamp "$ro/orig.cube" "${stamp_args[@]/Day/Night}" > /dev/null 2>"$tmp/ro.err"
rc=$?
set -e
[[ $rc == 1 ]] || fail "read-only folder: exit $rc"
grep -q "Cannot write" "$tmp/ro.err" || fail "read-only folder message: $(cat "$tmp/ro.err")"
[[ -f $ro/orig.cube && ! -e $ro/MYFILM_Night_LogC4-AWG4_2_4Gamma-Rec709_33.cube ]] || fail "ro files"
"${as_user[@]}" "$TLV_CLI" lut stamp "$ro/$name" "${stamp_args[@]}" > /dev/null \
    || fail "in-place rewrite in a read-only folder"
[[ $(grep -c "Renamed with Talvoren" "$ro/$name") == 1 ]] || fail "in-place header"
echo "lut cli: ok"
