#!/usr/bin/env bash
# The simulator from a terminal: start on a free port, seed, renders advancing, faults,
# the grading application's strictness, the stand-in modules, `talvoren-cli status` with the
# simulator up and down, stop.
set -euo pipefail
py=/usr/bin/python3; [[ -x $py ]] || py=python3
sim() { "$py" "$TLV_SOURCE_DIR/simulators/sim" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

export TLV_SIM_PORT
TLV_SIM_PORT=$(sim start --port 0)
trap 'sim stop' EXIT
eval "$(sim env)"

"$py" - <<'PY'
# Grading strictness: faults that target nothing are refused, --after, typed metadata,
# identity keys, new_scene refusals, released and closed handles, one writer, null, counts.
import json, os, subprocess, sys
sys.path[:0] = [os.environ["TLV_FLAPI_PYTHONPATH"]]
import flapi
sim = [sys.executable, os.environ["TLV_SOURCE_DIR"] + "/simulators/sim"]
def ctl(*a, ok=True):
    r = subprocess.run(sim + list(a), capture_output=True, text=True, input=a[-1] if a[:2] == ("seed", "-") else None)
    assert (r.returncode == 0) == ok, (a, r.returncode, r.stderr)
    return r
def raises(fn, text):
    try:
        fn()
    except flapi.FlapiError as e:
        assert text in str(e), (text, str(e))
        return
    raise AssertionError("no FLAPI error for " + text)
scenario = {"daylight": {"jobs": [{"name": "J", "date_format": "%d/%m/%Y",
    "metadata_types": {"roll": "Integer"}, "new_scene": {"Nope": "missing", "Boom": "error"},
    "scenes": [{"name": "T", "metadata_keys": ["clip", "take", "date", "circletake", "roll"],
                "shots": [{"clip": "A001C001"}]}]}]}}
subprocess.run(sim + ["seed", "-", "--speed", "0"], input=json.dumps(scenario), text=True, check=True)

# Fault patterns must name an operation; --after skips the first calls.
r = ctl("fail", "missing", "--op", "get_for_file", ok=False)
assert "SequenceDescriptor.get_for_file" in r.stderr and "no operation" in r.stderr, r.stderr
ctl("fail", "missing", "--app", "flapi", "--op", "Nonsense*", ok=False)
ctl("fail", "missing", "--op", "JobManager.get_jobs", "--after", "2", "--count", "2")
c = flapi.Connection("localhost"); c.connect()
answers = [c.JobManager.get_jobs("localhost") for _ in range(4)]
assert answers == [["J"], None, None, ["J"]], answers

path = lambda s: c.Scene.parse_path("localhost:J:" + s)
sc = c.Scene.open_scene(path("T"), {flapi.OPENFLAG_RECOVER})
shot = sc.get_shot(sc.get_shot_ids()[0]["ShotId"])
assert shot.get_metadata({"take", "clip"}) == {"take": None, "clip": "A001C001"}
# A second writer is refused with the lock error while the first holds the scene.
raises(lambda: c.Scene.open_scene(path("T"), {flapi.OPENFLAG_RECOVER}), "Write lock")
sc.start_delta("d")
for values, text in [({"clip": "X"}, "names the shot"), ({"date": "2024-03-01"}, "date written %d/%m/%Y"),
                     ({"take": 3}, "String"), ({"circletake": "yes"}, "Boolean"),
                     ({"roll": "7"}, "Integer"), ({"roll": True}, "Integer"), ({"take": None}, "String")]:
    raises(lambda: shot.set_metadata(values), text)
shot.set_metadata({"date": "01/03/2024", "roll": 7, "take": "2", "circletake": True})
sc.end_delta(); sc.close_scene(); sc.release()
raises(sc.release, "released")
raises(sc.close_scene, "released")
raises(lambda: shot.get_metadata({"take"}), "released")

# new_scene: a scenario answers nothing or raises per scene; a template is needed.
assert c.Scene.new_scene(path("Nope"), {"template": path("T")}) is None
raises(lambda: c.Scene.new_scene(path("Boom"), {"template": path("T")}), "Cannot create scene 'Boom'")
raises(lambda: c.Scene.new_scene(path("Bare"), {}), "template")
raises(lambda: c.Scene.new_scene(path("Bare"), {"template": path("Gone")}), "Scene 'Gone' does not exist")
made = c.Scene.new_scene(path("Made"), {"template": path("T")})
made.close_scene(); made.release()

# Handles die with their connection.
sc = c.Scene.open_scene(path("T"), {flapi.OPENFLAG_RECOVER})
c.close()
raises(sc.get_shot_ids, "closed")
raises(lambda: path("T"), "not open")
c = flapi.Connection("localhost"); c.connect()
again = c.Scene.open_scene(path("T"), {flapi.OPENFLAG_RECOVER})  # the lock went with the connection
again.close_scene(); again.release()

d = json.loads(ctl("dump").stdout)["daylight"]["jobs"][0]["scenes"]
t = d[0]
assert t["shots"][0]["metadata"] == {"clip": "A001C001", "date": "01/03/2024", "roll": 7, "take": "2", "circletake": True}
# Only the accepted write counts.
assert t["deltas"] == [{"name": "d", "edits": 1}], t["deltas"]
assert [s["name"] for s in d] == ["T", "Made"]
assert [o["state"] for o in t["opens"]] == ["released", "dropped with its connection", "released"], t["opens"]
print("grading simulator ok")
PY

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
