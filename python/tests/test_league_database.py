"""A league database is data, never code: what the league refuses to open
and leaves untouched, paths that are not URIs, one run at a time, modules
played from the copy that was hashed, names and reasons escaped on the
terminal, and what a resume counts."""

import os
import shutil
import sqlite3
import subprocess
import sys

import pytest

import tarvo
from tarvo import league
from conftest import module_path

SHORT = ["--seconds", "3", "--pairs", "2", "--in-process", "--quiet", "--seed", "4"]


@pytest.fixture
def modules(tmp_path):
    """ZORVIK1 and robots that never move, in a folder of the test's own."""
    z1, still = str(tmp_path / "z1.so"), str(tmp_path / "still.so")
    shutil.copy(tarvo.shipped_module("ZORVIK1"), z1)
    shutil.copy(module_path("tarvo_sides_module"), still)
    return [z1, still]


def made(path, modules):
    assert league.main([*modules, "--db", str(path), *SHORT]) == 0
    return path


# What a shared file may carry besides the league's own tables; each is
# refused before anything is written. The trigger is the one that turned a
# victim's draws into losses.
PLANTED = {
    "trigger": ("CREATE TRIGGER t AFTER INSERT ON matches BEGIN "
                "UPDATE matches SET half_points_a = 0 WHERE rowid = new.rowid; END", "trigger t"),
    "view": ("CREATE VIEW v AS SELECT * FROM modules", "view v"),
    "table": ("CREATE TABLE notes (text TEXT)", "table notes"),
    "index": ("CREATE INDEX i ON matches (seed)", "index i"),
    "altered table": ("ALTER TABLE matches ADD COLUMN note TEXT DEFAULT 'x'", "table matches"),
}


@pytest.mark.parametrize("kind", sorted(PLANTED))
def test_a_database_with_objects_the_league_did_not_make_is_refused_untouched(tmp_path, modules, capsys,
                                                                              kind):
    db = made(tmp_path / "l.sqlite", modules)
    sql, named = PLANTED[kind]
    con = sqlite3.connect(str(db))
    con.execute(sql)
    con.commit()
    con.close()
    capsys.readouterr()
    before = db.read_bytes()
    assert league.main([*modules, "--db", str(db), *SHORT, "--pairs", "4"]) == 1
    err = capsys.readouterr().err
    assert "schema objects the league does not make" in err and named in err, err
    assert db.read_bytes() == before


def test_the_next_schema_version_is_refused_and_an_older_file_of_this_one_opens(tmp_path, modules, capsys):
    # One version newer (with a table of its own, as a newer schema would
    # have): refused as newer, never written to.
    db = made(tmp_path / "next.sqlite", modules)
    con = sqlite3.connect(str(db))
    con.execute("UPDATE meta SET value = ? WHERE key = 'schema_version'", (str(league.SCHEMA_VERSION + 1),))
    con.execute("CREATE TABLE ratings_cache (id INTEGER)")
    con.commit()
    con.close()
    capsys.readouterr()
    before = db.read_bytes()
    assert league.main([*modules, "--db", str(db), *SHORT]) == 1
    assert "newer TARVO" in capsys.readouterr().err
    assert db.read_bytes() == before
    # A file made as earlier runs made it (the schema in one script) is the
    # league's own.
    old = tmp_path / "old.sqlite"
    con = sqlite3.connect(str(old))
    con.executescript(league.store._SCHEMA)
    con.execute("INSERT INTO meta VALUES ('schema_version', '1')")
    con.commit()
    con.close()
    assert league.main([*modules, "--db", str(old), *SHORT]) == 0


@pytest.mark.parametrize("name", ["league#1.sqlite", "what?.sqlite", "100%.sqlite"])
def test_a_database_path_is_a_file_name_not_a_uri(tmp_path, modules, name):
    folder = tmp_path / "dbs"
    folder.mkdir()
    db = folder / name
    made(db, modules)
    assert league.main([*modules, "--db", str(db), *SHORT, "--pairs", "3"]) == 0
    assert os.listdir(folder) == [name]
    con = sqlite3.connect(str(db))
    assert con.execute("SELECT COUNT(*) FROM matches").fetchone()[0] == 3 * 2
    con.close()


def test_one_run_holds_a_database_at_a_time(tmp_path, modules, capsys):
    db = tmp_path / "l.sqlite"
    held = league.League(str(db))
    try:
        assert league.main([*modules, "--db", str(db), *SHORT]) == 1
        assert "in use by another league run" in capsys.readouterr().err
    finally:
        held.close()
    assert league.main([*modules, "--db", str(db), *SHORT]) == 0
    # Two runs started together on a new file: each either plays or is
    # refused with that line, never a traceback or "not a league database".
    cmd = [sys.executable, "-m", "tarvo.league", *modules, *SHORT]
    for k in range(3):
        path = str(tmp_path / ("race-%d.sqlite" % k))
        procs = [subprocess.Popen([*cmd, "--db", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True) for _ in range(2)]
        outcomes = [(p.wait(timeout=120), p.stderr.read()) for p in procs]
        for p in procs:
            p.stderr.close()
        assert any(code == 0 for code, _ in outcomes), outcomes
        for code, err in outcomes:
            assert code == 0 and err == "" or code == 1 and "in use by another league run" in err, outcomes


def test_a_module_swapped_after_it_was_hashed_never_plays_under_that_hash(tmp_path, modules):
    # Isolated, as by default: the crashing module would forfeit every match.
    entry = league.Entry(modules[0])
    os.replace(_copy(module_path("tarvo_crashing_module"), tmp_path / "crash.so"), modules[0])
    got = league.run(tmp_path / "l.sqlite", [entry, modules[1]], pairs=2, seconds=3, jobs=2)
    assert got["forfeits"] == []
    stored = {r["name"]: r for r in got["table"]}
    assert stored["z1.so"]["sha256"] == entry.sha256
    assert stored["z1.so"]["wins"] + stored["z1.so"]["draws"] + stored["z1.so"]["losses"] == 4


def _copy(src, dst):
    shutil.copy(src, dst)
    return str(dst)


def test_names_and_reasons_reach_the_terminal_escaped(tmp_path, capsys):
    hostile = str(tmp_path / "evil\x1b[31m\nforged\u009b.so")
    shutil.copy(module_path("tarvo_crashing_module"), hostile)
    z1 = _copy(tarvo.shipped_module("ZORVIK1"), tmp_path / "z1.so")
    db = tmp_path / "l.sqlite"
    assert league.main([z1, hostile, "--db", str(db), "--seconds", "3", "--pairs", "1", "--seed", "4"]) == 0
    out, err = capsys.readouterr()
    for text in (out, err):
        assert "\x1b" not in text and "\u009b" not in text
        assert "\\x1b[31m\\nforged\\u009b.so" in text
        assert all(line.startswith(("tarvo.league: ", "#", "1 ", "2 ", "Elo relative", "forfeit: ", "cannot play: "))
                   for line in text.splitlines()), text
    # Each forfeit listed under the module that forfeited, in both legs.
    forfeits = [line for line in out.splitlines() if line.startswith("forfeit: ")]
    assert len(forfeits) == 2 and all(line.startswith("forfeit: evil\\x1b") for line in forfeits)


def test_a_resume_plays_again_a_pair_half_played_or_with_a_match_not_played(tmp_path, modules):
    db = made(tmp_path / "l.sqlite", modules)
    whole = made(tmp_path / "whole.sqlite", modules)
    con = sqlite3.connect(str(db))
    con.execute("DELETE FROM matches WHERE pair = 1 AND leg = 2")
    con.execute("UPDATE matches SET failure = 'the match was not played', half_points_a = NULL "
                "WHERE pair = 2 AND leg = 2")
    con.commit()
    half = standings_of(db)
    assert sum(r["wins"] + r["draws"] + r["losses"] for r in half["table"]) == 2 * 2  # the whole legs only
    assert half["head_to_head"] == {}  # no pair counted
    assert league.main([*modules, "--db", str(db), *SHORT]) == 0
    assert _lines(db) == _lines(whole)
    assert standings_of(db)["table"] == standings_of(whole)["table"]


def standings_of(path):
    lg = league.League(str(path))
    try:
        return league.standings(lg)
    finally:
        lg.close()


def _lines(path):
    con = sqlite3.connect(str(path))
    try:
        return con.execute("SELECT pair, leg, failure, half_points_a, line FROM matches "
                           "ORDER BY pair, leg").fetchall()
    finally:
        con.close()
