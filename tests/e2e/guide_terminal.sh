#!/usr/bin/env bash
# The user guide's "Try it from a terminal" block and the README's render walkthrough, run as
# a new user pastes them: on a fresh demo home (its simulator, hook and live player started
# as scripts/run starts them), from a plain shell that only the block's own first line points
# at the demo. Each command's standard output and exit status must be what the guide shows,
# with the demo home written "~" and dates, times and ports left free; the walkthrough's
# notifications must reach the demo's hook log.
set -euo pipefail
src="$TLV_SOURCE_DIR"
build="${TLV_BUILD_DIR:-$(dirname "$(dirname "$TLV_APP")")}"
py=/usr/bin/python3; [[ -x $py ]] || py=python3
tmp="$(mktemp -d)"
home="$tmp/home"
started="$tmp/started"
: >"$started"
watchers=()

cleanup() {
    set +e
    for pid in "${watchers[@]}"; do kill "$pid" 2>/dev/null; done
    while read -r pid; do kill "$pid" 2>/dev/null; done <"$started"
    wait 2>/dev/null
    rm -rf "$tmp"
    return 0
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# ---- a fresh demo, its services on free ports ---------------------------------------------
mkdir -p "$home"
TLV_SIM_PORT=$(free_port) TLV_DEMO_HOOK_PORT=$(free_port) \
    "$src/scripts/demo" "$home" "$build" >"$tmp/demo.out" 2>&1 || { cat "$tmp/demo.out"; fail "scripts/demo"; }
touch "$home/.demo-ready"
TLV_SIM_PORT=$(free_port) TLV_DEMO_HOOK_PORT=$(sed -n 's|.*127.0.0.1:\([0-9]*\)/.*|\1|p' \
    "$home/Library/Application Support/Talvoren/settings/settings.json") TLV_DEMO_STARTED="$started" \
    "$src/scripts/demo" --start "$home" "$build" >"$tmp/start.out" 2>&1 || { cat "$tmp/start.out"; fail "demo services"; }

# The blocks run in a shell that knows nothing of the demo, as a new terminal would, and has
# no display, as one over SSH: what the tools open (the LTO report, the contact sheet,
# trashed.txt) stays closed only through the block's own first line; the system opener here
# records what it is asked to open.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$tmp/opened" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
plain_shell() {
    (cd "$src" && env -i PATH="$tmp/bin:/usr/local/bin:/usr/bin:/bin" HOME="$tmp/elsewhere" LANG=C.UTF-8 \
        TMPDIR="${TMPDIR:-/tmp}" TLV_DEMO_HOME="$home" TLV_BUILD_DIR="$build" \
        ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} bash "$@" </dev/null)
}

echo "demo ready after $SECONDS s"
# ---- the guide's terminal section ---------------------------------------------------------
"$py" - "$src/docs/guide.md" "$tmp/guide" <<'PY'
import json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text.split("\n## Try it from a terminal\n", 1)
if len(section) < 2:
    sys.exit("the guide has no section 'Try it from a terminal'")
block = re.search(r"^```console\n(.*?)^```", section[1], re.S | re.M)
if not block:
    sys.exit("the section 'Try it from a terminal' has no console block")
steps = []  # [command, expected output lines]
for line in block.group(1).splitlines():
    if steps and steps[-1][0].endswith("\\") and not steps[-1][1]:
        steps[-1][0] += "\n" + line
    elif line.startswith("$ "):
        steps.append([line[2:], []])
    elif line.startswith("# ") or not steps:
        continue
    else:
        steps[-1][1].append(line)
with open(sys.argv[2] + ".sh", "w") as f:
    for i, (command, _) in enumerate(steps):
        f.write("%s >%s.out.%d; echo $? >%s.rc.%d\n" % (command, sys.argv[2], i, sys.argv[2], i))
json.dump(steps, open(sys.argv[2] + ".json", "w"))
PY
plain_shell "$tmp/guide.sh" 2>"$tmp/guide.err" || true
"$py" - "$tmp/guide" "$home" <<'PY' || { echo "--- standard error of the block" >&2; tail -30 "$tmp/guide.err" >&2; exit 1; }
import json, os, re, sys
base, home = sys.argv[1:3]
def norm(text):
    text = text.replace(home, "~")
    text = re.sub(r"\d{4}-\d\d-\d\d", "DATE", text)
    text = re.sub(r"\d\d:\d\d:\d\d", "TIME", text)
    return re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", text).rstrip("\n")
bad = 0
steps = json.load(open(base + ".json"))
for i, (command, expected) in enumerate(steps):
    got = open("%s.out.%d" % (base, i), encoding="utf-8", errors="replace").read()
    rc = open("%s.rc.%d" % (base, i)).read().strip()
    # "..." stands for a tool's step-by-step report: only its exit status is the guide's.
    shown = expected != ["..."]
    if rc != "0" or (shown and norm(got) != norm("\n".join(expected))):
        bad += 1
        print("FAIL: the guide's command\n  $ %s\nexited %s and printed\n%s\ninstead of\n%s\n"
              % (command, rc, norm(got), norm("\n".join(expected))), file=sys.stderr)
if len(steps) < 10:
    bad += 1
    print("FAIL: only %d commands in the guide's block" % len(steps), file=sys.stderr)
sys.exit(1 if bad else 0)
PY

[[ ! -s $tmp/opened ]] || fail "the guide's block, in a terminal without a display, opened $(cat "$tmp/opened")"
echo "the guide's block ran by $SECONDS s"
# ---- the README's render walkthrough ------------------------------------------------------
# The window's D and R toggles stand here as watch passes one after the other (the window
# waits 30 s between passes, these 1 s); a Resolve pass that ends false switches its toggle off.
eval "$(TLV_DEMO_HOME="$home" "$src/scripts/demo-env")"
hook=$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["api_hook"])' \
    "$home/Library/Application Support/Talvoren/settings/settings.json")
(while :; do talvoren-cli daylight watch --hook "$hook" >>"$tmp/watch-daylight.log" 2>&1; sleep 1; done) &
watchers+=($!)
(while talvoren-cli resolve watch --hook "$hook" >>"$tmp/watch-resolve.log" 2>&1; do sleep 1; done) &
watchers+=($!)
"$py" - "$src/README.md" "$tmp/walk" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
part = text.split("Watching renders on the demo", 1)
if len(part) < 2:
    sys.exit("the README has no render walkthrough")
block = re.search(r"^```sh\n(.*?)^```", part[1], re.S | re.M).group(1)
script, expected = [], []
for line in block.splitlines():
    wait = re.match(r"#.*wait until the (Daylight|DaVinci Resolve) watch", line)
    if wait:
        script.append("wait_for %s" % ("daylight" if wait.group(1) == "Daylight" else "resolve"))
    elif line.startswith("tail -f") or line.startswith("#"):
        continue  # following the log is the reader's, not the check's
    else:
        script.append(line)
    if "#" in line:
        expected += re.findall(r'"(\[(?:OK|KO)\][^"]*)"', line.split("#", 1)[1])
helpers = """
wait_for() { # the watch's card follows the render
    local log="$WATCH_LOGS/watch-$1.log" what
    [[ $1 == daylight ]] && what="Reel 2 is " || what="Rendering in progress"
    for _ in $(seq 1 300); do grep -q "$what" "$log" 2>/dev/null && return 0; sleep 0.1; done
    echo "the $1 watch never followed the render" >&2; return 1
}
set -e
"""
open(sys.argv[2] + ".sh", "w").write(helpers + "\n".join(script) + "\n")
open(sys.argv[2] + ".expected", "w").write("\n".join(e.rstrip(". ") for e in expected) + "\n")
PY
[[ -s $tmp/walk.expected ]] || fail "the walkthrough names no notification"
# The walkthrough starts with the watches on and following the demo's running render, as the
# window's are by the time a reader has pressed D, R and S and opened a second terminal.
for _ in $(seq 1 300); do
    grep -q "DAY 01 dailies ProRes is " "$tmp/watch-daylight.log" 2>/dev/null && break
    sleep 0.1
done
WATCH_LOGS="$tmp" plain_shell -c "WATCH_LOGS='$tmp'; source '$tmp/walk.sh'" >"$tmp/walk.out" 2>&1 ||
    { cat "$tmp/walk.out" "$tmp"/watch-*.log >&2; fail "the walkthrough's commands"; }
while IFS= read -r message; do
    for _ in $(seq 1 150); do
        grep -qF -- "$message" "$home/notifications.log" && continue 2
        sleep 0.2
    done
    echo "--- notifications.log" >&2; cat "$home/notifications.log" >&2
    fail "the walkthrough's notification \"$message\" never arrived"
done <"$tmp/walk.expected"
echo "guide_terminal: $(wc -l <"$tmp/walk.expected") notifications of the walkthrough arrived; the guide's block answers as shown"
