#!/usr/bin/env python3
"""Stand-in for the grading application (FLAPI side) and the editing application
(scripting side), in one process on loopback.

Wire: one JSON request per TCP connection, one JSON answer line back.
  request  {"app": "flapi"|"resolve"|"control", "obj": OID or null, "op": NAME, "args": [...]}
  answer   {"ok": true, "result": VALUE} or {"ok": false, "kind": "flapi"|"attribute"|"error", "error": TEXT}
Objects travel as {"__obj__": OID, "kind": KIND}. See README.md for the scenario format.
"""

import argparse
import copy
import fnmatch
import itertools
import json
import os
import re
import signal
import socketserver
import sys
import threading
import time

_oids = itertools.count(1)
LOCK = threading.RLock()

AUDIO_EXT = {".wav", ".aif", ".aiff", ".mp3", ".m4a", ".aac", ".flac", ".bwf"}
# What the grading application reads as media (anything else: get_for_file answers nothing).
MEDIA_EXT = AUDIO_EXT | {
    ".mov", ".mp4", ".m4v", ".mxf", ".avi", ".mkv", ".mts", ".r3d", ".braw", ".crm", ".ari",
    ".arx", ".dng", ".dpx", ".exr", ".tif", ".tiff", ".jpg", ".jpeg", ".png"}
# Frames of a shot made from one file (a file's real length is the application's business).
FILE_FRAMES = 1000
# Metadata types of the grading application; keys not named here hold text. A scene (or its
# job) may declare more with "metadata_types" (String, Integer, Boolean, Date).
FLAPI_TYPES = {"circletake": "Boolean", "date": "Date"}
# Keys that name the shot itself: the application never lets a client rewrite them.
FLAPI_IDENTITY_KEYS = {"clip"}
# How the application writes dates unless a job says otherwise ("date_format").
DEFAULT_DATE_FORMAT = "%Y-%m-%d"
# Video files the editing application imports (with sound and image files; nothing else).
VIDEO_EXT = {".mov", ".mp4", ".m4v", ".mxf", ".avi", ".mkv", ".mts", ".r3d", ".braw", ".crm",
             ".mpg", ".mpeg", ".webm"}
# Image files: numbered ones form a frame sequence on import, a lone one is a still.
IMAGE_EXT = {".ari", ".arx", ".dng", ".exr", ".dpx", ".cin", ".tif", ".tiff", ".tga", ".jpg",
             ".jpeg", ".png", ".bmp", ".j2c", ".jp2", ".sgi"}
# The colours the editing application knows for flags and markers.
RESOLVE_COLORS = ["Blue", "Cyan", "Green", "Yellow", "Red", "Pink", "Purple", "Fuchsia", "Rose",
                  "Lavender", "Sky", "Mint", "Lemon", "Sand", "Cocoa", "Cream"]
# How long (simulated seconds) the application still reports rendering after a render ends.
DEFAULT_RENDER_LINGER = 2.0
DEFAULT_FLAPI_KEYS = ["clip", "scene", "take", "camera", "date", "circletake", "tape", "comment"]
RESOLVE_FIELDS = [
    "Scene", "Shot", "Take", "Day / Night", "Shoot Day", "Date Recorded", "Camera #",
    "Roll Card #", "Reel Number", "Clip Number", "Episode #", "Camera FPS", "Shutter Angle",
    "Shutter Speed", "Lens Type", "Lens Number", "Camera Aperture Type", "Camera Aperture",
    "Focal Point (mm)", "Distance", "Filter", "ND Filter", "Camera Tilt Angle",
    "Camera Roll Angle", "Camera Position", "Comments", "Unit Name", "Good Take",
    "Description", "Keywords", "Camera Type", "Camera Manufacturer", "Camera Serial #",
    "Camera ID", "Camera Notes", "Lens Notes", "Production Name", "Director", "Location",
]


class SimError(Exception):
    kind = "error"


class FlapiFault(SimError):
    kind = "flapi"


class NoAttribute(SimError):
    kind = "attribute"


class Missing(Exception):
    """An answer the application leaves out (null)."""


class Obj:
    kind = "Obj"
    app = "resolve"

    def __init__(self):
        self.oid = next(_oids)
        # The FLAPI connection this object came through (None on the editing side).
        self.conn = getattr(CURRENT, "conn", None)
        REGISTRY[self.oid] = self


REGISTRY = {}
# The request being served on this thread: which FLAPI connection it came through.
CURRENT = threading.local()


def ref(o):
    return None if o is None else {"__obj__": o.oid, "kind": o.kind}


def media_type(path):
    """The editing application's clip type for a file, None for a file that is not media."""
    ext = os.path.splitext(path)[1].lower()
    if ext in AUDIO_EXT:
        return "Audio"
    if ext in IMAGE_EXT:
        return "Still"
    return "Video" if ext in VIDEO_EXT else None


# ---------------------------------------------------------------- grading application

class Shot:
    def __init__(self, sid, metadata=None, marks=None, frames=FILE_FRAMES):
        self.id = sid
        self.metadata = dict(metadata or {})
        self.marks = list(marks or [])
        self.frames = frames
        self.source = None


class SceneModel:
    def __init__(self, job, name, data=None, keys=None, types=None):
        data = data or {}
        self.job = job
        self.name = name
        self.keys = list(data.get("metadata_keys") or keys or DEFAULT_FLAPI_KEYS)
        self.types = dict(FLAPI_TYPES)
        self.types.update(types or {})
        self.types.update(data.get("metadata_types", {}))
        self.mark_categories = list(data.get("mark_categories", ["Marker"]))
        self.open_in_app = bool(data.get("open_in_app", False))
        self.template = data.get("template")
        self.next_shot = 1
        self.shots = []
        self.deltas = []
        # One entry per opening through FLAPI: how, with which flags, and its state now.
        self.opens = []
        self.handles = []
        for s in data.get("shots", []):
            md = dict(s.get("metadata", {}))
            if "clip" in s:
                md["clip"] = s["clip"]
            self.add_shot(md, s.get("marks"), s.get("frames", FILE_FRAMES))

    def add_shot(self, md, marks=None, frames=FILE_FRAMES):
        shot = Shot(self.next_shot, md, marks, frames)
        self.next_shot += 1
        self.shots.append(shot)
        return shot

    def type_of(self, key):
        return self.types.get(key, "String")

    def writer(self):
        """The handle that has the scene open for writing, if any."""
        return next((o for o in self.handles if not o.closed and not o.released), None)

    def state(self):
        """'open' while any FLAPI handle has it open, else the last handle's end, else 'idle'."""
        if any(o["state"] == "open" for o in self.opens):
            return "open"
        return self.opens[-1]["state"] if self.opens else "idle"

    def dump(self):
        return {
            "name": self.name, "template": self.template, "open_in_app": self.open_in_app,
            "metadata_keys": self.keys, "mark_categories": self.mark_categories,
            "state": self.state(), "opens": self.opens, "deltas": self.deltas,
            "shots": [{"id": s.id, "metadata": s.metadata, "marks": s.marks, "frames": s.frames,
                       "source": s.source} for s in self.shots],
        }


class OpenScene(Obj):
    kind = "Scene"
    app = "flapi"

    def __init__(self, model, via, flags=()):
        super().__init__()
        model.handles.append(self)
        self.model = model
        self.delta = None
        self.edits = 0
        self.closed = False
        self.released = False
        self.record = {"via": via, "flags": sorted(flags), "state": "open"}
        model.opens.append(self.record)

    def _live(self):
        if self.released:
            raise FlapiFault("Scene handle was released")
        if self.closed:
            raise FlapiFault("Scene %s is closed" % self.model.name)

    def _editing(self):
        # Counted by each edit once it is accepted: a refused edit changes nothing.
        self._live()
        if self.delta is None:
            raise FlapiFault("No delta in progress on scene %s" % self.model.name)

    def start_delta(self, name):
        self._live()
        if self.delta is not None:
            raise FlapiFault("Delta '%s' already in progress" % self.delta)
        self.delta, self.edits = name, 0
        # What a delta that is never ended gives back: the scene as it was before it.
        self.before = (copy.deepcopy(self.model.shots), self.model.next_shot)

    def end_delta(self):
        self._live()
        if self.delta is None:
            raise FlapiFault("No delta in progress on scene %s" % self.model.name)
        self.model.deltas.append({"name": self.delta, "edits": self.edits})
        self.delta = None

    def close_scene(self):
        self._live()
        if self.delta is not None:
            raise FlapiFault("Cannot close scene %s: delta '%s' is still in progress"
                             % (self.model.name, self.delta))
        self.closed = True
        self.record["state"] = "closed"

    def _discard_delta(self):
        if self.delta is not None:
            # A delta never ended is not committed: its edits are dropped, and the dump says so.
            self.model.shots, self.model.next_shot = self.before
            self.model.deltas.append({"name": self.delta, "edits": self.edits, "discarded": True})
            self.delta = None

    def _drop(self):
        self._discard_delta()
        self.closed = True
        self.record["state"] = "dropped with its connection"

    def release(self):
        if self.released:
            raise FlapiFault("Scene handle was released")
        self._discard_delta()
        self.released = True
        self.record["state"] = "released" if self.closed else "released while open"

    def get_shot_ids(self):
        self._live()
        return [{"ShotId": s.id} for s in self.model.shots]

    def get_shot(self, sid):
        self._live()
        for s in self.model.shots:
            if s.id == sid:
                return ref(ShotHandle(self, s))
        raise FlapiFault("No shot with id %s in scene %s" % (sid, self.model.name))

    def get_metadata_definitions(self):
        self._live()
        return [{"Key": k, "Name": k.capitalize(), "Type": FLAPI_TYPES.get(k, "String")}
                for k in self.model.keys]

    def get_mark_categories(self):
        self._live()
        return list(self.model.mark_categories)

    def insert_sequence(self, desc, where, *rest):
        self._editing()
        d = REGISTRY.get(desc.get("__obj__") if isinstance(desc, dict) else None)
        if not isinstance(d, Descriptor):
            raise FlapiFault("insert_sequence needs a sequence descriptor")
        if where != "INSERT_END":
            raise FlapiFault("Unsupported insert position %r" % (where,))
        # A new shot has its name and nothing else: every other key is unset (null).
        self.model.add_shot({"clip": d.name}, frames=d.frames or FILE_FRAMES).source = d.path
        self.edits += 1
        return None


class ShotHandle(Obj):
    kind = "Shot"
    app = "flapi"

    def __init__(self, scene, shot):
        super().__init__()
        self.scene = scene
        self.shot = shot

    def get_metadata(self, keys):
        self.scene._live()
        out = {}
        for k in keys:
            if k not in self.scene.model.keys:
                raise FlapiFault("Unknown metadata key '%s'" % k)
            out[k] = self.shot.metadata.get(k)  # unset: null
        return out

    def set_metadata(self, values):
        self.scene._editing()
        if SIM.faults.take("flapi", "set_metadata", "refuse-metadata"):
            raise FlapiFault("Metadata refused by the application")
        if not isinstance(values, dict):
            raise FlapiFault("set_metadata takes a map from key to value")
        model = self.scene.model
        # The whole write is refused when one value is: nothing half-written.
        for k, v in values.items():
            if k not in model.keys:
                raise FlapiFault("Unknown metadata key '%s'" % k)
            if k in FLAPI_IDENTITY_KEYS:
                raise FlapiFault("Metadata '%s' names the shot and cannot be written" % k)
            _check_type(k, model.type_of(k), v, SIM.date_format(model.job))
        self.shot.metadata.update(values)
        self.scene.edits += 1

    def add_mark(self, frame, category, note=""):
        self.scene._editing()
        if category not in self.scene.model.mark_categories:
            raise FlapiFault("Unknown mark category '%s'" % category)
        if not isinstance(frame, int) or isinstance(frame, bool) or not 0 <= frame < self.shot.frames:
            raise FlapiFault("Mark frame %r is outside the shot (frames 0 to %d)"
                             % (frame, self.shot.frames - 1))
        self.shot.marks.append({"frame": frame, "category": category, "note": note})
        self.scene.edits += 1


def _check_type(key, want, value, date_format):
    ok = {"Boolean": lambda v: isinstance(v, bool),
          "Integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
          "String": lambda v: isinstance(v, str)}.get(want)
    if want == "Date":
        try:
            ok = isinstance(value, str) and bool(time.strptime(value, date_format))
        except ValueError:
            ok = False
        if not ok:
            raise FlapiFault("Metadata '%s' takes a date written %s, not %r" % (key, date_format, value))
        return
    if ok is None or not ok(value):
        raise FlapiFault("Metadata '%s' takes a %s value, not %r" % (key, want, value))


class Descriptor(Obj):
    kind = "SequenceDescriptor"
    app = "flapi"

    def __init__(self, path, name, frames=None):
        super().__init__()
        self.path, self.name, self.frames = path, name, frames

    def get_path(self):
        return self.path


class QueueOp:
    def __init__(self, oid, d):
        self.id = oid
        self.description = d.get("description", "Render %d" % oid)
        self.status = d.get("status", "Queued")
        self.progress = float(d.get("progress", 0.0))
        self.duration = float(d.get("duration", 60))
        # A seeded remaining time sets the pace, so that it runs down without a jump.
        if d.get("time_remaining") is not None and self.progress < 1:
            self.duration = float(d["time_remaining"]) / (1 - self.progress)
        self.has_status = d.get("has_status", True)
        self.log = list(d.get("log", []))

    def remaining(self):
        return max(0, int(round((1 - self.progress) * self.duration)))

    def dump(self):
        return {"id": self.id, "description": self.description, "status": self.status,
                "progress": self.progress, "duration": self.duration,
                "time_remaining": self.remaining(), "log": self.log}


class QueueManagerHandle(Obj):
    kind = "QueueManager"
    app = "flapi"

    def _op(self, oid):
        for op in SIM.flapi["queue"]:
            if op.id == oid:
                return op
        raise FlapiFault("No operation with id %s" % oid)

    def get_operation_ids(self):
        return [op.id for op in SIM.flapi["queue"]]

    def get_operation(self, oid):
        return {"ID": oid, "Description": self._op(oid).description}

    def get_operation_status(self, oid):
        op = self._op(oid)
        if not op.has_status:
            return None
        return {"Status": op.status, "Progress": op.progress, "TimeRemaining": op.remaining()}

    def get_operation_log(self, oid):
        return list(self._op(oid).log)


# ---------------------------------------------------------------- editing application

class Clip(Obj):
    kind = "MediaPoolItem"
    project = None  # the project that owns the object; set by Project._own

    def __init__(self, d):
        super().__init__()
        self.name = d.get("name") or os.path.basename(d.get("path", "clip"))
        self.path = d.get("path", "")
        self.type = d.get("type") or media_type(self.name) or "Video"
        self.frames = int(d.get("frames", 1 if self.type == "Still" else 1000))
        self.metadata = dict(d.get("metadata", {}))
        self.flags = list(d.get("flags", []))
        self.markers = list(d.get("markers", []))

    def GetName(self):
        return self.name

    def GetClipProperty(self, key=None):
        props = {"Clip Name": self.name, "File Path": self.path, "Type": self.type,
                 "File Name": os.path.basename(self.path) or self.name}
        if key is None:
            return props
        return props.get(key, "")

    def GetMetadata(self, key=None):
        return dict(self.metadata) if key is None else self.metadata.get(key, "")

    def SetMetadata(self, values, value=None):
        if not isinstance(values, dict):
            values = {values: value}
        if SIM.faults.take("resolve", "SetMetadata", "refuse-metadata"):
            return False
        # The application stores metadata as text: a number, list or null is refused.
        if any(k not in RESOLVE_FIELDS or not isinstance(v, str) for k, v in values.items()):
            return False
        self.metadata.update(values)  # kept as sent, so a dump shows what the caller wrote
        return True

    def AddFlag(self, color):
        if color not in RESOLVE_COLORS:
            return False
        if color not in self.flags:
            self.flags.append(color)
        return True

    def ClearFlags(self, color):
        if color != "All" and color not in RESOLVE_COLORS:
            return False
        self.flags = [] if color == "All" else [f for f in self.flags if f != color]
        return True

    def GetFlagList(self):
        return list(self.flags)

    def AddMarker(self, frame, color, name, note, duration, custom=""):
        # Whole frames inside the clip, a marker that ends inside it, text for the rest.
        if color not in RESOLVE_COLORS or not _whole(frame) or not _whole(duration) \
                or not 0 <= frame < self.frames or duration < 1 or frame + duration > self.frames \
                or not all(isinstance(t, str) for t in (name, note, custom)):
            return False
        if any(m["frame"] == frame for m in self.markers):
            return False  # one marker per frame, as the application keeps them
        self.markers.append({"frame": frame, "color": color, "name": name, "note": note,
                             "duration": duration, "customData": custom})
        return True

    def GetMarkers(self):
        return {str(m["frame"]): m for m in self.markers}

    def dump(self):
        return {"name": self.name, "path": self.path, "type": self.type, "frames": self.frames,
                "metadata": self.metadata, "flags": self.flags, "markers": self.markers}


class TimelineItem(Clip):
    kind = "TimelineItem"


def _whole(n):
    return isinstance(n, int) and not isinstance(n, bool)


class Folder(Obj):
    kind = "Folder"
    project = None

    def __init__(self, d):
        super().__init__()
        self.name = d.get("name", "Master")
        self.clips = [Clip(c) for c in d.get("clips", [])]
        self.folders = [Folder(f) for f in d.get("folders", [])]

    def GetName(self):
        return self.name

    def GetSubFolderList(self):
        return [ref(f) for f in self.folders]

    def GetClipList(self):
        return [ref(c) for c in self.clips]

    def GetSubFolders(self):
        return {str(i + 1): ref(f) for i, f in enumerate(self.folders)}

    def GetClips(self):
        return {str(i + 1): ref(c) for i, c in enumerate(self.clips)}

    def dump(self):
        return {"name": self.name, "clips": [c.dump() for c in self.clips],
                "folders": [f.dump() for f in self.folders]}


class MediaPool(Obj):
    kind = "MediaPool"

    def __init__(self, project, d):
        super().__init__()
        self.project = project
        self.root = Folder(d or {"name": "Master"})
        self.current = self.root

    def GetRootFolder(self):
        return ref(self.root)

    def GetCurrentFolder(self):
        return ref(self.current)

    def _folder(self, r):
        f = REGISTRY.get(r.get("__obj__")) if isinstance(r, dict) else None
        if not isinstance(f, Folder):
            raise SimError("not a media pool folder")
        return f

    def AddSubFolder(self, parent, name):
        p = self._folder(parent)
        f = Folder({"name": name})
        f.project = self.project
        p.folders.append(f)
        return ref(f)

    def SetCurrentFolder(self, folder):
        self.current = self._folder(folder)
        return True


class Timeline(Obj):
    kind = "Timeline"
    project = None

    def __init__(self, d):
        super().__init__()
        self.name = d.get("name", "Timeline 1")
        self.tracks = [[TimelineItem(i) for i in t] for t in d.get("video_tracks", [[]])]

    def GetName(self):
        return self.name

    def GetTrackCount(self, kind):
        return len(self.tracks) if kind == "video" else 0

    def GetItemListInTrack(self, kind, index):
        if kind != "video" or not 1 <= index <= len(self.tracks):
            return None
        return [ref(i) for i in self.tracks[index - 1]]

    def dump(self):
        return {"name": self.name, "video_tracks": [[i.dump() for i in t] for t in self.tracks]}


class RenderJob:
    def __init__(self, d, n):
        self.id = d.get("JobId") or "job-%d" % n
        self.codec = d.get("VideoCodec", "ProRes 422 HQ")
        self.status = d.get("status", "Ready")
        self.percent = float(d.get("percent", 0))
        self.duration = float(d.get("duration", 30))
        # A seeded remaining time counts down with the clock instead of being derived.
        self.remaining_ms = d.get("remaining_ms")
        # The render passes over this job and leaves it "Ready" (unchecked in the queue).
        self.leave = bool(d.get("leave", False))

    def remaining(self):
        if self.remaining_ms is not None:
            return int(self.remaining_ms)
        return int((100 - self.percent) / 100 * self.duration * 1000)

    def dump(self):
        return {"JobId": self.id, "VideoCodec": self.codec, "status": self.status,
                "percent": int(self.percent), "duration": self.duration,
                "remaining_ms": self.remaining(), "leave": self.leave}


class Project(Obj):
    kind = "Project"

    def __init__(self, d):
        super().__init__()
        self.name = d["name"]
        self.folder = d.get("folder", "")
        self.pool = MediaPool(self, d.get("media_pool"))
        self.timelines = [Timeline(t) for t in d.get("timelines", [])]
        self.jobs = [RenderJob(j, i + 1) for i, j in enumerate(d.get("render_jobs", []))]
        self.rendering = bool(d.get("rendering", False))
        self.pool.project = self
        self._own(self.pool.root)
        for t in self.timelines:
            t.project = self
            for track in t.tracks:
                for item in track:
                    item.project = self
        # Simulated seconds during which rendering is still reported after the jobs ended.
        self.linger = 0.0

    def _own(self, folder):
        folder.project = self
        for c in folder.clips:
            c.project = self
        for f in folder.folders:
            self._own(f)

    def GetName(self):
        return self.name

    def GetMediaPool(self):
        return ref(self.pool)

    def GetTimelineCount(self):
        return len(self.timelines)

    def GetTimelineByIndex(self, i):
        return ref(self.timelines[i - 1]) if 1 <= i <= len(self.timelines) else None

    def IsRenderingInProgress(self):
        return self.rendering or self.linger > 0

    def GetRenderJobs(self):
        return {str(i + 1): {"JobId": j.id, "VideoCodec": j.codec} for i, j in enumerate(self.jobs)}

    @staticmethod
    def pending(job):
        return job.status in ("Ready", "Rendering") and not job.leave

    def end_render(self):
        self.rendering = False
        self.linger = SIM.render_linger

    def GetRenderJobStatus(self, job_id):
        for j in self.jobs:
            if j.id == job_id:
                st = {"JobStatus": j.status, "CompletionPercentage": int(j.percent)}
                if j.status == "Rendering":
                    st["EstimatedTimeRemainingInMs"] = j.remaining()
                return st
        return None

    def dump(self):
        return {"name": self.name, "folder": self.folder, "media_pool": self.pool.root.dump(),
                "current_folder": self.pool.current.name,
                "timelines": [t.dump() for t in self.timelines],
                "render_jobs": [j.dump() for j in self.jobs], "rendering": self.rendering,
                "rendering_reported": self.IsRenderingInProgress()}


class ProjectManager(Obj):
    kind = "ProjectManager"

    # Project-manager folders are paths ("Archive/2022"; "" is the root), made from the
    # folders that the projects name.
    def _folders(self):
        out = set()
        for p in SIM.resolve["projects"]:
            parts = [x for x in p.folder.split("/") if x]
            for i in range(1, len(parts) + 1):
                out.add("/".join(parts[:i]))
        return out

    def GotoRootFolder(self):
        SIM.resolve["current_folder"] = ""
        return True

    def GotoParentFolder(self):
        here = SIM.resolve["current_folder"]
        if not here:
            return False
        SIM.resolve["current_folder"] = here.rpartition("/")[0]
        return True

    def OpenFolder(self, name):
        here = SIM.resolve["current_folder"]
        path = name if not here else here + "/" + str(name)
        if path not in self._folders():
            return False
        SIM.resolve["current_folder"] = path
        return True

    def GetCurrentFolder(self):
        return SIM.resolve["current_folder"].rpartition("/")[2]

    def GetFolderListInCurrentFolder(self):
        here = SIM.resolve["current_folder"]
        prefix = here + "/" if here else ""
        return sorted(f[len(prefix):] for f in self._folders()
                      if f.startswith(prefix) and "/" not in f[len(prefix):])

    def GetProjectListInCurrentFolder(self):
        here = SIM.resolve["current_folder"]
        return [p.name for p in SIM.resolve["projects"] if p.folder == here]

    def GetCurrentProject(self):
        cur = SIM.resolve["current"]
        return ref(cur)

    def LoadProject(self, name):
        here = SIM.resolve["current_folder"]
        for p in SIM.resolve["projects"]:
            if p.name == name and p.folder == here:
                SIM.resolve["current"] = p
                return ref(p)
        return None


class MediaStorage(Obj):
    kind = "MediaStorage"

    def AddItemListToMediaPool(self, *items):
        if len(items) == 1 and isinstance(items[0], list):
            items = items[0]
        project = SIM.resolve["current"]
        if project is None:
            return []
        folder = project.pool.current
        added = []
        for item in items:
            for path, name, frames in _import_entries(item):
                if not frames and media_type(path) is None:
                    continue  # not media: the application does not take it
                c = Clip({"name": name, "path": path})
                if frames > 1:  # a frame sequence plays as video
                    c.type, c.frames = "Video", frames
                c.project = project
                folder.clips.append(c)
                added.append(ref(c))
        # Nothing taken (no such file, nothing that is media): the application answers nothing.
        return added or None


FRAME_RE = re.compile(r"^(.*?)(\d+)(\.[A-Za-z0-9]+)$")


def _import_entries(path):
    """(path, clip name, frames) for one import: a file gives one clip, a folder its files,
    numbered image files gathered into one clip named prefix[first-last].ext. Only image
    extensions form frame ranges: A001C007.mov and A001C008.mov stay two clips."""
    if os.path.isfile(path):
        return [(path, os.path.basename(path), 0)]
    if not os.path.isdir(path):
        return []
    out, groups = [], {}
    for root, dirs, files in os.walk(path):
        dirs.sort()
        for f in sorted(files):
            if f.startswith("."):
                continue
            m = FRAME_RE.match(f)
            if m and m.group(3).lower() in IMAGE_EXT:
                groups.setdefault((root, m.group(1), m.group(3), len(m.group(2))), []).append(m.group(2))
            else:
                out.append((os.path.join(root, f), f, 0))
    for (root, prefix, ext, _), numbers in groups.items():
        if len(numbers) == 1:
            out.append((os.path.join(root, prefix + numbers[0] + ext), prefix + numbers[0] + ext, 0))
        else:
            out.append((root, "%s[%s-%s]%s" % (prefix, numbers[0], numbers[-1], ext), len(numbers)))
    return out


class ResolveApp(Obj):
    kind = "Resolve"

    def GetProjectManager(self):
        return ref(SIM.resolve["pm"])

    def GetMediaStorage(self):
        return ref(SIM.resolve["storage"])

    def GetProductName(self):
        return "Editing application (simulator)"


# ---------------------------------------------------------------- faults and clock

FAULT_KINDS = ("disconnect", "missing", "delay", "error", "write-lock", "refuse-metadata")
# Static FLAPI operations (the rest are methods of the objects above).
FLAPI_STATIC_OPS = ["connect", "close", "JobManager.get_jobs", "JobManager.get_scenes",
                    "JobManager.scene_exists", "Scene.parse_path", "Scene.new_scene",
                    "Scene.open_scene", "SequenceDescriptor.get_for_file",
                    "SequenceDescriptor.get_for_template", "QueueManager.create_local"]


# Helpers of the simulator's own objects, not operations of an application.
_NOT_OPERATIONS = {"dump", "end_render"}


def operation_names(app):
    """Every operation name a fault can target for one application ("*": both)."""
    names = set(FLAPI_STATIC_OPS) if app in ("*", "flapi") else set()
    if app in ("*", "resolve"):
        names.add("scriptapp")
    todo = list(Obj.__subclasses__())
    while todo:
        cls = todo.pop()
        todo += cls.__subclasses__()
        if app in ("*", cls.app):
            names.update(n for n, v in vars(cls).items()
                         if callable(v) and not n.startswith("_") and n not in _NOT_OPERATIONS)
    return sorted(names)


class Faults:
    """Injected faults: each matches an application and an operation (glob) and fires `count`
    times, from the `after`-th matching call on (the calls before it pass untouched)."""

    def __init__(self):
        self.items = []

    def add(self, f):
        f = dict(f)
        f.setdefault("app", "*")
        f.setdefault("op", "*")
        f.setdefault("count", 1)
        f.setdefault("after", 1)
        if f.get("kind") not in FAULT_KINDS:
            raise SimError("unknown fault kind %r (one of: %s, clear)"
                           % (f.get("kind"), ", ".join(FAULT_KINDS)))
        if f["app"] not in ("*", "flapi", "resolve"):
            raise SimError("unknown application %r (flapi or resolve)" % f["app"])
        if not isinstance(f["after"], int) or f["after"] < 1:
            raise SimError("--after takes a call number from 1 on, not %r" % (f["after"],))
        # A pattern that matches nothing would make a fault test pass without testing anything.
        names = operation_names(f["app"])
        if not fnmatch.filter(names, f["op"]):
            raise SimError("no operation of %s matches %r; the operations are: %s"
                           % ("the simulator" if f["app"] == "*" else f["app"], f["op"],
                              ", ".join(names)))
        f["seen"] = 0
        self.items.append(f)

    def take(self, app, op, kind=None):
        for f in self.items:
            if kind is not None and f["kind"] != kind:
                continue
            if kind is None and f["kind"] in ("refuse-metadata",):
                continue
            if fnmatch.fnmatch(app, f["app"]) and fnmatch.fnmatch(op, f["op"]):
                f["seen"] += 1
                if f["seen"] < f["after"]:
                    continue
                if f["count"] > 0:
                    f["count"] -= 1
                if f["count"] == 0:
                    self.items.remove(f)
                return f
        return None


class Sim:
    def __init__(self):
        self.faults = Faults()
        self.speed = 1.0
        self.last_tick = time.monotonic()
        self.seed({})

    def seed(self, scenario):
        REGISTRY.clear()
        self.faults = Faults()
        for f in scenario.get("faults", []):
            self.faults.add(f)
        self.speed = float(scenario.get("speed", 1.0))
        self.render_linger = float(scenario.get("render_linger", DEFAULT_RENDER_LINGER))
        self.last_tick = time.monotonic()
        d = scenario.get("daylight", {})
        jobs, job_options = {}, {}
        for j in d.get("jobs", []):
            keys = j.get("metadata_keys") or d.get("metadata_keys")
            types = j.get("metadata_types")
            jobs[j["name"]] = {s["name"]: SceneModel(j["name"], s["name"], s, keys, types)
                               for s in j.get("scenes", [])}
            job_options[j["name"]] = {"date_format": j.get("date_format", DEFAULT_DATE_FORMAT),
                                      "metadata_types": types or {},
                                      "new_scene": dict(j.get("new_scene", {}))}
        self.connections = {}
        self.flapi = {
            "running": d.get("running", True),
            "jobs": jobs,
            "job_options": job_options,
            "metadata_keys": d.get("metadata_keys") or DEFAULT_FLAPI_KEYS,
            "queue": [QueueOp(i + 1, op) for i, op in enumerate(d.get("queue", []))],
        }
        r = scenario.get("resolve", {})
        projects = [Project(p) for p in r.get("projects", [])]
        current = next((p for p in projects if p.name == r.get("current_project")), None)
        self.resolve = {
            "running": r.get("running", True),
            "external_scripting": r.get("external_scripting", True),
            "projects": projects,
            "current": current,
            "current_folder": r.get("current_folder", ""),
            "pm": ProjectManager(),
            "storage": MediaStorage(),
            "app": ResolveApp(),
        }

    def date_format(self, job):
        return self.flapi["job_options"].get(job, {}).get("date_format", DEFAULT_DATE_FORMAT)

    def dump(self):
        return {
            "speed": self.speed,
            "faults": self.faults.items,
            "daylight": {
                "running": self.flapi["running"],
                "jobs": [{"name": j, "scenes": [s.dump() for s in scenes.values()]}
                         for j, scenes in self.flapi["jobs"].items()],
                "queue": [op.dump() for op in self.flapi["queue"]],
            },
            "resolve": {
                "running": self.resolve["running"],
                "external_scripting": self.resolve["external_scripting"],
                "current_project": self.resolve["current"].name if self.resolve["current"] else None,
                "current_folder": self.resolve["current_folder"],
                "projects": [p.dump() for p in self.resolve["projects"]],
            },
        }

    # Renders move on with the clock: `speed` simulated seconds per real second (0 = manual).
    def tick(self):
        now = time.monotonic()
        dt = (now - self.last_tick) * self.speed
        self.last_tick = now
        if dt > 0:
            self.advance(dt)

    def advance(self, seconds):
        left = seconds
        while left > 0:
            op = next((o for o in self.flapi["queue"] if o.status == "Active"), None)
            if op is None:
                op = next((o for o in self.flapi["queue"] if o.status == "Queued"), None)
                if op is None:
                    break
                op.status = "Active"
                op.log.append(_log_entry("Started", op.description))
            need = (1 - op.progress) * op.duration
            step = min(need, left)
            op.progress = min(1.0, op.progress + step / op.duration if op.duration else 1.0)
            left -= step
            if op.progress >= 1.0 - 1e-9:
                op.progress = 1.0
                op.status = "Done"
                op.log.append(_log_entry("Completed", op.description))
        for p in self.resolve["projects"]:
            left = seconds
            if not p.rendering and p.linger > 0:
                p.linger = max(0.0, p.linger - left)
            while p.rendering and left > 0:
                job = next((j for j in p.jobs if p.pending(j)), None)
                if job is None:
                    p.end_render()
                    p.linger = max(0.0, p.linger - left)
                    break
                job.status = "Rendering"
                need = (100 - job.percent) / 100 * job.duration
                step = min(need, left)
                job.percent = min(100.0, job.percent + (step / job.duration * 100 if job.duration else 100))
                if job.remaining_ms is not None:
                    job.remaining_ms = max(0, job.remaining_ms - step * 1000)
                left -= step
                if job.percent >= 100 - 1e-9:
                    job.percent, job.status = 100.0, "Complete"
                    job.remaining_ms = None
            if p.rendering and not any(p.pending(j) for j in p.jobs):
                p.end_render()
                p.linger = max(0.0, p.linger - left)

    def add_queue_op(self, d):
        """A render the operator queues while the application runs."""
        queue = self.flapi["queue"]
        op = QueueOp(max((o.id for o in queue), default=0) + 1, d)
        queue.append(op)
        return op.id

    def render(self, action, app="*", target=None, seconds=0, undo=False):
        if action == "add" and app == "daylight":
            return self.add_queue_op(target if isinstance(target, dict) else {})
        if action == "advance":
            self.advance(float(seconds))
        elif action == "finish":
            self.advance(10 ** 9)
        elif action == "start":
            for p in self._projects(target):
                for j in p.jobs:
                    if j.status in ("Complete", "Cancelled", "Failed"):
                        j.status, j.percent, j.remaining_ms = "Ready", 0.0, None
                p.rendering = bool(p.jobs)
                p.linger = 0.0
        elif action == "leave" and app in ("*", "resolve"):
            # A job the render will pass over ("--undo": render it again).
            for p in self._projects(None):
                for j in p.jobs:
                    if j.id == target or target is None:
                        j.leave = not undo
        elif action == "linger":
            self.render_linger = max(0.0, float(seconds if target is None else target))
        elif action == "add" and app == "resolve":
            # A render job added to the current project's queue (while it renders, too).
            for p in self._projects(None):
                d = json.loads(target) if target else {}
                p.jobs.append(RenderJob(d, len(p.jobs) + 1))
        elif action in ("stop", "cancel", "fail"):
            if app in ("*", "daylight"):
                for op in self.flapi["queue"]:
                    if op.status in ("Queued", "Active") and (target in (None, str(op.id))):
                        if action == "fail":
                            op.log.append(_log_entry("Render failure", "Error writing frame"))
                            op.status = "Crashed"
                        else:
                            op.status = "Stopped"
                            op.log.append(_log_entry("Stopped", "Stopped by the operator"))
                        if target is None:
                            break
            if app in ("*", "resolve"):
                for p in self.resolve["projects"]:
                    if not p.rendering:
                        continue
                    if action == "fail" and target is not None:
                        # That job only; the render goes on with the next one.
                        for j in p.jobs:
                            if j.id == target and j.status in ("Ready", "Rendering"):
                                j.status = "Failed"
                        if not any(p.pending(j) for j in p.jobs):
                            p.end_render()
                        continue
                    for j in p.jobs:
                        if p.pending(j):
                            j.status = "Failed" if action == "fail" else "Cancelled"
                    p.end_render()
        else:
            raise SimError("unknown render action %r" % action)

    def _projects(self, name):
        cur = self.resolve["current"]
        if name:
            return [p for p in self.resolve["projects"] if p.name == name]
        return [cur] if cur else []


def _log_entry(message, detail):
    return {"Time": time.strftime("%Y-%m-%d %H:%M:%S"), "Message": message, "Detail": detail}


SIM = Sim()


# ---------------------------------------------------------------- request handling

class Drop(Exception):
    """Close the connection without an answer (an application that went away mid-call)."""


def _scene_path(text):
    parts = text.split(":")
    if len(parts) != 3 or not all(parts):
        raise FlapiFault("Invalid scene path '%s'" % text)
    return {"Type": "psql", "Host": parts[0], "Job": parts[1], "Scene": parts[2],
            "Tag": None, "Filename": None}


def _scene_model(path, must_exist=True):
    if not isinstance(path, dict) or "Job" not in path:
        raise FlapiFault("Not a scene path")
    if path.get("Host") != "localhost":
        raise FlapiFault("Host %s is not reachable" % path.get("Host"))
    job = SIM.flapi["jobs"].get(path["Job"])
    if job is None:
        raise FlapiFault("Job '%s' does not exist" % path["Job"])
    scene = job.get(path["Scene"])
    if scene is None and must_exist:
        raise FlapiFault("Scene '%s' does not exist in job '%s'" % (path["Scene"], path["Job"]))
    return job, scene


def _job(host, name):
    if host != "localhost":
        raise FlapiFault("Host %s is not reachable" % host)
    job = SIM.flapi["jobs"].get(name)
    if job is None:
        raise FlapiFault("Job '%s' does not exist" % name)
    return job


def _template_regex(template):
    out, i = "", 0
    for m in re.finditer(r"%\.(\d+)F", template):
        out += re.escape(template[i:m.start()]) + r"\d{%s}" % m.group(1)
        i = m.end()
    return re.compile(out + re.escape(template[i:]) + "$")


def flapi_static(op, args):
    if op == "connect":
        if not SIM.flapi["running"]:
            raise FlapiFault("Connection refused: the grading application is not running")
        if args and args[0] != "localhost":
            raise FlapiFault("Host %s is not reachable" % args[0])
        cid = next(_oids)
        SIM.connections[cid] = True
        return cid
    if op == "close":
        SIM.connections[CURRENT.conn] = False
        # Its open scenes go with it: unfinished deltas dropped, write locks freed.
        for o in list(REGISTRY.values()):
            if isinstance(o, OpenScene) and o.conn == CURRENT.conn and not (o.closed or o.released):
                o._drop()
        return None
    if op == "JobManager.get_jobs":
        if args[0] != "localhost":
            raise FlapiFault("Host %s is not reachable" % args[0])
        return list(SIM.flapi["jobs"])
    if op == "JobManager.get_scenes":
        return list(_job(args[0], args[1]))
    if op == "JobManager.scene_exists":
        return args[2] in _job(args[0], args[1])
    if op == "Scene.parse_path":
        return _scene_path(args[0])
    if op == "Scene.new_scene":
        job, scene = _scene_model(args[0], must_exist=False)
        opts = args[1] if len(args) > 1 and isinstance(args[1], dict) else {}
        if scene is not None:
            raise FlapiFault("Scene '%s' already exists" % args[0]["Scene"])
        # A scenario can make the application refuse one scene: answer nothing, or raise.
        options = SIM.flapi["job_options"].get(args[0]["Job"], {})
        refusal = options.get("new_scene", {}).get(args[0]["Scene"])
        if refusal == "missing":
            return None
        if refusal is not None:
            raise FlapiFault(refusal if refusal != "error" else
                             "Cannot create scene '%s'" % args[0]["Scene"])
        if not opts.get("template"):
            raise FlapiFault("new_scene needs a template scene")
        _, tmpl = _scene_model(opts["template"])
        data = {"metadata_keys": tmpl.keys, "mark_categories": tmpl.mark_categories,
                "metadata_types": tmpl.types}
        scene = SceneModel(args[0]["Job"], args[0]["Scene"], data, SIM.flapi["metadata_keys"],
                           options.get("metadata_types"))
        scene.template = tmpl.name
        job[scene.name] = scene
        return ref(OpenScene(scene, "new_scene"))
    if op == "Scene.open_scene":
        _, scene = _scene_model(args[0], must_exist=False)
        if scene is None:
            return None
        if scene.open_in_app or scene.writer() is not None:
            raise FlapiFault("Write lock on scene %s is held by another user" % scene.name)
        flags = args[1] if len(args) > 1 and isinstance(args[1], list) else []
        return ref(OpenScene(scene, "open_scene", flags))
    if op == "SequenceDescriptor.get_for_file":
        path = args[0]
        if not os.path.isfile(path) or os.path.splitext(path)[1].lower() not in MEDIA_EXT:
            return None
        return ref(Descriptor(path, os.path.splitext(os.path.basename(path))[0]))
    if op == "SequenceDescriptor.get_for_template":
        tpl = args[0]
        folder = os.path.dirname(tpl)
        if not os.path.isdir(folder):
            return []
        rx = _template_regex(os.path.basename(tpl))
        frames = sorted(f for f in os.listdir(folder) if rx.match(f))
        if not frames:
            return []
        name = re.split(r"%\.\d+F", os.path.basename(tpl))[0].rstrip("._")
        return [ref(Descriptor(tpl, name, len(frames)))]
    if op == "QueueManager.create_local":
        return ref(QueueManagerHandle())
    raise NoAttribute("flapi has no operation %s" % op)


def handle(req):
    app, op, args, oid = req.get("app"), req.get("op", ""), req.get("args", []), req.get("obj")
    CURRENT.conn = None
    if app == "control":
        return control(op, args)
    fault = SIM.faults.take(app, op)
    if fault:
        kind = fault["kind"]
        if kind == "delay":
            time.sleep(float(fault.get("seconds", 1)))
        elif kind == "disconnect":
            raise Drop()
        elif kind == "missing":
            return None
        elif kind == "error":
            raise (FlapiFault if app == "flapi" else SimError)(fault.get("message", "Injected failure"))
        elif kind == "write-lock":
            raise FlapiFault(fault.get("message", "Write lock held by another user"))
    with LOCK:
        SIM.tick()
        if app == "flapi":
            if not SIM.flapi["running"]:
                raise FlapiFault("Connection refused: the grading application is not running")
            CURRENT.conn = req.get("conn")
            if oid is None:
                if op != "connect" and SIM.connections.get(CURRENT.conn) is False:
                    raise FlapiFault("Connection to localhost is closed")
                return flapi_static(op, args)
            return call_method(oid, op, args, app)
        if app == "resolve":
            if not (SIM.resolve["running"] and SIM.resolve["external_scripting"]):
                return None
            if oid is None:
                if op == "scriptapp":
                    return ref(SIM.resolve["app"]) if args and args[0] == "Resolve" else None
                raise NoAttribute("module has no function %s" % op)
            return call_method(oid, op, args)
    raise SimError("unknown application %r" % app)


def call_method(oid, op, args, app="resolve"):
    obj = REGISTRY.get(oid)
    if app == "flapi":
        # FLAPI raises for a handle it no longer knows (a restart, or its connection closed).
        if obj is None:
            raise FlapiFault("Object %s no longer exists" % oid)
        if SIM.connections.get(obj.conn) is False:
            raise FlapiFault("Connection to localhost is closed")
        CURRENT.conn = obj.conn
    if obj is None:
        return None  # the editing application answers nothing for a stale object
    # A project that is no longer the current one (closed, or another one loaded) answers
    # nothing through every object of it: project, media pool, folders, clips, timelines.
    owner = obj if isinstance(obj, Project) else \
        obj.project if isinstance(obj, (MediaPool, Folder, Clip, Timeline)) else None
    if owner is not None and owner is not SIM.resolve["current"]:
        return None
    fn = getattr(obj, op, None)
    if op.startswith("_") or not callable(fn):
        raise NoAttribute("'%s' object has no attribute '%s'" % (obj.kind, op))
    try:
        return fn(*args)
    except TypeError as e:
        raise SimError(str(e))


def control(op, args):
    a = args[0] if args else {}
    with LOCK:
        if op == "ping":
            return {"pid": os.getpid()}
        if op == "seed":
            SIM.seed(a)
            return True
        if op == "dump":
            SIM.tick()
            return SIM.dump()
        if op == "render":
            SIM.tick()
            added = SIM.render(a.get("action"), a.get("app", "*"), a.get("target"), a.get("seconds", 0),
                               a.get("undo", False))
            return True if added is None else added
        if op == "fail":
            if a.get("kind") == "clear":
                SIM.faults = Faults()
            elif a.get("kind") == "write-lock" and a.get("scene"):
                job, _, scene = a["scene"].partition(":")
                SIM.flapi["jobs"][job][scene].open_in_app = not a.get("release", False)
            else:
                SIM.faults.add(a)
            return True
        if op == "set":
            for k, v in a.items():
                app, _, key = k.partition(".")
                target = SIM.flapi if app == "daylight" else SIM.resolve if app == "resolve" else None
                if target is None or key not in ("running", "external_scripting", "current_folder",
                                                 "current_project"):
                    raise SimError("unknown setting %s" % k)
                if key == "current_project":  # "" closes the project
                    key, v = "current", next((p for p in SIM.resolve["projects"] if p.name == v), None)
                target[key] = v
            return True
        if op == "speed":
            SIM.tick()
            SIM.speed = float(a)
            return True
        if op == "stop":
            threading.Thread(target=SERVER.shutdown, daemon=True).start()
            return True
    raise SimError("unknown control %r" % op)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline()
        if not line:
            return
        try:
            answer = {"ok": True, "result": handle(json.loads(line))}
        except Drop:
            return
        except SimError as e:
            answer = {"ok": False, "kind": e.kind, "error": str(e)}
        except Exception as e:  # a fault of the simulator itself: say so instead of dropping
            answer = {"ok": False, "kind": "error", "error": "%s: %s" % (type(e).__name__, e)}
        self.wfile.write((json.dumps(answer) + "\n").encode())


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


SERVER = None


def main():
    global SERVER
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=int(os.environ.get("TLV_SIM_PORT", "47390")))
    ap.add_argument("--port-file")
    ap.add_argument("--seed")
    args = ap.parse_args()
    if args.seed:
        with open(args.seed) as f:
            SIM.seed(json.load(f))
    SERVER = Server(("127.0.0.1", args.port), Handler)
    port = SERVER.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=SERVER.shutdown).start())
    print("simulator listening on 127.0.0.1:%d" % port, flush=True)
    SERVER.serve_forever()
    SERVER.server_close()


if __name__ == "__main__":
    main()
