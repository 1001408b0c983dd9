#!/usr/bin/env bash
# talvoren-cli stills: the plan's JSON shape, the watermark file, per-page names, a damaged
# still, usage errors.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" TLV_OPEN_COMMAND=true
s="$work/scenes"
mkdir -p "$s"
for n in $(seq 1 10); do convert -size 60x40 xc:teal "$s/MYFILM_12_1_$n.jpg"; done
convert -size 40x60 xc:white "$s/MYFILM_7_2_1.JPG"

"$TLV_CLI" stills plan --folder "$s" --project MYFILM --grid 3x3 >"$work/plan.json"
python3 - "$work/plan.json" "$s" <<'PY'
import json, sys
plan = json.load(open(sys.argv[1]))
folder = sys.argv[2]
pages = plan["pages"]
assert [p["suffix"] for p in pages] == ["7", "12 (1/2)", "12 (2/2)"], pages
assert [p["grid"] for p in pages] == ["1x1", "3x3", "1x1"], pages
assert pages[1]["title"] == "MYFILM-12 (1/2)"
assert pages[1]["stills"][:3] == [f"{folder}/MYFILM_12_1_{n}.jpg" for n in (1, 2, 3)]
assert pages[2]["stills"] == [f"{folder}/MYFILM_12_1_10.jpg"]
assert list(pages[0]) == ["suffix", "title", "grid", "stills"]
PY
# Fixed fill keeps the chosen grid on every page.
"$TLV_CLI" stills plan --folder "$s" --project MYFILM --grid 3x3 --fill fixed --sort alpha |
    python3 -c 'import json,sys; p=json.load(sys.stdin)["pages"]; assert [x["suffix"] for x in p]==["Page 1/2","Page 2/2"] and {x["grid"] for x in p}=={"3x3"}, p'

mkdir -p "$HOME/Library/Application Support/Talvoren"
printf 'Studio Nord\n' >"$HOME/Library/Application Support/Talvoren/watermark.txt"
"$TLV_CLI" stills pdf --folder "$s" --project MYFILM --grid 3x3 --scheme light --per-page >/dev/null 2>&1
[[ -f "$s/MYFILM-12 (1-2).pdf" && -f "$s/MYFILM-12 (2-2).pdf" && -f "$s/MYFILM-7.pdf" ]]
pdftotext "$s/MYFILM-7.pdf" - | grep -qx "Studio Nord"
pdftotext "$s/MYFILM-7.pdf" - | grep -q "MYFILM-7"
[[ -z $(find "$s" -name '*_tmp*') ]]

# A still cut short is placed and named; the sheet is made and the exit status stays 0.
d="$work/damaged"
mkdir -p "$d"
convert -size 300x200 plasma:fractal -quality 92 "$work/whole.jpg"
head -c $(($(stat -c %s "$work/whole.jpg") / 2)) "$work/whole.jpg" >"$d/A_1.jpg"
convert -size 60x40 xc:teal "$d/A_2.jpg"
"$TLV_CLI" stills pdf --folder "$d" --project DAY --no-compress >/dev/null 2>"$work/err.txt"
[[ -f "$d/DAY.pdf" ]]
grep -q "$d/A_1.jpg is damaged: drawn as far as it could be read." "$work/err.txt"
# The summary is the last message (the card's status lines aside).
grep -v -e '^$' -e 'VIPS-WARNING' -e '^\[status\]' -e '^\[progress\]' "$work/err.txt" | tail -1 |
    grep -q "1 of 2 stills is damaged and drawn only in part: see above."

set +e
"$TLV_CLI" stills plan --folder "$s" --project MYFILM --grid 7x7 >/dev/null 2>&1
[[ $? -eq 2 ]] || { echo "a bad grid is a usage error"; exit 1; }
"$TLV_CLI" stills pdf --folder "$work/empty" --project MYFILM >/dev/null 2>&1
[[ $? -eq 1 ]] || { echo "no stills must fail"; exit 1; }
exit 0
