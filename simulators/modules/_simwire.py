"""Wire client shared by the stand-in scripting modules: one JSON request per connection
to the simulator on loopback (port TLV_SIM_PORT)."""

import json
import os
import socket

DEFAULT_PORT = 47390


class Lost(Exception):
    """The simulator could not be reached or went away during the call."""


class Refused(Exception):
    def __init__(self, kind, text):
        super().__init__(text)
        self.kind = kind


def port():
    return int(os.environ.get("TLV_SIM_PORT", DEFAULT_PORT))


def call(app, op, args=(), obj=None, conn=None):
    msg = {"app": app, "op": op, "args": list(args), "obj": obj}
    if conn is not None:  # which FLAPI connection a static call goes through
        msg["conn"] = conn
    req = json.dumps(msg, default=_encode)
    try:
        # A closed application refuses at once; the connect time-out only covers a stuck host.
        s = socket.create_connection(("127.0.0.1", port()), timeout=1.0)
    except OSError as e:
        raise Lost("cannot reach the application on port %d (%s)" % (port(), e)) from None
    try:
        s.settimeout(float(os.environ.get("TLV_SIM_TIMEOUT", "20")))
        s.sendall(req.encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                raise Lost("the application closed the connection during %s" % op)
            data += chunk
    except socket.timeout:
        raise Lost("no answer to %s within %s seconds" % (op, s.gettimeout())) from None
    except OSError as e:
        raise Lost("connection lost during %s (%s)" % (op, e)) from None
    finally:
        s.close()
    answer = json.loads(data)
    if not answer.get("ok"):
        raise Refused(answer.get("kind", "error"), answer.get("error", "unknown error"))
    return answer.get("result")


def _encode(value):
    if isinstance(value, (set, frozenset, tuple)):
        return list(value)
    wire = getattr(value, "_wire", None)
    if wire is not None:
        return wire()
    raise TypeError("cannot send %r to the application" % (value,))
