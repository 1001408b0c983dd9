#!/usr/bin/env bash
# talvoren-cli hands every command but eod to talvoren-cli-full beside its real file: also
# when started through a link or from the search path on a system without /proc (macOS),
# which a mount namespace with an empty /proc stands in for.
set -euo pipefail
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "cli_launcher: $*"; exit 1; }
mkdir "$tmp/bin"
ln -s "$TLV_CLI" "$tmp/bin/tlv"
expected="$("$TLV_CLI" --version)"
[[ $expected == Talvoren\ * ]] || fail "version: $expected"

if ! unshare -m true 2>/dev/null; then
    echo "cli_launcher: no mount namespaces here; only the plain cases run"
    without_proc=()
elif [[ $(ldd "$TLV_CLI") == *libasan* ]]; then # not grep -q: with pipefail, an early exit fails ldd
    # The sanitizers' runtime cannot run without /proc: the ordinary build covers those cases.
    echo "cli_launcher: sanitizer build; only the plain cases run"
    without_proc=()
else
    # Absolute paths: the search-path case runs with a PATH that holds only the link.
    without_proc=("$(command -v unshare)" -m /bin/sh -c "$(command -v mount) -t tmpfs none /proc && exec \"\$@\"" sh)
fi
for how in link path; do
    set +e
    if [[ $how == link ]]; then
        out="$("${without_proc[@]}" "$tmp/bin/tlv" --version 2>&1)"
    else
        out="$(PATH="$tmp/bin" "${without_proc[@]}" tlv --version 2>&1)"
    fi
    rc=$?
    set -e
    [[ $rc == 0 && $out == "$expected" ]] || fail "started through the $how: exit $rc: $out"
done
echo "cli_launcher: ok"
