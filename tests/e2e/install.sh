#!/usr/bin/env bash
# cmake --install into a temporary prefix: the programs, the resources, the desktop entry and
# the icon land where they belong; the installed talvoren-cli works from the search path and
# through a link; the installed application finds its resources without TLV_RESOURCE_DIR.
set -euo pipefail
: "${TLV_BUILD_DIR:?}" "${TLV_SOURCE_DIR:?}"
tmp="$(mktemp -d)"
app=""
trap '[[ -n $app ]] && kill "$app" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix="$tmp/prefix with blank"

cmake --install "$TLV_BUILD_DIR" --prefix "$prefix" > "$tmp/install.log" || fail "install: $(cat "$tmp/install.log")"
for f in bin/talvoren bin/talvoren-cli bin/talvoren-cli-full; do
    [[ -x $prefix/$f ]] || fail "$f not installed"
done
for f in "$TLV_SOURCE_DIR"/resources/icons/*; do
    cmp -s "$f" "$prefix/share/talvoren/icons/${f##*/}" || fail "resource ${f##*/} not installed"
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/talvoren.svg ]] || fail "application icon"
# The user guide with every picture it shows, for Documentation without a network.
cmp -s "$TLV_SOURCE_DIR/docs/guide.md" "$prefix/share/doc/talvoren/guide.md" || fail "user guide not installed"
for picture in $(grep -o '](images/[^)]*)' "$TLV_SOURCE_DIR/docs/guide.md" | sed 's/^](//; s/)$//'); do
    [[ -s $prefix/share/doc/talvoren/$picture ]] || fail "the guide's picture $picture not installed"
done
entry="$prefix/share/applications/talvoren.desktop"
[[ -f $entry ]] || fail "desktop entry"
grep -qx "Exec=$prefix/bin/talvoren" "$entry" || fail "desktop entry Exec: $(grep Exec "$entry")"
grep -qx "Icon=talvoren" "$entry" && grep -qx "Type=Application" "$entry" || fail "desktop entry keys"

# The command line: from the search path, through a link elsewhere, through a link on the
# search path. The launcher answers eod itself and hands the rest to the full program.
cat > "$tmp/look.cube" <<'CUBE'
TITLE "Look"
LUT_3D_SIZE 2
0 0 0
1 0 0
0 1 0
1 1 0
0 0 1
1 0 1
0 1 1
1 1 1
CUBE
mkdir "$tmp/links" "$tmp/elsewhere"
ln -s "$prefix/bin/talvoren-cli" "$tmp/elsewhere/tlv"
ln -s "$prefix/bin/talvoren-cli" "$tmp/links/talvoren-cli"
cd "$tmp"
for how in path link path-link; do
    case $how in
        path) run=(env PATH="$prefix/bin:/usr/bin:/bin" talvoren-cli) ;;
        link) run=(env PATH=/usr/bin:/bin "$tmp/elsewhere/tlv") ;;
        path-link) run=(env PATH="$tmp/links:/usr/bin:/bin" talvoren-cli) ;;
    esac
    out=$("${run[@]}" --help) || fail "$how: --help"
    grep -q "^  lut read FILE" <<<"$out" || fail "$how: --help lists no commands"
    "${run[@]}" eod sync --help | grep -q '^Example:$' || fail "$how: eod sync --help"
    size=$("${run[@]}" lut read "$tmp/look.cube" | python3 -c 'import json,sys; print(json.load(sys.stdin)["LUTSize"])') \
        || fail "$how: lut read"
    [[ $size == 2 ]] || fail "$how: lut read gave LUTSize $size"
done

# The application, started from another folder without TLV_RESOURCE_DIR, opens its icons
# from the prefix.
home="$tmp/home"
mkdir -p "$home"
log="$home/Library/Application Support/Talvoren/debug/tlv_log.txt"
cd "$tmp/elsewhere"
env -u TLV_RESOURCE_DIR HOME="$home" QT_QPA_PLATFORM=offscreen \
    strace -f -qq -e trace=openat -o "$tmp/trace" "$prefix/bin/talvoren" & pid=$!
for _ in $(seq 1 150); do
    [[ -f $log ]] && grep -q "TLV LOG for session opened on" "$log" && break
    sleep 0.2
done
sleep 2
# strace's one child is the application.
app=$(pgrep -P "$pid") || fail "the installed application ended early"
kill "$app"; wait "$pid" 2>/dev/null || true
app=""
grep -E "openat\(.*\"$prefix/share/talvoren/icons/morvane.png\".* = [0-9]+$" "$tmp/trace" > /dev/null \
    || fail "the application did not open its installed logo: $(grep -m5 'icons/' "$tmp/trace")"
grep -E "openat\(.*\"$prefix/share/talvoren/icons/bxs-[a-z-]+.svg\".* = [0-9]+$" "$tmp/trace" > /dev/null \
    || fail "the application did not open its installed icons"
echo "install: programs, resources, user guide, desktop entry and icon in the prefix; the CLI through PATH and links; the application finds its resources"
