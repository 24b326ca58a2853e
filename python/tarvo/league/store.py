"""The league's database: entries, the matches played, the settings the
league was made with."""

import fcntl
import json
import os
import sqlite3
import stat
import time
import urllib.parse
from typing import TYPE_CHECKING, Any, Collection, Iterable, Optional, Union

from .common import SCHEMA_VERSION, LeagueError, terminal_text, tarvo_version
from .play import _pair_points, _record_kept

if TYPE_CHECKING:
    from .entries import Entry, PythonEntry

__all__ = ["League", "league_error"]


class League:
    """The league's database: entries, the matches played, the settings the
    league was made with."""
    _records_lock: Optional[int]  # the records folder held by claim_records()

    def __init__(self, path: str) -> None:
        self.path = path
        self.db: Any = None
        # One league run holds the database at a time: a lock on the file
        # (flock, which SQLite's own record locks do not meet), taken before
        # anything is read and kept until close().
        self._lock: Optional[int] = _hold(path)
        try:
            self._refuse_foreign(path)
            self.db = _connect(path, "rw")
            self.db.execute("PRAGMA foreign_keys = ON")
            with self.db:
                for statement in _SCHEMA.split(";"):
                    if statement.strip():
                        self.db.execute(statement)
                self.db.execute("INSERT OR IGNORE INTO meta(key, value) VALUES ('schema_version', ?)",
                                (str(SCHEMA_VERSION),))
        except sqlite3.DatabaseError as e:
            self.close()
            raise LeagueError("%s is not a league database: %s" % (path, e)) from None
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _refuse_foreign(path: str) -> None:
        """Looks at the file read-only first: a database of a newer league, or
        one that holds anything the league does not make (a trigger, a view,
        another table or index: code that would run on the league's own
        writes), is refused and never written to."""
        try:
            con = _connect(path, "ro")
            try:
                found = con.execute("SELECT type, name, tbl_name, sql FROM sqlite_master").fetchall()
                if not found:
                    return  # an empty file: a new league
                ours = _schema_objects()
                if ("table", "meta") not in {(t, n) for t, n, _, _ in found} or \
                        [o for o in found if o[1] == "meta"][0] != ours["meta"]:
                    raise LeagueError("%s is an SQLite file but not a league database" % path)
                row = con.execute("SELECT value FROM meta WHERE key = 'schema_version'").fetchone()
            finally:
                con.close()
        except sqlite3.DatabaseError as e:
            raise LeagueError("%s is not a league database: %s" % (path, e)) from None
        version = int(row[0]) if row and str(row[0]).isdigit() else None
        if version is None:
            raise LeagueError("%s holds no league version" % path)
        if version > SCHEMA_VERSION:
            raise LeagueError("%s was written by a newer TARVO (league database version %d; this one "
                              "reads up to %d): it is left as it is" % (path, version, SCHEMA_VERSION))
        foreign = [o for o in found if ours.get(o[1]) != o]
        if foreign:
            raise LeagueError(
                "%s holds schema objects the league does not make (%s): a league database holds data "
                "only, so this one is refused and left as it is" % (
                    path, ", ".join("%s %s" % (t, terminal_text(n)) for t, n, _, _ in foreign[:5])
                    + (", ..." if len(foreign) > 5 else "")))

    def claim_records(self, folder: str) -> None:
        """Holds the records folder for this run (until close()), so that
        another run into it refuses rather than writing over its records."""
        if getattr(self, "_records_lock", None) is not None:
            return
        try:
            os.makedirs(folder, exist_ok=True)
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as e:
            raise LeagueError("cannot use the records folder %s: %s" % (folder, e.strerror)) from None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise LeagueError("another run is recording into %s (two runs into one folder would mix their "
                              "records)" % folder) from None
        _held.add(fd)
        self._records_lock = fd

    def close(self) -> None:
        """Lets go of the records folder, the database and its lock."""
        lock = getattr(self, "_records_lock", None)
        if lock is not None:
            _held.discard(lock)
            os.close(lock)
            self._records_lock = None
        if self.db is not None:
            self.db.close()
            self.db = None
        # The lock goes last, once SQLite holds nothing of the file.
        if self._lock is not None:
            _held.discard(self._lock)
            os.close(self._lock)
            self._lock = None

    # Settings: fixed when the league is made, so every match of it is
    # played alike; a later run that asks for others is refused.
    def settle(self, settings: dict[str, Any]) -> dict[str, Any]:
        """The settings the league plays by: these, stored, when it is new;
        else its own (ticks, kickoff, clock, seed as it was made with), and
        LeagueError where this run asks (settings["given"]) for others."""
        rows = dict(self.db.execute("SELECT key, value FROM meta WHERE key LIKE 'match.%'"))
        want = {"match." + k: json.dumps(settings[k]) for k in ("ticks", "kickoff", "clock", "seed")}
        if not rows:
            made = {"league.created": json.dumps(time.time()), "league.tarvo_version": json.dumps(tarvo_version())}
            with self.db:
                self.db.executemany("INSERT INTO meta(key, value) VALUES (?, ?)", want.items())
                self.db.executemany("INSERT OR IGNORE INTO meta(key, value) VALUES (?, ?)", made.items())
            return settings
        given = settings.get("given", set())
        for key, value in want.items():
            name = key[len("match."):]
            if name in given and rows.get(key) != value:
                raise LeagueError("%s was made with %s %s; this run asks for %s" % (
                    self.path, name, rows.get(key), value))
        stored = dict(settings)
        for key in want:
            stored[key[len("match."):]] = json.loads(rows[key])
        return stored

    def info(self) -> dict[str, Any]:
        """The league's settings as made (seed, match length, kick-off,
        clock), when it was made and by which TARVO, and the pairs played
        (whole pairs, every pairing)."""
        out = {}
        for key, value in self.db.execute("SELECT key, value FROM meta WHERE key LIKE 'match.%' OR "
                                          "key LIKE 'league.%'"):
            try:
                out[key.split(".", 1)[1]] = json.loads(value)
            except ValueError:
                pass
        out["pairs_played"] = len(self.pair_scores())
        out["matches_played"] = self.db.execute(
            "SELECT COUNT(*) FROM matches WHERE failure IS NULL").fetchone()[0]
        return out

    def add_entry(self, entry: Union["Entry", "PythonEntry"], load_error: Optional[str]) -> int:
        """The entry's id; a module seen before keeps its id (and results)."""
        with self.db:
            row = self.db.execute("SELECT id FROM modules WHERE sha256 = ? AND side = ?",
                                  entry.key).fetchone()
            if row:
                self.db.execute("UPDATE modules SET path = ?, load_error = ? WHERE id = ?",
                                (entry.path, load_error, row[0]))
                return row[0]
            cur = self.db.execute(
                "INSERT INTO modules(sha256, side, name, path, load_error, added) VALUES (?, ?, ?, ?, ?, ?)",
                (entry.sha256, entry.side, entry.name, entry.path, load_error, time.time()))
            return cur.lastrowid

    def played_pairs(self, a_id: int, b_id: int) -> set[int]:
        """The pairs of A against B with both matches played; a pair with a
        match missing or not played is played again."""
        return {r[0] for r in self.db.execute(
            "SELECT pair FROM matches WHERE a = ? AND b = ? AND failure IS NULL GROUP BY pair "
            "HAVING COUNT(*) = 2", (a_id, b_id))}

    def store(self, a_id: int, b_id: int, seed: int, lines: Iterable[tuple[str, bool]],
              records: Optional[str] = None) -> None:
        """One part's matches (each match's JSON line and whether it was
        played), all or nothing; records: the records folder when records
        are kept."""
        keys: dict[int, Any] = {}
        if records:
            for i in (a_id, b_id):
                keys[i] = self.db.execute("SELECT sha256, side FROM modules WHERE id = ?", (i,)).fetchone()
        rows = []
        for line, ok in lines:
            m = json.loads(line)
            number = m["match"]
            pair, leg = (number + 1) // 2, 1 if number % 2 else 2
            f = m.get("forfeit") if ok else None
            rows.append((a_id, b_id, pair, leg, seed, a_id if leg == 1 else b_id, b_id if leg == 1 else a_id,
                         m.get("score_left") if ok else None, m.get("score_right") if ok else None,
                         f["team"] if f else None, f["reason"] if f else None,
                         None if ok else m.get("error", "the match was not played"),
                         _pair_points(line, leg) if ok else None,
                         _record_kept(records, keys, a_id, b_id, number) if records and ok else None,
                         line))
        with self.db:
            self.db.executemany(
                "INSERT OR REPLACE INTO matches(a, b, pair, leg, seed, team1, team2, score_left, "
                "score_right, forfeit_team, forfeit_reason, failure, half_points_a, record, line) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)

    def entries(self) -> list[dict[str, Any]]:
        """Every entry, in the order they joined: id, sha256, side, name,
        path, load_error."""
        return [dict(zip(("id", "sha256", "side", "name", "path", "load_error"), r)) for r in self.db.execute(
            "SELECT id, sha256, side, name, path, load_error FROM modules ORDER BY id")]

    def pair_scores(self, ids: Optional[Collection[int]] = None) -> list[tuple[int, int, float]]:
        """(a, b, score of A 0..1) for every whole pair played."""
        rows = self.db.execute(
            "SELECT a, b, SUM(half_points_a) FROM matches WHERE failure IS NULL "
            "GROUP BY a, b, pair HAVING COUNT(*) = 2")
        return [(a, b, hp / 4.0) for a, b, hp in rows if ids is None or (a in ids and b in ids)]

    def match_rows(self) -> list[tuple[Any, ...]]:
        """Every stored match as a row (a, b, pair, leg, seed, team1, team2,
        score_left, score_right, forfeit_team, forfeit_reason, failure,
        half_points_a, line, record), in pairing, pair and leg order."""
        return self.db.execute("SELECT a, b, pair, leg, seed, team1, team2, score_left, score_right, "
                               "forfeit_team, forfeit_reason, failure, half_points_a, line, record "
                               "FROM matches ORDER BY a, b, pair, leg").fetchall()


_SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS modules (
    id INTEGER PRIMARY KEY,
    sha256 TEXT NOT NULL,
    side INTEGER NOT NULL CHECK (side IN (1, 2)),
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    load_error TEXT,
    added REAL NOT NULL,
    UNIQUE (sha256, side));
CREATE TABLE IF NOT EXISTS matches (
    a INTEGER NOT NULL REFERENCES modules(id),
    b INTEGER NOT NULL REFERENCES modules(id),
    pair INTEGER NOT NULL,
    leg INTEGER NOT NULL CHECK (leg IN (1, 2)),
    seed INTEGER,
    team1 INTEGER NOT NULL REFERENCES modules(id),
    team2 INTEGER NOT NULL REFERENCES modules(id),
    score_left INTEGER,
    score_right INTEGER,
    forfeit_team INTEGER,
    forfeit_reason TEXT,
    failure TEXT,
    half_points_a INTEGER,
    record TEXT,
    line TEXT NOT NULL,
    PRIMARY KEY (a, b, pair, leg));
"""


def league_error(league: League, entry_id: int) -> Optional[str]:
    """Why entry `entry_id` cannot play, as the database holds it, or None."""
    row = league.db.execute("SELECT load_error FROM modules WHERE id = ?", (entry_id,)).fetchone()
    return row[0] if row else None


def _uri(path: str, mode: str) -> str:
    """The database's URI: the path escaped, so that '#', '?' and '%' in a
    file name are the file's and not the URI's."""
    return "file:%s?mode=%s" % (urllib.parse.quote(os.path.abspath(path)), mode)


def _connect(path: str, mode: str) -> sqlite3.Connection:
    """A connection that treats the file's schema as untrusted: no function
    with side effects runs from a view or trigger in it, and (where this
    Python offers it) SQLite's defensive mode forbids writing the schema
    tables directly."""
    con = sqlite3.connect(_uri(path, mode), uri=True, timeout=5)
    try:
        con.execute("PRAGMA trusted_schema = OFF")
        con.execute("PRAGMA cell_size_check = ON")
        defensive = getattr(sqlite3, "SQLITE_DBCONFIG_DEFENSIVE", None)
        if defensive is not None and hasattr(con, "setconfig"):
            con.setconfig(defensive, True)
    except BaseException:
        con.close()
        raise
    return con


def _schema_objects() -> dict[str, Any]:
    """What the league's schema makes, as sqlite_master lists it, by name."""
    con = sqlite3.connect(":memory:")
    try:
        for statement in _SCHEMA.split(";"):
            if statement.strip():
                con.execute(statement)
        return {o[1]: o for o in con.execute("SELECT type, name, tbl_name, sql FROM sqlite_master")}
    finally:
        con.close()


def _hold(path: str) -> int:
    """Opens (or creates) the database file and locks it for this run; the
    descriptor, or a LeagueError when another run holds it."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK, 0o644)
    except IsADirectoryError:
        raise LeagueError("%s is a folder, not a league database" % path) from None
    except OSError as e:
        # A league records what it plays (even a run that only shows the
        # standings settles its settings), so its file must be writable.
        raise LeagueError("cannot open %s for writing: %s" % (path, e.strerror)) from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise LeagueError("%s is not a regular file, so not a league database" % path)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise LeagueError("%s is in use by another league run (one run holds a league database at a "
                              "time): wait for it to end" % path) from None
    except BaseException:
        os.close(fd)
        raise
    _held.add(fd)
    return fd


# The locks this process holds. A worker forked from it closes its copies
# at once, so that no worker outliving the run keeps the database held (the
# lock is the run's: it lasts while the run's own descriptor is open).
_held: set[int] = set()


def _drop_held() -> None:
    for fd in _held:
        try:
            os.close(fd)
        except OSError:
            pass
    _held.clear()


os.register_at_fork(after_in_child=_drop_held)
