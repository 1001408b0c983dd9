#!/usr/bin/env bash
# talvoren-cli eod sync: options as documented, repeatable destinations and exclusions,
# exit 0 when a destination existed and ended complete, 1 when none did or one is incomplete,
# 2 on a usage error.
set -euo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened.txt"\n' "$home" > "$home/opener.sh"
chmod +x "$home/opener.sh"
export TLV_OPEN_COMMAND="$home/opener.sh"
fail() { echo "eod_cli: $*"; exit 1; }

vol="$home/vol"
mkdir -p "$vol/Day01/OCF_A001" "$vol/Day01/Proxies" "$home/cloud" "$home/shuttle"
echo clip > "$vol/Day01/OCF_A001/A001.mov"
echo proxy > "$vol/Day01/Proxies/A001.mov"
echo report > "$vol/Day01/report.txt"
echo stale > "$home/shuttle/stale.txt"

set +e
"$TLV_CLI" eod sync --volume "$vol" --cloud "$home/offline" --cloud "$home/cloud" \
    --shuttle "$home/shuttle" --cloud-exclude ocf --cloud-exclude PROXIES \
    --shuttle-exclude proxies > "$home/out.txt" 2> "$home/err.txt"
rc=$?
set -e
[[ $rc == 0 ]] || { cat "$home/out.txt" "$home/err.txt"; fail "exit $rc"; }
[[ -f $home/cloud/Day01/report.txt && ! -e $home/cloud/Day01/OCF_A001 && ! -e $home/cloud/Day01/Proxies ]] ||
    fail "cloud exclusions not applied"
[[ -f $home/shuttle/Day01/OCF_A001/A001.mov && ! -e $home/shuttle/Day01/Proxies ]] ||
    fail "shuttle exclusions not applied"
[[ ! -e $home/shuttle/stale.txt && -f $home/.local/share/Trash/files/stale.txt ]] || fail "stale file not trashed"
grep -qx "Cloud $home/offline is unreachable." <(sed 's/\x1b\[[0-9;]*m//g; s/^\[INFO\] //' "$home/err.txt") ||
    fail "offline cloud not reported"
grep -qx "$home/Library/Application Support/Talvoren/trashed.txt" "$home/opened.txt" || fail "record not opened"

# Standard output is gathered into few writes; merged with standard error, the lines must
# still come in the order they were made.
mkdir -p "$home/shuttle2"
"$TLV_CLI" eod sync --volume "$vol" --shuttle "$home/shuttle2" > "$home/merged.txt" 2>&1 ||
    fail "second shuttle: exit $?"
sed 's/\x1b\[[0-9;]*m//g' "$home/merged.txt" > "$home/plain.txt"
[[ $(sed -n 1p "$home/plain.txt") == "Backing up to shuttle '$home/shuttle2'..." &&
    $(sed -n 2p "$home/plain.txt") == "[status] Backing up to shuttle '$home/shuttle2'..." &&
    $(tail -n 1 "$home/plain.txt") == "[status] 1 of 1 destinations complete." ]] ||
    { cat "$home/plain.txt"; fail "merged output out of order"; }
grep -qx "\[ OK \] Shuttle $home/shuttle2 backup completed." "$home/plain.txt" || fail "no completion line"
grep -qx "\[ OK \] Shuttle $home/shuttle2: copied 3 files (18 B), up to date 0, trashed 0, verified 3 files (xxh128), failed 0." \
    "$home/plain.txt" || { cat "$home/plain.txt"; fail "no summary line"; }
[[ $(grep -c "^$home/shuttle2/" "$home/plain.txt") == 3 ]] || fail "file lines missing"
# A re-sync copies nothing, so it prints no file.
"$TLV_CLI" eod sync --volume "$vol" --shuttle "$home/shuttle2" --md5 > "$home/again.txt" 2>/dev/null ||
    fail "re-sync: exit $?"
! grep -q "^$home/shuttle2/" "$home/again.txt" || fail "a re-sync listed files it did not copy"

# The histories pass the ASC MHL reference checks (when the checker is beside the checkout):
# after the first sync and its re-sync, after one that added a file, after one that trashed one.
mhl="$(dirname "$0")/../../../shared/mhl/mhl_check.sh"
mhl_check() {
    [[ -x $mhl ]] || return 0
    local rc=0
    "$mhl" "$home/shuttle2/Day01" > "$home/mhl.txt" 2>&1 || rc=$?
    [[ $rc == 0 || $rc == 2 ]] || { cat "$home/mhl.txt"; fail "ASC MHL checks failed $1"; }
}
mhl_check "after the first sync"
echo added > "$vol/Day01/OCF_A001/A002.mov"
"$TLV_CLI" eod sync --volume "$vol" --shuttle "$home/shuttle2" > /dev/null 2>&1 || fail "adding sync: exit $?"
[[ -f $home/shuttle2/Day01/OCF_A001/A002.mov ]] || fail "added file not copied"
mhl_check "after a sync that added a file"
rm "$vol/Day01/report.txt"
"$TLV_CLI" eod sync --volume "$vol" --shuttle "$home/shuttle2" > /dev/null 2>&1 || fail "trashing sync: exit $?"
[[ ! -e $home/shuttle2/Day01/report.txt ]] || fail "stale file not trashed"
mhl_check "after a sync that trashed a file"

# A volume folder that can be entered but not listed, and a shuttle folder that cannot be
# opened at all (mode 000): both reported, the shuttle's copies stay, and the exit status
# says the sync is incomplete. Root lists anything, so this runs as another user.
if [[ $(id -u) == 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    user_home="$home/nobody"
    vol2="$user_home/vol"
    mkdir -p "$vol2/Day01" "$vol2/Day02" "$vol2/Day03" "$user_home/shuttle"
    echo a > "$vol2/Day01/A001.mov"
    echo b > "$vol2/Day02/B001.mov"
    echo c > "$vol2/Day03/C001.mov"
    "$TLV_CLI" eod sync --volume "$vol2" --shuttle "$user_home/shuttle" > /dev/null 2>&1 ||
        fail "first sync of the unreadable case"
    echo new > "$vol2/Day01/A002.mov"
    chmod 755 "$home"
    chown -R 65534:65534 "$user_home"
    chown -R root:root "$vol2"
    chmod 711 "$vol2/Day02"
    echo c2 > "$vol2/Day03/C002.mov"
    chmod 000 "$user_home/shuttle/Day03"
    set +e
    HOME="$user_home" XDG_DATA_HOME="$user_home/.local/share" "${as_user[@]}" \
        "$TLV_CLI" eod sync --volume "$vol2" --shuttle "$user_home/shuttle" > "$home/nobody.txt" 2>&1
    rc=$?
    set -e
    [[ $rc == 1 ]] || { cat "$home/nobody.txt"; fail "unreadable volume folder: exit $rc, expected 1"; }
    [[ -f $user_home/shuttle/Day02/B001.mov ]] || fail "the copy of an unreadable folder was trashed"
    [[ -f $user_home/shuttle/Day01/A002.mov ]] || fail "the readable folder was not mirrored"
    grep -q "Cannot read volume folder $vol2/Day02: Permission denied" "$home/nobody.txt" ||
        { cat "$home/nobody.txt"; fail "unreadable folder not reported"; }
    grep -q "Cannot open destination $user_home/shuttle/Day03$" <(sed 's/\x1b\[[0-9;]*m//g; s/^\[ KO \] //' "$home/nobody.txt") ||
        { cat "$home/nobody.txt"; fail "unopenable shuttle folder not reported"; }
    chmod 755 "$user_home/shuttle/Day03"
    [[ -f $user_home/shuttle/Day03/C001.mov && ! -e $user_home/shuttle/Day03/C002.mov ]] ||
        fail "the unopenable shuttle folder was changed"
    [[ ! -e $user_home/.local/share/Trash/files ]] || fail "something went to the Trash: $(ls "$user_home/.local/share/Trash/files")"
    ! grep -q "backup completed" "$home/nobody.txt" || fail "an incomplete backup reported as completed"
fi

set +e
"$TLV_CLI" eod sync --volume "$vol" --shuttle "$home/nowhere" > /dev/null 2>&1; rc_none=$?
"$TLV_CLI" eod sync --shuttle "$home/shuttle" > /dev/null 2>&1; rc_usage=$?
"$TLV_CLI" eod copy --volume "$vol" > /dev/null 2>&1; rc_sub=$?
set -e
[[ $rc_none == 1 ]] || fail "no destination: exit $rc_none, expected 1"
[[ $rc_usage == 2 && $rc_sub == 2 ]] || fail "usage errors: exit $rc_usage and $rc_sub, expected 2"
echo "eod_cli: ok"
