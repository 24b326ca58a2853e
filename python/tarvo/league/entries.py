"""The league's entries: a module file on its side, or a Python team."""

import errno
import hashlib
import os
import pickle
from typing import Any, Optional

from .common import LeagueError

__all__ = ["Entry", "PythonEntry"]


class Entry:
    """A module of the league: its file, the side it was written for, and
    the SHA-256 of the file's bytes (None when it cannot be read).

    The bytes are read once, and every match of the entry plays them from a
    sealed in-memory copy (local_path()), never from the file again: a file
    replaced during a run can neither play under the digest of the one it
    replaced nor change what the run plays. The entry pickles with its bytes,
    so a worker elsewhere plays the same copy."""

    def __init__(self, path: str, side: int = 1) -> None:
        self.path = os.path.abspath(path)
        self.side = side
        self.name = os.path.basename(path) + (":2" if side == 2 else "")
        self.error: Optional[str] = None
        self.data: Optional[bytes] = None
        self.sha256: Optional[str] = None
        try:
            self.data = _read_module(self.path)
        except OSError as e:
            self.error = "cannot read %s: %s" % (path, e.strerror)
        else:
            self.sha256 = hashlib.sha256(self.data).hexdigest()

    def local_path(self) -> str:
        """Where this process (or a worker) loads the module from: a sealed
        copy of exactly the bytes that were hashed."""
        if self.data is None:
            raise LeagueError(self.error or "%s was not read" % self.path)
        return _sealed_copy(self.data, self.sha256 or "")

    @classmethod
    def parse(cls, text: str) -> "Entry":
        """PATH (team 1's side) or PATH:1 / PATH:2."""
        if len(text) > 2 and text[-2] == ":" and text[-1] in "12":
            return cls(text[:-2], int(text[-1]))
        if not text or text in (":1", ":2"):
            raise LeagueError("a module needs a path (PATH, or PATH:2 for a team-2 module)")
        return cls(text, 1)

    @property
    def key(self) -> tuple[str, int]:
        """What names the entry in the database: (SHA-256, side)."""
        return (self.sha256 or "", self.side)


class PythonEntry:
    """A Python team of the league (an object with place() and decide(), as
    tarvo.Strategy), written for one side like a module.

    It is known in the database by its name and a SHA-256 of the name, the
    source file of the team's class and the pickled team (class and
    attributes): the same team in a later run keeps its results, while an
    edited class or a team with other attributes is a new entry, as a
    changed module file is. The name defaults to the class's qualified
    name; give one to tell teams apart in the standings (two different
    teams under one name in one league run are refused).

    Its pairs play in the worker processes, so the team must pickle (and its
    class be importable there); it plays in the worker's interpreter, never
    in a module host, while its opponent plays as the league's settings say."""

    def __init__(self, team: Any, side: int = 1, name: Optional[str] = None) -> None:
        if not (callable(getattr(team, "place", None)) and callable(getattr(team, "decide", None))):
            raise LeagueError("a Python team needs place() and decide() methods (see tarvo.Strategy)")
        if side not in (1, 2):
            raise LeagueError("a Python team is written for side 1 or 2")
        cls = type(team)
        self.team = team
        self.side = side
        self.origin = "%s.%s" % (cls.__module__, cls.__qualname__)
        self.base = name or cls.__qualname__
        self.name = self.base + (":2" if side == 2 else "")
        self.path = "python:" + self.origin
        self.error: Optional[str] = None
        try:
            state = pickle.dumps(team, protocol=4)
        except Exception as e:  # noqa: BLE001 - any pickling failure means the same to the user
            raise LeagueError("Python team %s does not pickle, so it cannot play in worker processes: %s"
                              % (self.name, e)) from None
        digest = hashlib.sha256()
        for part in (b"tarvo python team", self.base.encode(), _class_source(cls), state):
            digest.update(len(part).to_bytes(8, "little") + part)
        self.sha256 = digest.hexdigest()

    @classmethod
    def parse(cls, text: str) -> "PythonEntry":
        """MODULE:ATTRIBUTE, or MODULE:ATTRIBUTE:2 for a team-2 team: the
        attribute (dotted for a nested one) of an importable module, a team
        object or a class called with no arguments."""
        import importlib
        side = 1
        if len(text) > 2 and text[-2] == ":" and text[-1] in "12":
            text, side = text[:-2], int(text[-1])
        module, _, attribute = text.partition(":")
        if not module or not attribute:
            raise LeagueError("a Python team is MODULE:ATTRIBUTE (MODULE:ATTRIBUTE:2 for team 2), not %r" % text)
        try:
            obj = importlib.import_module(module)
            for part in attribute.split("."):
                obj = getattr(obj, part)
        except ImportError as e:
            raise LeagueError("cannot import %s: %s" % (module, e)) from None
        except AttributeError:
            raise LeagueError("%s has no attribute %s" % (module, attribute)) from None
        if isinstance(obj, type):
            try:
                obj = obj()
            except Exception as e:  # noqa: BLE001
                raise LeagueError("cannot make a %s: %s" % (text, e)) from None
        return cls(obj, side, name=text)

    @property
    def key(self) -> tuple[str, int]:
        """What names the entry in the database: (SHA-256, side)."""
        return (self.sha256, self.side)


def _class_source(cls):
    """The bytes of the file that defines cls (empty when there is none, as
    for a class typed into an interpreter)."""
    import inspect
    try:
        path = inspect.getsourcefile(cls)
        with open(path, "rb") as f:
            return f.read()
    except (TypeError, OSError):
        return b""


def _read_module(path: str) -> bytes:
    """A module file's bytes, read once; refuses what is not a regular file
    (a named pipe put in its place must not hang the league)."""
    import stat
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        with os.fdopen(fd, "rb", closefd=False) as f:
            return f.read()
    finally:
        os.close(fd)


# Sealed copies this process holds, by SHA-256: each stays open for the life
# of the process (and of the workers forked from it), so its /proc/self/fd
# path always names that content here, even for a binding kept by path.
_sealed_copies: dict[str, str] = {}


def _sealed_copy(data: bytes, sha256: str) -> str:
    known = _sealed_copies.get(sha256)
    if known is not None:
        return known
    import fcntl
    if hashlib.sha256(data).hexdigest() != sha256:
        raise LeagueError("a module arrived damaged (SHA-256 mismatch)")
    copy = os.memfd_create("tarvo-module", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(copy, view):]
        fcntl.fcntl(copy, fcntl.F_ADD_SEALS, fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SHRINK
                    | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SEAL)
    except OSError as e:
        os.close(copy)
        raise LeagueError("cannot keep a sealed copy of a module: %s" % e.strerror) from None
    path = "/proc/self/fd/%d" % copy
    _sealed_copies[sha256] = path
    return path
