#!/usr/bin/env bash
# The editing half of the simulator where it decides like the application: import grouping,
# clip types, non-media refused, refused flags and markers, metadata text only, closed projects
# and their stale objects, project-manager folders, the stand-in module found through DVR_PATH
# alone, and the end of a render (the render state kept for a moment, one job failed, a job
# added, a job left unrendered, seeded times).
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
      "$media/roll/T02.wav" "$media/roll/T03.wav" "$media/roll/still.jpg" \
      "$media/roll/SoundReport.txt" "$media/notes.txt"
for f in 1 2 3; do touch "$media/seq/A002C001.000000$f.dng"; done
sim seed - --speed 0 <<'JSON'
{"resolve": {"current_project": "P", "projects": [
  {"name": "P", "render_jobs": [{"JobId": "j1", "duration": 10}, {"JobId": "j2", "duration": 10},
                                {"JobId": "j3", "duration": 10, "remaining_ms": 754000}]},
  {"name": "Q"}, {"name": "Day 1", "folder": "Archive/2022"}, {"name": "R", "folder": "Archive"}]}}
JSON
MEDIA="$media" "$py" - <<'PY'
import os, subprocess, sys
# The stand-in is found through DVR_PATH alone; the grading one is not there with it.
sys.path.append(os.environ["DVR_PATH"])
import DaVinciResolveScript as dvr
try:
    import flapi
    raise AssertionError("flapi found beside the editing stand-in")
except ModuleNotFoundError:
    pass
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
# Not media: refused, answering nothing; a folder brings its media only.
assert storage.AddItemListToMediaPool(media + "/notes.txt") is None
assert storage.AddItemListToMediaPool([media + "/nope.mov"]) is None
assert "notes.txt" not in [c.GetName() for c in root.GetClipList()]
seq = clips["A002C001.[0000001-0000003].dng"]
assert seq.AddMarker(2, "Blue", "Mark", "", 1) is True
for frame, color, name, note, duration in [
        (3, "Blue", "Mark", "", 1),          # outside the three frames
        (1, "Blue", "Mark", "", 0),          # duration below one
        (0, "Blue", "Mark", "", 4),          # ends past the clip's last frame
        (1, "Turquoise", "Mark", "", 1),     # not a marker colour
        (1.0, "Blue", "Mark", "", 1),        # not a whole frame
        (True, "Blue", "Mark", "", 1),
        (1, "Blue", "Mark", "", 1.5),
        (1, "Blue", 2, "", 1),               # a name that is not text
        (1, "Blue", "Mark", None, 1)]:       # a note that is not text
    assert seq.AddMarker(frame, color, name, note, duration) is False, (frame, name, note, duration)
assert seq.AddMarker(0, "Blue", "Mark", "", 2) is True      # ends on the last frame
assert seq.AddFlag("Green") is True and seq.AddFlag("Teal") is False
assert seq.ClearFlags("Teal") is False and seq.ClearFlags("All") is True
# Metadata is text: a number, a list or null is refused with the whole write.
for value in (25.0, 25, ["a"], None, True):
    assert seq.SetMetadata({"Camera FPS": value, "Scene": "1"}) is False, value
assert seq.SetMetadata({"Camera FPS": "25.0", "Scene": ""}) is True
assert seq.GetMetadata("Camera FPS") == "25.0" and seq.GetMetadata("Scene") == ""

# Project-manager folders: listed, opened, left; a project loads only where it is.
assert pm.GetFolderListInCurrentFolder() == ["Archive"]
assert pm.LoadProject("Day 1") is None
assert pm.OpenFolder("Archive") is True and pm.GetProjectListInCurrentFolder() == ["R"]
assert pm.GetFolderListInCurrentFolder() == ["2022"] and pm.OpenFolder("Nope") is False
assert pm.OpenFolder("2022") is True and pm.GetProjectListInCurrentFolder() == ["Day 1"]
assert pm.GotoParentFolder() is True and pm.GetCurrentFolder() == "Archive"
assert pm.GotoRootFolder() is True and pm.GotoParentFolder() is False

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
# A job the render passes over stays "Ready" at 0 %, last in the queue.
subprocess.check_call(sim + ["render", "leave", "j4", "--app", "resolve"])
subprocess.check_call(sim + ["render", "start"])
subprocess.check_call(sim + ["render", "finish"])
assert p.IsRenderingInProgress() is False
assert [p.GetRenderJobStatus(j)["JobStatus"] for j in ("j1", "j2", "j3", "j4")] == \
    ["Complete", "Complete", "Complete", "Ready"]
assert p.GetRenderJobStatus("j4")["CompletionPercentage"] == 0

# Another project loaded, then none: the old project and every object of it answer nothing,
# writes included.
pm.LoadProject("Q")
assert p.GetName() is None and p.IsRenderingInProgress() is None
assert seq.SetMetadata({"Scene": "2"}) is None and seq.AddFlag("Green") is None
assert seq.AddMarker(1, "Blue", "Mark", "", 1) is None and root.GetClipList() is None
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
