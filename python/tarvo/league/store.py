"""The league's database: entries, the matches played, the settings the
league was made with."""

import json
import os
import sqlite3
import time

from .common import SCHEMA_VERSION, LeagueError
from .play import _pair_points, _record_kept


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


def league_error(league, entry_id):
    row = league.db.execute("SELECT load_error FROM modules WHERE id = ?", (entry_id,)).fetchone()
    return row[0] if row else None
