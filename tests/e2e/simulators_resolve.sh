#!/usr/bin/env bash
# The editing half of the simulator where it decides like the application: import grouping,
# clip types, refused flags and markers, metadata kept as sent, closed projects, and the end of
# a render (the render state kept for a moment, one job failed, a job added, seeded times).
set -euo pipefail
py=/usr/bin/python3; [[ -x $py ]] || py=python3
sim() { "$py" "$TLV_SOURCE_DIR/simulators/sim" "$@"; }
export TLV_SIM_PORT
TLV_SIM_PORT=$(sim start --port 0)
media="$(mktemp -d)"
trap 'sim stop; rm -rf "$media"' EXIT
eval "$(sim env)"
mkdir -p "$media/roll" "$media/seq"
touch "$media/roll/A001C007.mov" "$media/roll/A001C008.mov" "$media/roll/T01.wav" \
      "$media/roll/T02.wav" "$media/roll/T03.wav" "$media/roll/still.jpg"
for f in 1 2 3; do touch "$media/seq/A002C001.000000$f.dng"; done
sim seed - --speed 0 <<'JSON'
{"resolve": {"current_project": "P", "projects": [
  {"name": "P", "render_jobs": [{"JobId": "j1", "duration": 10}, {"JobId": "j2", "duration": 10},
                                {"JobId": "j3", "duration": 10, "remaining_ms": 754000}]},
  {"name": "Q"}]}}
JSON
MEDIA="$media" "$py" - <<'PY'
import os, subprocess, sys, DaVinciResolveScript as dvr
sim = [sys.executable, os.environ["TLV_SOURCE_DIR"] + "/simulators/sim"]
media = os.environ["MEDIA"]
pm = dvr.scriptapp("Resolve").GetProjectManager()
storage = dvr.scriptapp("Resolve").GetMediaStorage()
p = pm.GetCurrentProject()
root = p.GetMediaPool().GetRootFolder()
storage.AddItemListToMediaPool([media + "/roll", media + "/seq"])
clips = {c.GetName(): c for c in root.GetClipList()}
assert sorted(clips) == ["A001C007.mov", "A001C008.mov", "A002C001.[0000001-0000003].dng",
                         "T01.wav", "T02.wav", "T03.wav", "still.jpg"], sorted(clips)
types = {n: c.GetClipProperty("Type") for n, c in clips.items()}
assert types["A001C007.mov"] == "Video" and types["T01.wav"] == "Audio"
assert types["still.jpg"] == "Still" and types["A002C001.[0000001-0000003].dng"] == "Video"
seq = clips["A002C001.[0000001-0000003].dng"]
assert seq.AddMarker(2, "Blue", "Mark", "", 1) is True
assert seq.AddMarker(3, "Blue", "Mark", "", 1) is False        # outside the three frames
assert seq.AddMarker(1, "Blue", "Mark", "", 0) is False        # duration below one
assert seq.AddMarker(1, "Turquoise", "Mark", "", 1) is False   # not a marker colour
assert seq.AddFlag("Green") is True and seq.AddFlag("Teal") is False
assert seq.ClearFlags("Teal") is False and seq.ClearFlags("All") is True
assert seq.SetMetadata({"Camera FPS": 25.0, "Scene": ""}) is True
assert seq.GetMetadata("Camera FPS") == 25.0 and seq.GetMetadata("Scene") == ""

# Render: one job failed, one added, the render state kept 2 s after the end.
subprocess.check_call(sim + ["render", "start"])
subprocess.check_call(sim + ["render", "fail", "j1", "--app", "resolve"])
assert p.GetRenderJobStatus("j1")["JobStatus"] == "Failed"
assert p.IsRenderingInProgress() is True
subprocess.check_call(sim + ["render", "add", '{"JobId": "j4", "duration": 5}', "--app", "resolve"])
assert [j["JobId"] for j in p.GetRenderJobs().values()] == ["j1", "j2", "j3", "j4"]
assert list(p.GetRenderJobs()) == [1, 2, 3, 4]
subprocess.check_call(sim + ["render", "advance", "15"])
st = p.GetRenderJobStatus("j3")
assert st["JobStatus"] == "Rendering" and st["EstimatedTimeRemainingInMs"] == 749000, st
subprocess.check_call(sim + ["render", "advance", "10"])
assert p.GetRenderJobStatus("j4")["JobStatus"] == "Complete"
assert p.IsRenderingInProgress() is True
subprocess.check_call(sim + ["render", "advance", "2"])
assert p.IsRenderingInProgress() is False
subprocess.check_call(sim + ["render", "linger", "0"])
subprocess.check_call(sim + ["render", "start"])
subprocess.check_call(sim + ["render", "cancel", "--app", "resolve"])
assert p.IsRenderingInProgress() is False

# Another project loaded, then none: the old project object answers nothing.
pm.LoadProject("Q")
assert p.GetName() is None and p.IsRenderingInProgress() is None
subprocess.check_call(sim + ["set", "resolve.current_project=P"])
assert p.GetName() == "P"
subprocess.check_call(sim + ["set", "resolve.current_project="])
assert p.GetRenderJobs() is None and pm.GetCurrentProject() is None
# A new state: every old object is gone.
subprocess.run(sim + ["seed", "-"], check=True, input=b'{"resolve": {"projects": [{"name": "P"}], "current_project": "P"}}')
assert pm.GetProjectListInCurrentFolder() is None
assert dvr.scriptapp("Resolve").GetProjectManager().GetProjectListInCurrentFolder() == ["P"]
print("editing simulator ok")
PY
