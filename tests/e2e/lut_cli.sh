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

# A size that is not the file's is refused; so is a file larger than any cube, unread.
cube "$tmp/nine.cube" 9
stamped_sum="$(md5sum < "$tmp/$name")"
set +e
"$TLV_CLI" lut stamp "$tmp/nine.cube" "${stamp_args[@]}" > "$tmp/nine.out" 2>&1; rc=$?
set -e
[[ $rc == 1 ]] || fail "size mismatch: exit $rc"
grep -q 'The LUT size "33" does not match .*nine.cube, which holds a 9-point lattice' "$tmp/nine.out" \
    || fail "size mismatch message: $(cat "$tmp/nine.out")"
[[ -f $tmp/nine.cube && $(md5sum < "$tmp/$name") == "$stamped_sum" ]] || fail "size mismatch wrote"
truncate -s 300M "$tmp/huge.cube"
set +e
"$TLV_CLI" lut read "$tmp/huge.cube" > "$tmp/huge.out" 2>&1; rc=$?
set -e
[[ $rc == 1 ]] && grep -q "is too large for a LUT file (300 MB" "$tmp/huge.out" || fail "huge: $(cat "$tmp/huge.out")"
rm "$tmp/huge.cube" "$tmp/nine.cube"

# Two different looks stamped to one name: the first goes to the Trash, never lost.
cube "$tmp/first.cube" 33
sed -i 's/^TITLE "Test"/TITLE "First"/' "$tmp/first.cube" # another look, same name
cp "$tmp/$name" "$tmp/stamped_before.cube"
XDG_DATA_HOME="$tmp/xdg" "$TLV_CLI" lut stamp "$tmp/first.cube" "${stamp_args[@]}" > "$tmp/replace.out" 2>&1 \
    || fail "replace stamp: $(cat "$tmp/replace.out")"
grep -q "Replaced $tmp/$name: moved to the Trash." "$tmp/replace.out" || fail "replace message"
cmp -s "$tmp/xdg/Trash/files/$name" "$tmp/stamped_before.cube" || fail "replaced file not in the Trash"
rm "$tmp/stamped_before.cube"

# A full disk: the stamp fails and the only copy stays whole, with no temporary file left.
if [[ $(id -u) == 0 ]] && command -v unshare > /dev/null; then
    unshare -m bash -c '
        set -e
        disk="$1"; cli="$2"; src="$3"; shift 3
        mkdir -p "$disk"
        mount -t tmpfs -o size=1400k none "$disk"
        cp "$src" "$disk/"
        base="$(basename "$src")"
        before="$(md5sum < "$disk/$base")"
        set +e
        "$cli" lut stamp "$disk/$base" "$@" > "$disk/../full.out" 2>&1; rc=$?
        set -e
        [[ $rc == 1 ]] || { echo "full disk: exit $rc"; exit 1; }
        [[ "$(md5sum < "$disk/$base")" == "$before" ]] || { echo "full disk: source changed"; exit 1; }
        [[ "$(ls -A "$disk")" == "$base" ]] || { echo "full disk: left $(ls -A "$disk")"; exit 1; }
        grep -q "Cannot write .*: No space left on device. Nothing was written" "$disk/../full.out" \
            || { echo "full disk: $(cat "$disk/../full.out")"; exit 1; }
    ' sh "$tmp/disk" "$TLV_CLI" "$tmp/$name" "${stamp_args[@]}" || fail "full disk"
fi

# A source in a read-only folder: the new name cannot be created, the source stays; an
# already stamped file cannot be rewritten in place either (the temporary file has no
# place), and it stays as it was. Root ignores permissions, so as root the CLI runs as
# nobody.
ro="$tmp/ro"
mkdir "$ro"
cube "$ro/orig.cube" 33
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
cp "$ro/$name" "$tmp/ro_before.cube"
set +e
"${as_user[@]}" "$TLV_CLI" lut stamp "$ro/$name" "${stamp_args[@]}" > /dev/null 2>"$tmp/ro.err"
rc=$?
set -e
[[ $rc == 1 ]] || fail "in-place rewrite in a read-only folder: exit $rc"
grep -q "Cannot write" "$tmp/ro.err" || fail "in-place message: $(cat "$tmp/ro.err")"
cmp -s "$ro/$name" "$tmp/ro_before.cube" || fail "in-place rewrite changed the file"
echo "lut cli: ok"
