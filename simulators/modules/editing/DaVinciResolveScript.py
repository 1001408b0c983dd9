"""Stand-in for the editing application's scripting module, talking to the simulator.
As with the real application, calls answer None when the application is not there."""

import os
import sys

# The wire client is shared by both stand-ins and lives one folder up (each stand-in has its
# own folder, so that one can be missing while the other is there).
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import _simwire  # noqa: E402


def _call(op, args=(), obj=None):
    try:
        return _wrap(_simwire.call("resolve", op, args, obj))
    except _simwire.Lost:
        return None
    except _simwire.Refused as e:
        if e.kind == "attribute":
            raise AttributeError(str(e)) from None
        raise RuntimeError(str(e)) from None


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

    def __eq__(self, other):
        return isinstance(other, _Remote) and other._oid == self._oid

    def __hash__(self):
        return hash(self._oid)

    def __repr__(self):
        return "<%s %d>" % (self._kind, self._oid)


def _wrap(value):
    if isinstance(value, dict):
        if "__obj__" in value:
            return _Remote(value["__obj__"], value.get("kind", "Object"))
        return {_key(k): _wrap(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_wrap(v) for v in value]
    return value


def _key(k):
    # Maps from position come back with numeric keys, as the application gives them.
    return int(k) if isinstance(k, str) and k.isdigit() else k


def scriptapp(name):
    return _call("scriptapp", [name])
