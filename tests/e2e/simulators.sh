#!/usr/bin/env bash
# The simulator from a terminal: start on a free port, seed, renders advancing, faults,
# the stand-in modules, `talvoren-cli status` with the simulator up and down, stop.
set -euo pipefail
py=/usr/bin/python3; [[ -x $py ]] || py=python3
sim() { "$py" "$TLV_SOURCE_DIR/simulators/sim" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

export TLV_SIM_PORT
TLV_SIM_PORT=$(sim start --port 0)
trap 'sim stop' EXIT
eval "$(sim env)"
sim seed "$TLV_SOURCE_DIR/simulators/examples/daylight.json" --speed 0

"$py" - <<'PY'
import os, subprocess, sys
# Each stand-in from its own folder, as `sim env` points the application at them.
sys.path[:0] = [os.environ["TLV_FLAPI_PYTHONPATH"], os.environ["DVR_PATH"]]
import flapi, DaVinciResolveScript as dvr
sim = [sys.executable, os.environ["TLV_SOURCE_DIR"] + "/simulators/sim"]
c = flapi.Connection("localhost"); c.connect()
q = c.QueueManager.create_local()
assert q.get_operation_status(2)["TimeRemaining"] == 4500
subprocess.check_call(sim + ["render", "advance", "4510"])
st = q.get_operation_status(2)
assert st["Status"] == "Done", st
assert q.get_operation_status(3)["Status"] == "Active"
subprocess.check_call(sim + ["render", "stop", "--app", "daylight"])
assert q.get_operation_status(3)["Status"] == "Stopped"
# Injected faults: a missing answer, then an error with its text.
subprocess.check_call(sim + ["fail", "missing", "--op", "JobManager.get_jobs"])
assert c.JobManager.get_jobs("localhost") is None
assert c.JobManager.get_jobs("localhost") == ["Demo Feature"]
subprocess.check_call(sim + ["fail", "error", "--app", "flapi", "--message", "Licence expired"])
try:
    c.JobManager.get_jobs("localhost"); raise SystemExit("no error")
except flapi.FlapiError as e:
    assert str(e) == "Licence expired", e
# Editing application: not running gives nothing.
subprocess.check_call(sim + ["seed", os.environ["TLV_SOURCE_DIR"] + "/simulators/examples/resolve.json", "--speed", "0"])
app = dvr.scriptapp("Resolve")
pm = app.GetProjectManager()
assert pm.GetProjectListInCurrentFolder() == ["Demo Feature DAY 01", "Demo Feature DAY 02"]
p = pm.GetCurrentProject()
subprocess.check_call(sim + ["render", "start"])
subprocess.check_call(sim + ["render", "advance", "3"])
assert p.GetRenderJobStatus("job-1")["CompletionPercentage"] == 10
subprocess.check_call(sim + ["render", "cancel", "--app", "resolve"])
assert p.GetRenderJobStatus("job-1")["JobStatus"] == "Cancelled"
# The application leaves its render state a moment after the render ends.
assert p.IsRenderingInProgress() is True
subprocess.check_call(sim + ["render", "advance", "2"])
assert p.IsRenderingInProgress() is False
subprocess.check_call(sim + ["set", "resolve.running=false"])
assert dvr.scriptapp("Resolve") is None
print("stand-in modules ok")
PY

out=$("$TLV_CLI" status 2>/dev/null)
[[ $out == '{"flapi":true,"resolve":false,"silverstack":false}' ]] || fail "status with resolve off: $out"
sim set resolve.running=true
out=$(HOME=$(mktemp -d) bash -c 'mkdir -p "$HOME/Library/Application Support/Pomfort/Silverstack 8"; "$TLV_CLI" status 2>/dev/null')
[[ $out == '{"flapi":true,"resolve":true,"silverstack":true}' ]] || fail "status all up: $out"
sim dump | "$py" -c 'import json,sys; d=json.load(sys.stdin); assert d["resolve"]["running"] is True'

sim stop
out=$("$TLV_CLI" status 2>/dev/null)
[[ $out == '{"flapi":false,"resolve":false,"silverstack":false}' ]] || fail "status stopped: $out"
sim dump >/dev/null 2>&1 && fail "dump answered after stop"
trap - EXIT
echo "simulators ok"
