#!/usr/bin/env bash
# talvoren-cli --help: every command and sub-command answers with its usage and an example,
# and a usage error points at the --help of what was being run.
set -euo pipefail
: "${TLV_CLI:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }

declare -A subs=(
    [status]=""
    [notify]=""
    [eod]="sync"
    [lto]="check"
    [lut]="read stamp"
    [stills]="plan pdf"
    [ffmpeg]="convert concat"
    [daylight]="jobs scenes sync watch"
    [resolve]="projects sync watch"
    [silverstack]="instances projects tree folders library bin-items bin-pks offload-state jobs
                   cues hash best-path volumes volume watch"
)

# Every command of the overview is in the table, so a new one cannot come without its help.
listed=$("$TLV_CLI" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF {print $1}' | sort -u)
for c in $listed; do [[ -v subs[$c] ]] || fail "command '$c' is missing from this test"; done

# answers CMD... : exit 0, a usage line naming the words, an example line for the command.
answers() {
    local out rc=0
    out=$("$TLV_CLI" "$@" --help 2>&1) || rc=$?
    [[ $rc == 0 ]] || fail "'$*' --help: exit $rc: $out"
    grep -q "^Usage: talvoren-cli $1\b.*\b${2:-}" <<<"$out" || fail "'$*' --help: no usage line: $out"
    grep -A1 '^Example:$' <<<"$out" | grep -q "^  talvoren-cli $1\b" \
        || fail "'$*' --help: no example: $out"
}
for c in "${!subs[@]}"; do
    answers "$c"
    for s in ${subs[$c]}; do answers "$c" "$s"; done
done
# "-h" as the first word after a command or a sub-command.
"$TLV_CLI" stills -h | grep -q '^Example:$' || fail "stills -h"
"$TLV_CLI" lut stamp -h | grep -q '^Usage: talvoren-cli lut stamp' || fail "lut stamp -h"

# A usage error names the --help of the command line being run; exit status 2.
while IFS='|' read -r args want; do
    rc=0
    err=$(eval "\"\$TLV_CLI\" $args" 2>&1 >/dev/null) || rc=$?
    [[ $rc == 2 ]] || fail "'$args': exit $rc, expected 2"
    grep -qF "(see talvoren-cli ${want:+$want }--help)" <<<"$err" || fail "'$args': $err"
done <<'CASES'
nonsense|
stills|stills
stills nonsense --help|stills
stills pdf --folder /nowhere|stills pdf
eod sync --shuttle /nowhere|eod sync
lut stamp a.cube --size 33|lut stamp
ffmpeg convert a.mov --codec nonsense --scale x --in-fps x --out-fps x|ffmpeg convert
daylight scenes|daylight scenes
resolve nonsense|resolve
silverstack hash --clip 4|silverstack hash
notify hello|notify
status extra|status
lto check --instance S|lto check
CASES

# The exit statuses of the overview, and the accepted values of every option that takes a name.
top=$("$TLV_CLI" --help)
for want in "0 when the work was done" "2 on a usage error" "130 when cancelled" "second" \
    "Ctrl-C"; do
    grep -qF "$want" <<<"$top" || fail "--help does not say '$want'"
done
while IFS='|' read -r args want; do
    out=$(eval "\"\$TLV_CLI\" $args --help")
    for w in $want; do grep -qF -- "$w" <<<"$out" || fail "'$args --help' does not list '$w'"; done
done <<'LISTS'
lut stamp|LogC4-AWG4 2_4Gamma-Rec709 ACES
stills pdf|6x6 1x1 dynamic|fixed scene|alpha dark|light
silverstack hash|md5 sha1 xxh64 xxh128
lto check|xxh md5 sha1 auto
LISTS
echo "cli help: every command and sub-command answers --help; usage errors point at it"
