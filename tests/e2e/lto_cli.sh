#!/usr/bin/env bash
# talvoren-cli lto check on a generated project: exit status 0 when every clip is on tape
# with its checksum, 1 when one is missing, differs or nothing was compared; the PDF written
# next to the CSV, handed to the system opener and named on the last line.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
cat > "$home/scenario.json" <<'JSON'
{"instances": [{"name": "Silverstack", "projects": [
  {"id": "E1", "name": "Feature", "volumes": [{"label": "RAID", "mount": "{home}/Volumes/RAID"}],
   "tree": [{"folder": "Day 1", "children": [{"folder": "Cam A", "children": [
     {"bin": "A001", "offload": "finishedSuccessfully", "clips": [
       {"name": "A001C001", "files": [{"volume": "RAID", "path": "/A001/A001C001.mov"}], "hash": {"ZXXHASH64": "00112233"}},
       {"name": "A001C002", "files": [{"volume": "RAID", "path": "/A001/A001C002.mov"}], "hash": {"ZXXHASH64": "44556677"}}]}]}]}]}]}]}
JSON
$py "$TLV_SOURCE_DIR/tests/fixtures/silverstack_fixture.py" build --home "$home" --scenario "$home/scenario.json" >/dev/null
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened.txt"\n' "$home" > "$home/opener.sh"
chmod +x "$home/opener.sh"
export TLV_OPEN_COMMAND="$home/opener.sh"
p=(--instance Silverstack --project Feature --folder "Day 1/Cam A")

mkdir -p "$home/lto"
printf 'Name,checksum\n/T1/A001C001.MOV,33221100\n/T1/A001C002.mov,ffffffff\n' > "$home/lto/Tape 1.csv"
rc=0; "$TLV_CLI" lto check "${p[@]}" --csv "$home/lto/Tape 1.csv" --method xxh > "$home/out.txt" 2>&1 || rc=$?
[[ $rc == 1 ]] || { cat "$home/out.txt"; echo "a mismatch must exit 1, got $rc"; exit 1; }
grep -q "Mismatch for file A001C002.mov: 77665544 (silverstack) -- ffffffff (csv)" "$home/out.txt"
grep -q "Verification failed: 1 of 2 hash values differ between Silverstack and the LTO report." "$home/out.txt"
grep "Report: " "$home/out.txt" | tail -1 | grep -q "Report: $home/lto/Tape 1.csv-temp_verif.pdf$"
[[ -f "$home/lto/Tape 1.csv-temp_verif.pdf" && ! -e "$home/lto/Tape 1.csv-temp.csv" ]]
grep -qx "$home/lto/Tape 1.csv-temp_verif.pdf" "$home/opened.txt"
pdftotext "$home/lto/Tape 1.csv-temp_verif.pdf" - | grep -q "1 incorrect hash values"

# Every checksum matches: exit 0. A row that only continues a clip's name is not that clip.
printf 'Name,xxHash64\n/T1/A001C001.mov,00112233\n/T1/A001C002.mov,44556677\n' > "$home/lto/Tape 3.csv"
"$TLV_CLI" lto check "${p[@]}" --csv "$home/lto/Tape 3.csv" > "$home/out.txt" 2>&1 || {
    cat "$home/out.txt"; echo "a clean tape must exit 0"; exit 1; }

printf 'Name;xxHash64\nA001C001.mov;00112233\nA001C002.mov.part;44556677\n' > "$home/lto/Tape 2.CSV"
rc=0; "$TLV_CLI" lto check "${p[@]}" --csv "$home/lto/Tape 2.CSV" > "$home/out.txt" 2>&1 || rc=$?
[[ $rc == 1 ]] || { cat "$home/out.txt"; echo "a missing file must exit 1, got $rc"; exit 1; }
grep -q "A001C002.mov not found in LTO CSV." "$home/out.txt"
[[ -f "$home/lto/Tape 2_verif.pdf" ]]

rc=0; "$TLV_CLI" lto check "${p[@]}" --csv "$home/lto/none.csv" > /dev/null 2>&1 || rc=$?
[[ $rc == 1 ]] || { echo "a missing csv must exit 1, got $rc"; exit 1; }
rc=0; "$TLV_CLI" lto check --instance Silverstack --project Feature --folder "Nope" \
    --csv "$home/lto/Tape 2.CSV" > /dev/null 2>&1 || rc=$?
[[ $rc == 1 ]] || { echo "an unknown folder must exit 1, got $rc"; exit 1; }
rc=0; "$TLV_CLI" lto check "${p[@]}" --csv "$home/lto/Tape 2.CSV" --method crc > /dev/null 2>&1 || rc=$?
[[ $rc == 2 ]] || { echo "an unknown method is a usage error, got $rc"; exit 1; }
echo "lto cli ok"
