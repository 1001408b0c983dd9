"""Stand-in for the grading application's FLAPI client module, talking to the simulator.
Only what Talvoren relies on: Connection, JobManager, Scene, SequenceDescriptor and
QueueManager, the flag OPENFLAG_RECOVER and the position INSERT_END."""

import os
import sys

# The wire client is shared by both stand-ins and lives one folder up (each stand-in has its
# own folder, so that one can be missing while the other is there).
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import _simwire  # noqa: E402

OPENFLAG_RECOVER = "OPENFLAG_RECOVER"
INSERT_END = "INSERT_END"


class FlapiError(Exception):
    """Every failure of a FLAPI call, with the application's text."""


def _call(op, args=(), obj=None, conn=None):
    try:
        return _wrap(_simwire.call("flapi", op, args, obj, conn))
    except _simwire.Lost as e:
        raise FlapiError(str(e)) from None
    except _simwire.Refused as e:
        if e.kind == "attribute":
            raise AttributeError(str(e)) from None
        raise FlapiError(str(e)) from None


class _Remote:
    def __init__(self, oid, kind):
        self._oid = oid
        self._kind = kind

    def _wire(self):
        return {"__obj__": self._oid}

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *args: _call(name, args, self._oid)

    def __repr__(self):
        return "<flapi.%s %d>" % (self._kind, self._oid)


class ScenePath(dict):
    """A scene path: Type, Host, Job, Scene, Tag and Filename."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def _wire(self):
        return dict(self)


def _wrap(value):
    if isinstance(value, dict):
        if "__obj__" in value:
            return _Remote(value["__obj__"], value.get("kind", "Object"))
        if {"Host", "Job", "Scene"} <= value.keys():
            return ScenePath(value)
        return {k: _wrap(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_wrap(v) for v in value]
    return value


class _Class:
    def __init__(self, conn, name):
        self._conn = conn
        self._name = name

    def __getattr__(self, op):
        if op.startswith("_"):
            raise AttributeError(op)

        def method(*args):
            self._conn._check()
            return _call("%s.%s" % (self._name, op), args, conn=self._conn._id)

        return method


class Connection:
    def __init__(self, hostname="localhost", port=None, username=None, token=None):
        self.hostname = hostname
        self._connected = False
        self._id = None
        self.JobManager = _Class(self, "JobManager")
        self.Scene = _Class(self, "Scene")
        self.SequenceDescriptor = _Class(self, "SequenceDescriptor")
        self.QueueManager = _Class(self, "QueueManager")

    def connect(self):
        self._id = _call("connect", [self.hostname])
        self._connected = True

    def close(self):
        # The application drops the connection's handles with it.
        if self._connected:
            self._connected = False
            try:
                _call("close", conn=self._id)
            except FlapiError:
                pass  # already gone: nothing left to close

    def _check(self):
        if not self._connected:
            raise FlapiError("Connection to %s is not open" % self.hostname)
