"""A league of strategy modules: a round robin of paired matches, ratings
fitted to every result, kept in one SQLite file.

    python3 -m tarvo.league A.so B.so:2 C.so ... [--python MODULE:ATTRIBUTE ...] [--db league.sqlite]
        [--pairs P] [--rounds R] [--seconds S | --ticks N] [--seed S]
        [--scheduler tcp://HOST:8786 | --dask] [--workers W] [--jobs J]
        [--html standings.html] [--json]

    python3 -m tarvo.league --sprt NEW OLD [--elo0 0 --elo1 10 --alpha 0.05
        --beta 0.05 --max-pairs N] ...

Each module is written for one side: ``PATH`` for team 1's side, ``PATH:2``
for team 2's. Every two modules meet in pairs of matches: each pair is one
seed played twice, the modules exchanging sides (a module on the other side
sees the field mirrored), and each round plays P pairs of every pairing.

Results go into the database as they come, one pairing's round in one
transaction, so a league that is interrupted (Ctrl-C, a kill, a crash) keeps
what it finished, and started again plays only what is missing; a module
added later plays only its own pairings; a module whose file changed is a
new entry (modules are known by the SHA-256 of their file and their side).
Ratings are a Bradley-Terry fit to all pair scores (Elo scale, mean 0, with
95 % intervals), never a running update.

Matches run on the local pool by default (--jobs processes), or on a Dask
cluster (--dask for a local one, --scheduler for a running one), with the
same results for the same seed. A forfeit counts as a loss and its reason
is kept. A module that cannot be loaded is listed as such and plays no
match. A database written by a newer version is refused and left untouched.

Python teams play beside the modules: ``--python MODULE:ATTRIBUTE`` (or
``MODULE:ATTRIBUTE:2`` for a team written for team 2) names a team object,
or a class made with no arguments, in an importable module; from Python,
``run(db, [path, MyTeam(), PythonEntry(team, side=2, name="mine")])``. A
Python team is known by its name, the source file of its class and its
pickled state (see PythonEntry), plays its pairs in the worker processes
(it must pickle), always in the worker's interpreter, never in a module
host; a Python team that raises forfeits that match.

--sprt NEW OLD plays pairs of NEW against OLD until the sequential test
decides whether NEW is better (Elo >= elo1) or not (Elo <= elo0), as
tarvo-match --sprt does, with the same statistics.
"""

import argparse
import hashlib
import html
import json
import math
import os
import pickle
import signal
import sqlite3
import sys
import time

__all__ = ["LeagueError", "League", "Entry", "PythonEntry", "run", "fit_ratings", "standings_html", "sprt", "main"]

from . import _core

SCHEMA_VERSION = 1
TICKS_PER_SECOND = _core.TICKS_PER_SECOND
SPRT = _core.SPRT_DEFAULTS  # elo0, elo1, alpha, beta, max_pairs, as tarvo-match has them
DEFAULT_PAIRS = 10
# Bradley-Terry on pair scores: one virtual drawn pair between every two
# modules that met keeps an unbeaten module's rating finite.
PRIOR_DRAWN_PAIRS = 1.0
Z95 = 1.959963984540054


class LeagueError(RuntimeError):
    pass


class Entry:
    """A module of the league: its file, the side it was written for, and
    the SHA-256 of the file's bytes (None when it cannot be read)."""

    def __init__(self, path, side=1):
        self.path = os.path.abspath(path)
        self.side = side
        self.name = os.path.basename(path) + (":2" if side == 2 else "")
        self.error = None
        try:
            with open(self.path, "rb") as f:
                self.sha256 = hashlib.sha256(f.read()).hexdigest()
        except OSError as e:
            self.sha256 = None
            self.error = "cannot read %s: %s" % (path, e.strerror)

    @classmethod
    def parse(cls, text):
        """PATH (team 1's side) or PATH:1 / PATH:2."""
        if len(text) > 2 and text[-2] == ":" and text[-1] in "12":
            return cls(text[:-2], int(text[-1]))
        if not text or text in (":1", ":2"):
            raise LeagueError("a module needs a path (PATH, or PATH:2 for a team-2 module)")
        return cls(text, 1)

    @property
    def key(self):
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

    def __init__(self, team, side=1, name=None):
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
        self.error = None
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
    def parse(cls, text):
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
    def key(self):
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


class _Across:
    """A Python team on the side it was not written for: the core shows it
    the field turned round, as it does a module on its other side."""
    played_across = True

    def __init__(self, team):
        self.team = team

    def place(self, robot, kind, x, y, heading):
        return self.team.place(robot, kind, x, y, heading)

    def decide(self, robot, view):
        return self.team.decide(robot, view)


def _play_python_part(a, own_a, b, own_b, s, first_pair, count, records):
    """Pairs where a side is a Python team: each match played by tarvo.Match
    in this process, one after another (a Python team's calls need this
    interpreter), numbered and clocked as the module pairs are. A Python
    team that raises forfeits the match, as a module that crashes does."""
    import tarvo

    def side_of(entry, own, slot):
        if isinstance(entry, PythonEntry):
            return entry.team if own == slot else _Across(entry.team)
        path = entry.local_path() if hasattr(entry, "local_path") else entry
        return "%s:%d" % (path, own)

    lines = []
    for pair in range(first_pair + 1, first_pair + count + 1):
        for leg in (1, 2):
            number = 2 * pair - 2 + leg
            first, second = ((a, own_a), (b, own_b)) if leg == 1 else ((b, own_b), (a, own_a))
            m = tarvo.Match(side_of(*first, 1), side_of(*second, 2), seed=s["seed"], clock=s["clock"],
                            kickoff=s["kickoff"], match=pair, record=bool(records),
                            isolated=s["isolated"], budget_ms=s["budget_ms"],
                            hard_limit_ms=s["hard_limit_ms"])
            try:
                m.step(s["ticks"])
                result = m.result(number)
                if records:
                    os.makedirs(records, exist_ok=True)
                    m.record(os.path.join(records, "match-%d.tarvo" % number))
            except tarvo.TeamError as e:
                left, right = m.score
                result = {"match": number, "score_left": left, "score_right": right,
                          "forfeit": {"team": e.team, "tick": e.tick, "reason": str(e)}}
            result.update(pair=pair, leg=leg)
            lines.append((json.dumps(result, separators=(",", ":")), True))
    return lines


def _pair_points(line, leg):
    """Half points of module A (team 1 in leg 1, team 2 in leg 2) from a
    match line; a forfeit loses."""
    m = json.loads(line)
    slot = 1 if leg == 1 else 2
    f = m.get("forfeit")
    if f:
        return 0 if f["team"] == slot else 2
    mine, theirs = (m["score_left"], m["score_right"]) if slot == 1 else (m["score_right"], m["score_left"])
    return 2 if mine > theirs else 1 if mine == theirs else 0


def play_part(a, own_a, b, own_b, settings, first_pair, count):
    """On a worker (or in a local process): pairs first_pair+1 .. +count of
    A against B. a and b are tournament Shipments or plain paths."""
    from . import _core
    s = settings
    python = isinstance(a, PythonEntry) or isinstance(b, PythonEntry)
    pa = a if isinstance(a, PythonEntry) else a.local_path() if hasattr(a, "local_path") else a
    pb = b if isinstance(b, PythonEntry) else b.local_path() if hasattr(b, "local_path") else b
    records = ""
    if s.get("records"):
        records = os.path.join(s["records"], _record_folder(getattr(a, "sha256", None) or _digest(pa), own_a,
                                                            getattr(b, "sha256", None) or _digest(pb), own_b))
    if python:
        return _play_python_part(a, own_a, b, own_b, s, first_pair, count, records)
    out = _core.play_pairs(pa, own_a, pb, own_b, s["ticks"], s["kickoff"], s["clock"], s["seed"],
                           first_pair, count, 1, s["isolated"], s["budget_ms"], s["hard_limit_ms"],
                           record_dir=records, name_a=os.path.basename(getattr(a, "path", a)),
                           name_b=os.path.basename(getattr(b, "path", b)))
    # A forfeit's reason names the file the user gave, not a worker's copy.
    names = {pa: getattr(a, "path", a), pb: getattr(b, "path", b)}
    lines = []
    for line, ok in out["lines"]:
        for copy, given in names.items():
            if copy != given:
                line = line.replace(json.dumps(copy)[1:-1], json.dumps(given)[1:-1])
        lines.append((line, ok))
    return lines


def _digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _record_folder(sha_a, side_a, sha_b, side_b):
    """Where a pairing's records go under the records folder: named by both
    modules' content, so a changed file never writes over another's."""
    return "%s-%d-%s-%d" % (sha_a[:16], side_a, sha_b[:16], side_b)


def record_of(records, a_sha, a_side, b_sha, b_side, match):
    """The record file of match number `match` of a pairing."""
    return os.path.join(records, _record_folder(a_sha, a_side, b_sha, b_side), "match-%d.tarvo" % match)


def _record_kept(records, keys, a_id, b_id, number):
    """The match's record file, or None when none was written (a Python team
    that raised stops its match part-way through a tick, which no record
    can hold)."""
    path = record_of(records, *keys[a_id], *keys[b_id], number)
    return path if os.path.exists(path) else None


class League:
    """The league's database: entries, the matches played, the settings the
    league was made with."""

    def __init__(self, path):
        self.path = path
        self._refuse_newer(path)
        try:
            self.db = sqlite3.connect(path)
            self.db.execute("PRAGMA foreign_keys = ON")
            with self.db:
                self.db.executescript(_SCHEMA)
                self.db.execute("INSERT OR IGNORE INTO meta(key, value) VALUES ('schema_version', ?)",
                                (str(SCHEMA_VERSION),))
        except sqlite3.DatabaseError as e:
            raise LeagueError("%s is not a league database: %s" % (path, e)) from None

    @staticmethod
    def _refuse_newer(path):
        # Looked at read-only first: a newer file is never written to.
        if not os.path.exists(path):
            return
        try:
            con = sqlite3.connect("file:%s?mode=ro" % os.path.abspath(path), uri=True)
            try:
                row = con.execute("SELECT value FROM meta WHERE key = 'schema_version'").fetchone()
            finally:
                con.close()
        except sqlite3.OperationalError as e:
            if "no such table" in str(e):
                raise LeagueError("%s is an SQLite file but not a league database" % path) from None
            raise LeagueError("cannot read %s: %s" % (path, e)) from None
        except sqlite3.DatabaseError as e:
            raise LeagueError("%s is not a league database: %s" % (path, e)) from None
        version = int(row[0]) if row and str(row[0]).isdigit() else None
        if version is None:
            raise LeagueError("%s holds no league version" % path)
        if version > SCHEMA_VERSION:
            raise LeagueError("%s was written by a newer TARVO (league database version %d; this one "
                              "reads up to %d): it is left as it is" % (path, version, SCHEMA_VERSION))

    def close(self):
        self.db.close()

    # Settings: fixed when the league is made, so every match of it is
    # played alike; a later run that asks for others is refused.
    def settle(self, settings):
        rows = dict(self.db.execute("SELECT key, value FROM meta WHERE key LIKE 'match.%'"))
        want = {"match." + k: json.dumps(settings[k]) for k in ("ticks", "kickoff", "clock", "seed")}
        if not rows:
            with self.db:
                self.db.executemany("INSERT INTO meta(key, value) VALUES (?, ?)", want.items())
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

    def add_entry(self, entry, load_error):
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

    def played_pairs(self, a_id, b_id):
        return {r[0] for r in self.db.execute(
            "SELECT pair FROM matches WHERE a = ? AND b = ? GROUP BY pair HAVING COUNT(*) = 2",
            (a_id, b_id))}

    def store(self, a_id, b_id, seed, lines, records=None):
        """One part's matches, all or nothing; records: the records folder
        when records are kept."""
        keys = {}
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

    def entries(self):
        return [dict(zip(("id", "sha256", "side", "name", "path", "load_error"), r)) for r in self.db.execute(
            "SELECT id, sha256, side, name, path, load_error FROM modules ORDER BY id")]

    def pair_scores(self, ids=None):
        """(a, b, score of A 0..1) for every whole pair played."""
        rows = self.db.execute(
            "SELECT a, b, SUM(half_points_a) FROM matches WHERE failure IS NULL "
            "GROUP BY a, b, pair HAVING COUNT(*) = 2")
        return [(a, b, hp / 4.0) for a, b, hp in rows if ids is None or (a in ids and b in ids)]

    def match_rows(self):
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


def fit_ratings(ids, pair_scores, iterations=10000, tolerance=1e-10):
    """Bradley-Terry strengths from pair scores (a, b, score of A 0..1), as
    Elo (400 log10 of the strength ratio), mean 0, each with the half width
    of its 95 % interval from the fit's information matrix. Returns
    {id: (elo, half_width)}; a module with no result gets (None, None)."""
    import numpy as np
    played = sorted({i for a, b, _ in pair_scores for i in (a, b)} & set(ids))
    if len(played) < 2:
        return {i: (None, None) for i in ids}
    index = {m: k for k, m in enumerate(played)}
    n = len(played)
    wins = np.zeros((n, n))   # wins[i, j]: pair points of i against j
    games = np.zeros((n, n))
    for a, b, s in pair_scores:
        if a in index and b in index:
            i, j = index[a], index[b]
            wins[i, j] += s
            wins[j, i] += 1 - s
            games[i, j] += 1
            games[j, i] += 1
    met = games > 0
    wins += met * PRIOR_DRAWN_PAIRS / 2
    games += met * PRIOR_DRAWN_PAIRS
    # Hunter's MM iteration: p_i <- W_i / sum_j n_ij / (p_i + p_j).
    p = np.ones(n)
    total = wins.sum(axis=1)
    for _ in range(iterations):
        denom = (games / (p[:, None] + p[None, :])).sum(axis=1)
        new = total / denom
        new /= np.exp(np.log(new).mean())
        if np.max(np.abs(np.log(new) - np.log(p))) < tolerance:
            p = new
            break
        p = new
    theta = np.log(p)
    q = p[:, None] / (p[:, None] + p[None, :])
    w = games * q * (1 - q)
    info = np.diag(w.sum(axis=1)) - w
    cov = np.linalg.pinv(info)   # of the strengths centred on their mean
    scale = 400 / math.log(10)
    out = {i: (None, None) for i in ids}
    for m, k in index.items():
        out[m] = (float((theta[k] - theta.mean()) * scale),
                  float(Z95 * math.sqrt(max(cov[k, k], 0.0)) * scale))
    return out


def _settings(args):
    from . import options
    ticks = options.match_ticks(args.ticks, args.seconds)  # tarvo-match's rules and words
    given = set()
    if args.ticks is not None or args.seconds is not None:
        given.add("ticks")
    if args.seed is not None:
        given.add("seed")
    if args.no_kickoff:
        given.add("kickoff")
    return {"ticks": ticks, "kickoff": not args.no_kickoff, "clock": "match",
            "seed": args.seed if args.seed is not None else 1, "isolated": not args.in_process,
            "budget_ms": args.budget_ms, "hard_limit_ms": args.hard_limit_ms, "given": given,
            "records": os.path.abspath(args.records) if args.records else None}


def _load_error(entry, settings):
    """Why a module cannot play, or None."""
    from . import _core
    if entry.error:
        return entry.error
    if isinstance(entry, PythonEntry):
        return None
    try:
        _core.play_pairs(entry.path, entry.side, entry.path, entry.side, 1, False, "wall", None, 0, 0,
                         1, settings["isolated"], settings["budget_ms"], settings["hard_limit_ms"])
    except (OSError, ValueError) as e:
        return str(e)
    return None


class _LocalPool:
    """Parts played by worker processes on this machine."""

    def __init__(self, jobs):
        import concurrent.futures
        import multiprocessing
        self.pool = concurrent.futures.ProcessPoolExecutor(
            max_workers=jobs, mp_context=multiprocessing.get_context("fork"))

    def submit(self, *args):
        return self.pool.submit(play_part, *args)

    def as_completed(self, futures):
        import concurrent.futures
        return concurrent.futures.as_completed(futures)

    def ship(self, entry):
        return entry if isinstance(entry, PythonEntry) else entry.path

    def close(self):
        self.pool.shutdown(wait=False, cancel_futures=True)


class _DaskPool:
    """Parts played on a Dask cluster; modules go by content."""

    def __init__(self, scheduler, workers):
        from distributed import Client, LocalCluster
        self.cluster = None
        if scheduler:
            self.client = Client(scheduler)
        else:
            self.cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                        processes=True, host="127.0.0.1", dashboard_address=None)
            self.client = Client(self.cluster)
        self.shipped = {}

    def ship(self, entry):
        from .tournament import Shipment
        if isinstance(entry, PythonEntry):
            return entry  # pickled with each part
        if entry.key not in self.shipped:
            [self.shipped[entry.key]] = self.client.scatter([Shipment(entry.path)], broadcast=True)
        return self.shipped[entry.key]

    def submit(self, *args):
        return self.client.submit(play_part, *args, key="tarvo-league-%s" % os.urandom(8).hex(),
                                  retries=2)

    def as_completed(self, futures):
        from distributed import as_completed
        return as_completed(list(futures))

    def close(self):
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def play_league(league, entries, settings, pairs, rounds, pool, say=lambda text: None):
    """Plays whatever the league lacks of `rounds` rounds of `pairs` pairs
    for every two loadable entries. Returns the number of pairs played."""
    named = {}
    for e in entries:
        if isinstance(e, PythonEntry) and named.setdefault(e.name, e.key) != e.key:
            raise LeagueError("two different Python teams are named %s: give each a name of its own" % e.name)
    ids = {}
    for e in entries:
        err = _load_error(e, settings)
        ids[e.key] = league.add_entry(e, err)
        if err:
            say("%s cannot play: %s" % (e.name, err))
    playable = sorted((e for e in entries if not (e.error or league_error(league, ids[e.key]))),
                      key=lambda e: e.key)
    seen = set()
    unique = []
    for e in playable:
        if e.key not in seen:
            seen.add(e.key)
            unique.append(e)
    work = []
    for i, a in enumerate(unique):
        for b in unique[i + 1:]:
            done = league.played_pairs(ids[a.key], ids[b.key])
            for r in range(rounds):
                first = r * pairs
                missing = [k for k in range(first + 1, first + pairs + 1) if k not in done]
                # Each run of consecutive missing pairs is one part.
                for k in missing:
                    if work and work[-1][:2] == (a, b) and work[-1][2] + work[-1][3] == k - 1:
                        work[-1] = (a, b, work[-1][2], work[-1][3] + 1)
                    else:
                        work.append((a, b, k - 1, 1))
    total = sum(w[3] for w in work)
    say("%d pairs to play in %d parts" % (total, len(work)))
    if not work:
        return 0
    futures = {}
    for a, b, first, count in work:
        fut = pool.submit(pool.ship(a), a.side, pool.ship(b), b.side, settings, first, count)
        futures[fut] = (a, b, first, count)
    played = 0
    for fut in pool.as_completed(futures):
        a, b, first, count = futures[fut]
        lines = fut.result()
        numbers = [json.loads(line)["match"] for line, _ in lines]
        if numbers != list(range(2 * first + 1, 2 * (first + count) + 1)):
            raise LeagueError("a part of %s against %s came back with the wrong matches" % (a.name, b.name))
        league.store(ids[a.key], ids[b.key], settings["seed"], lines, settings.get("records"))
        played += count
        say("%s against %s: pairs %d..%d (%d of %d pairs)" % (a.name, b.name, first + 1, first + count,
                                                             played, total))
    return played


def run(db, teams, pairs=DEFAULT_PAIRS, rounds=1, seconds=None, ticks=None, seed=None, kickoff=True,
        jobs=None, isolated=True, budget_ms=_core.DEFAULT_BUDGET_MS, hard_limit_ms=_core.DEFAULT_HARD_LIMIT_MS,
        records=None, say=lambda text: None):
    """Plays what the league in database `db` lacks for `teams` and returns
    its standings (as standings() gives them, for these teams).

    A team is a module path (PATH, or PATH:2 for a team-2 module), an Entry,
    a PythonEntry, or a Python team itself (written for side 1; wrap it in
    PythonEntry for side 2 or a name of its own). isolated=True plays the
    modules in module hosts; a Python team always plays in the worker's
    interpreter. Settings as on the command line: the match length, seed
    and kick-off are fixed when the league is made."""
    entries = []
    for t in teams:
        if isinstance(t, (Entry, PythonEntry)):
            entries.append(t)
        elif isinstance(t, (str, bytes, os.PathLike)):
            entries.append(Entry.parse(os.fsdecode(t)))
        else:
            entries.append(PythonEntry(t))
    args = argparse.Namespace(ticks=ticks, seconds=seconds, seed=seed, no_kickoff=not kickoff,
                              in_process=not isolated, budget_ms=budget_ms, hard_limit_ms=hard_limit_ms,
                              records=records)
    settings = _settings(args)
    league = League(os.fspath(db))
    pool = None
    try:
        settings = league.settle(settings)
        pool = _LocalPool(jobs or os.cpu_count() or 1)
        play_league(league, entries, settings, pairs, rounds, pool, say)
        keys = {e.key for e in entries}
        return standings(league, {r["id"] for r in league.entries() if (r["sha256"], r["side"]) in keys})
    finally:
        if pool is not None:
            pool.close()
        league.close()


def league_error(league, entry_id):
    row = league.db.execute("SELECT load_error FROM modules WHERE id = ?", (entry_id,)).fetchone()
    return row[0] if row else None


def standings(league, ids=None):
    """The standings as plain data: entries with ratings, head-to-head,
    forfeits and the modules that cannot play."""
    entries = [e for e in league.entries() if ids is None or e["id"] in ids]
    playing = [e["id"] for e in entries if not e["load_error"]]
    scores = league.pair_scores(set(playing))
    ratings = fit_ratings(playing, scores)
    h2h = {}
    for a, b, s in scores:
        for x, y, v in ((a, b, s), (b, a, 1 - s)):
            d = h2h.setdefault((x, y), {"pairs": 0, "points": 0.0})
            d["pairs"] += 1
            d["points"] += 2 * v
    games = {}
    forfeits = []
    records = {}
    for row in league.match_rows():
        a, b, pair, leg, seed, t1, t2, sl, sr, ft, reason, failure, hp, line, record = row
        if record:
            records.setdefault((a, b), os.path.dirname(record))
        if failure is None:
            for m, pts in ((a, hp), (b, 2 - hp)):
                g = games.setdefault(m, [0, 0, 0])
                g[0 if pts == 2 else 1 if pts == 1 else 2] += 1
        if ft:
            forfeits.append({"module": t1 if ft == 1 else t2, "pair": pair, "leg": leg, "reason": reason,
                             "record": record})
    table = []
    for e in entries:
        elo, half = ratings.get(e["id"], (None, None))
        w, d, l = games.get(e["id"], [0, 0, 0])
        table.append(dict(e, elo=elo, interval=half, wins=w, draws=d, losses=l))
    table.sort(key=lambda r: (r["elo"] is None, -(r["elo"] or 0)))
    return {"table": table, "head_to_head": h2h, "forfeits": forfeits, "records": records}


def standings_html(data, title="TARVO league"):
    """One self-contained page (no script, no outside file): ratings with
    intervals, head-to-head, forfeits, modules that cannot play."""
    e = html.escape
    rows = [r for r in data["table"]]
    names = {r["id"]: r["name"] for r in rows}
    rated = [r for r in rows if r["elo"] is not None]
    lo = min([r["elo"] - r["interval"] for r in rated] + [-100])
    hi = max([r["elo"] + r["interval"] for r in rated] + [100])
    width, left = 360, 10

    def x(v):
        return left + (v - lo) / (hi - lo) * (width - 2 * left)

    out = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title><style>"
           "body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:2em}"
           "td,th{border:1px solid #bbb;padding:4px 8px;text-align:right}td.n,th.n{text-align:left}"
           "</style></head><body><h1>%s</h1>" % (e(title), e(title)),
           "<h2>Standings</h2><table><tr><th>#</th><th class='n'>module</th><th>Elo</th>"
           "<th>95 % interval</th><th></th><th>won</th><th>drawn</th><th>lost</th><th class='n'>SHA-256</th></tr>"]
    for k, r in enumerate(rows, 1):
        if r["load_error"]:
            continue
        if r["elo"] is None:
            bar, elo, iv = "", "&ndash;", "&ndash;"
        else:
            a, b, c = x(r["elo"] - r["interval"]), x(r["elo"]), x(r["elo"] + r["interval"])
            bar = ("<svg width='%d' height='14'><line x1='%.1f' x2='%.1f' y1='7' y2='7' stroke='#468' "
                   "stroke-width='3'/><circle cx='%.1f' cy='7' r='4' fill='#c33'/><line x1='%.1f' x2='%.1f' "
                   "y1='0' y2='14' stroke='#999'/></svg>" % (width, a, c, b, x(0), x(0)))
            elo = "%+.0f" % r["elo"]
            iv = "%+.0f .. %+.0f" % (r["elo"] - r["interval"], r["elo"] + r["interval"])
        out.append("<tr><td>%d</td><td class='n'>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%d</td>"
                   "<td>%d</td><td>%d</td><td class='n'><code>%s</code></td></tr>" % (
                       k, e(r["name"]), elo, iv, bar, r["wins"], r["draws"], r["losses"], e(r["sha256"][:12])))
    out.append("</table>")
    playing = [r for r in rows if not r["load_error"]]
    out.append("<h2>Head to head</h2><p>Points the row's module took from the column's (at most 2 a pair) / pairs played.</p>"
               "<table><tr><th class='n'></th>%s</tr>" % "".join("<th>%s</th>" % e(r["name"]) for r in playing))
    for r in playing:
        cells = []
        for c in playing:
            d = data["head_to_head"].get((r["id"], c["id"]))
            folder = data.get("records", {}).get((r["id"], c["id"])) or data.get("records", {}).get((c["id"], r["id"]))
            if d is None:
                cells.append("<td>&ndash;</td>")
            elif folder:
                cells.append("<td><a href='%s'>%.1f / %d</a></td>" % (e(_file_url(folder)), d["points"], d["pairs"]))
            else:
                cells.append("<td>%.1f / %d</td>" % (d["points"], d["pairs"]))
        out.append("<tr><th class='n'>%s</th>%s</tr>" % (e(r["name"]), "".join(cells)))
    out.append("</table><h2>Forfeits</h2>")
    if data["forfeits"]:
        out.append("<table><tr><th class='n'>module</th><th>pair</th><th>leg</th><th class='n'>reason</th>"
                   "<th class='n'>record</th></tr>")
        for f in data["forfeits"]:
            rec = f.get("record")
            link = "<a href='%s'>%s</a>" % (e(_file_url(rec)), e(os.path.basename(rec))) if rec else ""
            out.append("<tr><td class='n'>%s</td><td>%d</td><td>%d</td><td class='n'>%s</td><td class='n'>%s</td></tr>" % (
                e(names.get(f["module"], "?")), f["pair"], f["leg"], e(f["reason"] or ""), link))
        out.append("</table>")
    else:
        out.append("<p>None.</p>")
    broken = [r for r in rows if r["load_error"]]
    if broken:
        out.append("<h2>Modules that cannot play</h2><table>")
        for r in broken:
            out.append("<tr><td class='n'>%s</td><td class='n'>%s</td></tr>" % (e(r["name"]), e(r["load_error"])))
        out.append("</table>")
    out.append("<p>Ratings: Bradley-Terry fitted to every pair's score (a pair: one seed played twice, "
               "the modules exchanging sides), Elo scale, mean 0.</p></body></html>")
    return "\n".join(out)


def _file_url(path):
    import pathlib
    return pathlib.Path(os.path.abspath(path)).as_uri()


def standings_text(data):
    lines = ["%-3s %-28s %7s %17s %5s %5s %5s" % ("#", "module", "Elo", "95 % interval", "won", "drawn", "lost")]
    k = 0
    for r in data["table"]:
        if r["load_error"]:
            continue
        k += 1
        if r["elo"] is None:
            elo = iv = "-"
        else:
            elo = "%+.0f" % r["elo"]
            iv = "%+.0f .. %+.0f" % (r["elo"] - r["interval"], r["elo"] + r["interval"])
        lines.append("%-3d %-28s %7s %17s %5d %5d %5d" % (k, r["name"], elo, iv, r["wins"], r["draws"],
                                                          r["losses"]))
    for r in data["table"]:
        if r["load_error"]:
            lines.append("cannot play: %s: %s" % (r["name"], r["load_error"]))
    for f in data["forfeits"]:
        lines.append("forfeit: pair %d leg %d: %s" % (f["pair"], f["leg"], f["reason"]))
    return "\n".join(lines) + "\n"


def sprt(new, old, elo0=SPRT["elo0"], elo1=SPRT["elo1"], alpha=SPRT["alpha"], beta=SPRT["beta"],
         max_pairs=SPRT["max_pairs"], seconds=_core.DEFAULT_TICKS / TICKS_PER_SECOND, seed=1, jobs=None,
         isolated=True, budget_ms=_core.DEFAULT_BUDGET_MS, hard_limit_ms=_core.DEFAULT_HARD_LIMIT_MS):
    """Pairs of NEW against OLD (Entries, or PATH / PATH:2 texts) until the
    sequential test decides; the same run as tarvo-match --sprt. Returns a
    dict: pentanomial, pairs, llr, lower, upper, verdict, elo."""
    from . import _core
    a = new if isinstance(new, Entry) else Entry.parse(new)
    b = old if isinstance(old, Entry) else Entry.parse(old)
    for m in (a, b):
        if m.error:
            raise LeagueError(m.error)
    out = _core.play_pairs(a.path, a.side, b.path, b.side, round(seconds * TICKS_PER_SECOND), True, "match",
                           seed, 0, max_pairs, jobs or os.cpu_count() or 1, isolated, budget_ms, hard_limit_ms,
                           {"elo0": elo0, "elo1": elo1, "alpha": alpha, "beta": beta, "max_pairs": max_pairs})
    result = dict(out["sprt"])
    result.update(pentanomial=out["pentanomial"], pairs=sum(out["pentanomial"]), elo=out["elo"],
                  failed_pairs=out["failed_pairs"])
    return result


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m tarvo.league",
                                 description="A round robin of paired matches between strategy modules.")
    ap.add_argument("modules", nargs="*", help="module files: PATH (team 1's side) or PATH:2")
    ap.add_argument("--python", action="append", default=[], metavar="MODULE:ATTRIBUTE",
                    help="a Python team: an importable module's team object or class (MODULE:ATTRIBUTE, "
                         "MODULE:ATTRIBUTE:2 for team 2); repeat for more")
    ap.add_argument("--db", default="league.sqlite", help="the league's database (default league.sqlite)")
    ap.add_argument("--pairs", type=int, default=DEFAULT_PAIRS, help="pairs per pairing and round (default 10)")
    ap.add_argument("--rounds", type=int, default=1, help="rounds (default 1)")
    length = ap  # --ticks against --seconds: tarvo-match's rule (options.check)
    length.add_argument("--ticks", type=int, help="running ticks per match")
    length.add_argument("--seconds",
                        help="match time per match (default %g)" % (_core.DEFAULT_TICKS / TICKS_PER_SECOND))
    ap.add_argument("--no-kickoff", action="store_true", help="start without a kick-off")
    ap.add_argument("--seed", type=int, help="seed of the match clock (default 1; fixed when the league is made)")
    ap.add_argument("--jobs", type=int, help="local worker processes (default: one per core)")
    ap.add_argument("--dask", action="store_true", help="play on a local Dask cluster")
    ap.add_argument("--scheduler", help="play on the Dask cluster of this scheduler (tcp://HOST:8786)")
    ap.add_argument("--workers", type=int, help="workers of the local Dask cluster")
    ap.add_argument("--in-process", action="store_true", help="modules in the match processes, no module hosts")
    ap.add_argument("--budget-ms", type=int,
                    help="time a module's call may take (default %d)" % _core.DEFAULT_BUDGET_MS)
    ap.add_argument("--hard-limit-ms", type=int,
                    help="past this a host is killed (default %d)" % _core.DEFAULT_HARD_LIMIT_MS)
    ap.add_argument("--html", help="write the standings page here")
    ap.add_argument("--records", help="keep every match's record under this folder (one folder a pairing); "
                                      "the page links to them")
    ap.add_argument("--json", action="store_true", help="the standings as one JSON object on stdout")
    ap.add_argument("--quiet", action="store_true", help="no progress on stderr")
    ap.add_argument("--sprt", action="store_true", help="a sequential test of the first module against the second")
    ap.add_argument("--elo0", type=float, default=SPRT["elo0"], help="H0: NEW no better (default %g)" % SPRT["elo0"])
    ap.add_argument("--elo1", type=float, default=SPRT["elo1"], help="H1: NEW better (default %g)" % SPRT["elo1"])
    ap.add_argument("--alpha", type=float, default=SPRT["alpha"], help="default %g" % SPRT["alpha"])
    ap.add_argument("--beta", type=float, default=SPRT["beta"], help="default %g" % SPRT["beta"])
    ap.add_argument("--max-pairs", type=int, default=SPRT["max_pairs"],
                    help="the sequential test's cap on pairs (default %d)" % SPRT["max_pairs"])
    args = ap.parse_args(argv)

    def say(text):
        if not args.quiet:
            print("tarvo.league: %s" % text, file=sys.stderr, flush=True)

    if args.pairs < 1 or args.rounds < 1:
        ap.error("--pairs and --rounds must be 1 or more")
    if args.jobs is not None and args.jobs < 1:
        ap.error("--jobs must be 1 or more")
    # What tarvo-match shares, by tarvo-match's own rules and words.
    from . import options
    o = options.check(ap, ticks=args.ticks, seconds=args.seconds, seed=args.seed, in_process=args.in_process,
                      budget_ms=args.budget_ms, hard_limit_ms=args.hard_limit_ms)
    args.budget_ms, args.hard_limit_ms = o["budget_ms"], o["hard_limit_ms"]
    try:
        settings = _settings(args)
        if args.sprt:
            if len(args.modules) != 2 or args.python:
                ap.error("--sprt takes two modules: NEW OLD")
            r = sprt(args.modules[0], args.modules[1], args.elo0, args.elo1, args.alpha, args.beta,
                     args.max_pairs, settings["ticks"] / TICKS_PER_SECOND, settings["seed"], args.jobs,
                     settings["isolated"], args.budget_ms, args.hard_limit_ms)
            if args.json:
                print(json.dumps(r))
            else:
                e = r["elo"]
                print("pairs %d, pentanomial %s, LLR %.3f (%.3f, %.3f): %s; Elo %s" % (
                    r["pairs"], " ".join(map(str, r["pentanomial"])), r["llr"], r["lower"], r["upper"],
                    {"H1": "H1 accepted", "H0": "H0 accepted"}.get(r["verdict"], r["verdict"]),
                    "-" if e["elo"] is None else "%+.1f (95 %%: %s .. %s)" % (
                        e["elo"], "-inf" if e["low"] is None else "%+.1f" % e["low"],
                        "+inf" if e["high"] is None else "%+.1f" % e["high"])))
            return 0
        entries = [Entry.parse(m) for m in args.modules] + [PythonEntry.parse(t) for t in args.python]
        league = League(args.db)
    except (LeagueError, ValueError, OSError) as e:
        print("tarvo.league: %s" % e, file=sys.stderr)
        return 1
    pool = None
    try:
        settings = league.settle(settings)
        if entries:
            pool = (_DaskPool(args.scheduler, args.workers) if args.dask or args.scheduler
                    else _LocalPool(args.jobs or os.cpu_count() or 1))
            start = time.monotonic()
            played = play_league(league, entries, settings, args.pairs, args.rounds, pool, say)
            say("%d pairs played in %.1f s" % (played, time.monotonic() - start))
        ids = None
        if entries:
            keys = {e.key for e in entries}
            ids = {r["id"] for r in league.entries() if (r["sha256"], r["side"]) in keys}
        data = standings(league, ids)
        if args.json:
            print(json.dumps({"standings": data["table"], "forfeits": data["forfeits"],
                              "head_to_head": [{"module": a, "opponent": b, **v}
                                               for (a, b), v in sorted(data["head_to_head"].items())]}))
        else:
            sys.stdout.write(standings_text(data))
        if args.html:
            with open(args.html, "w", encoding="utf-8") as f:
                f.write(standings_html(data))
    except KeyboardInterrupt:
        say("interrupted: what finished is kept in %s" % args.db)
        return 128 + signal.SIGINT
    except (LeagueError, OSError, ValueError) as e:
        print("tarvo.league: %s" % e, file=sys.stderr)
        return 1
    finally:
        if pool is not None:
            pool.close()
        league.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
