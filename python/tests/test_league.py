"""The league: resume, new modules and changed files, a killed run, Dask
against the local pool, refused databases, the rating fit; and the
sequential test from Python."""

import json
import math
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

import tarvo
from tarvo import _core, league
from conftest import module_path

SHORT = ["--seconds", "5", "--pairs", "3", "--in-process", "--quiet", "--seed", "4"]


@pytest.fixture
def modules(tmp_path):
    """Three modules in a folder of the test's own: ZORVIK1, ZORVIK2 (a
    team-2 module) and robots that never move."""
    paths = {}
    for name, src in (("z1.so", tarvo.shipped_module("ZORVIK1")), ("z2.so", tarvo.shipped_module("ZORVIK2")),
                      ("still.so", module_path("tarvo_sides_module"))):
        paths[name] = str(tmp_path / name)
        shutil.copy(src, paths[name])
    return [paths["z1.so"], paths["z2.so"] + ":2", paths["still.so"]]


def run_league(db, modules, *extra):
    return league.main([*modules, "--db", str(db), *SHORT, *extra])


def rows(db):
    con = sqlite3.connect(str(db))
    try:
        return con.execute("SELECT m1.sha256, m1.side, m2.sha256, m2.side, pair, leg, line FROM matches "
                           "JOIN modules m1 ON m1.id = a JOIN modules m2 ON m2.id = b "
                           "ORDER BY 1, 2, 3, 4, 5, 6").fetchall()
    finally:
        con.close()


def test_resume_plays_nothing_twice_and_a_new_module_only_its_pairings(tmp_path, modules, capsys):
    db = tmp_path / "l.sqlite"
    assert run_league(db, modules[:2]) == 0
    assert len(rows(db)) == 2 * 3           # one pairing, 3 pairs of 2 matches
    first = rows(db)
    assert run_league(db, modules[:2]) == 0  # nothing missing: nothing played
    assert rows(db) == first
    assert run_league(db, modules) == 0      # the third module: its 2 pairings only
    after = rows(db)
    assert len(after) == 3 * 2 * 3
    assert set(first) <= set(after)
    out = capsys.readouterr().out
    assert "z1.so" in out and "still.so" in out


def test_a_changed_file_is_a_new_entry(tmp_path, modules):
    # Each run in a process of its own, as a user's would be: a process
    # that has loaded a module keeps the copy it loaded.
    db = tmp_path / "l.sqlite"
    cmd = [sys.executable, "-m", "tarvo.league", modules[0], modules[2], "--db", str(db), *SHORT]
    subprocess.run(cmd, check=True, capture_output=True)
    fresh = tmp_path / "fresh.so"
    shutil.copy(module_path("tarvo_chaser1"), fresh)
    os.replace(fresh, modules[2])  # still.so now holds other code
    subprocess.run(cmd, check=True, capture_output=True)
    con = sqlite3.connect(str(db))
    names = con.execute("SELECT name, COUNT(*) FROM modules GROUP BY name").fetchall()
    con.close()
    assert dict(names)["still.so"] == 2
    assert len(rows(db)) == 2 * 2 * 3


def test_standings_ratings_forfeits_and_a_module_that_cannot_load(tmp_path, modules, capsys):
    db = tmp_path / "l.sqlite"
    page = tmp_path / "standings.html"
    broken = module_path("tarvo_no_acaorobo")
    assert run_league(db, [*modules, broken], "--html", str(page), "--json") == 0
    import json
    data = json.loads(capsys.readouterr().out)
    table = {r["name"]: r for r in data["standings"]}
    assert "lacks the entry point ACAOROBO" in table["libtarvo_no_acaorobo.so"]["load_error"]
    assert table["libtarvo_no_acaorobo.so"]["wins"] + table["libtarvo_no_acaorobo.so"]["losses"] == 0
    assert table["z1.so"]["elo"] > table["still.so"]["elo"]
    assert table["z1.so"]["interval"] > 0
    assert abs(sum(r["elo"] for r in data["standings"] if r["elo"] is not None)) < 1e-6
    text = page.read_text()
    assert "<script" not in text and "http" not in text  # offline
    assert "Head to head" in text and "cannot play" in text and "z2.so:2" in text


def test_a_killed_run_keeps_its_database_and_resumes_to_the_same_results(tmp_path, modules):
    db = tmp_path / "killed.sqlite"
    env = dict(os.environ)
    cmd = [sys.executable, "-m", "tarvo.league", *modules, "--db", str(db), "--seconds", "60",
           "--pairs", "1", "--rounds", "12", "--in-process", "--quiet", "--seed", "4", "--jobs", "2"]
    # In a session of its own, so that the kill takes its worker processes
    # too, as a machine that goes down would, and leaves none behind.
    proc = subprocess.Popen(cmd, env=env, start_new_session=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        if db.exists():
            try:
                con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=0.1)
                n = con.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
                con.close()
                if n > 0:
                    break
            except sqlite3.OperationalError:
                pass
        time.sleep(0.02)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    con = sqlite3.connect(str(db))
    assert con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    kept = con.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
    con.close()
    assert 0 < kept < 3 * 12 * 2  # killed midway
    assert kept % 2 == 0  # whole pairs only
    subprocess.run(cmd, env=env, check=True)
    whole = tmp_path / "whole.sqlite"
    subprocess.run([*cmd[:cmd.index("--db") + 1], str(whole), *cmd[cmd.index("--db") + 2:]], env=env, check=True)
    assert rows(db) == rows(whole)
    assert len(rows(db)) == 3 * 12 * 2


def test_dask_plays_what_the_local_pool_plays(tmp_path, modules):
    pytest.importorskip("distributed")
    local, dask = tmp_path / "local.sqlite", tmp_path / "dask.sqlite"
    assert run_league(local, modules, "--jobs", "2") == 0
    assert run_league(dask, modules, "--dask", "--workers", "2") == 0
    assert rows(local) == rows(dask)
    assert len(rows(local)) == 3 * 3 * 2


def test_a_newer_or_foreign_database_is_refused_and_left_alone(tmp_path, modules, capsys):
    newer = tmp_path / "newer.sqlite"
    con = sqlite3.connect(str(newer))
    con.execute("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    con.execute("INSERT INTO meta VALUES ('schema_version', '99')")
    con.commit()
    con.close()
    before = newer.read_bytes()
    assert run_league(newer, modules) == 1
    assert "newer TARVO" in capsys.readouterr().err
    assert newer.read_bytes() == before
    text = tmp_path / "notes.txt"
    text.write_text("not a database\n" * 100)
    assert run_league(text, modules) == 1
    assert "not a league database" in capsys.readouterr().err
    assert text.read_text() == "not a database\n" * 100


def test_settings_are_fixed_when_the_league_is_made(tmp_path, modules, capsys):
    db = tmp_path / "l.sqlite"
    assert run_league(db, modules[:2]) == 0
    assert league.main([*modules[:2], "--db", str(db), "--seconds", "9", "--in-process", "--quiet"]) == 1
    assert "made with ticks 10000" in capsys.readouterr().err


def test_fit_recovers_a_known_strength_ratio():
    # A scores 0.75 a pair in 99 pairs against B; with the one virtual drawn
    # pair the fit's win share is (99 * 0.75 + 0.5) / 100.
    scores = [(1, 2, 0.75)] * 99
    r = league.fit_ratings([1, 2], scores, variance="binomial")
    share = (99 * 0.75 + 0.5) / 100
    assert r[1][0] - r[2][0] == pytest.approx(400 * math.log10(share / (1 - share)), abs=1e-6)
    assert r[1][0] == pytest.approx(-r[2][0])
    # Binomial information: se of the log strength ratio is 1 / sqrt(n p q).
    half = 1.959963984540054 * (400 / math.log(10)) / math.sqrt(100 * share * (1 - share)) / 2
    assert r[1][1] == pytest.approx(half, rel=1e-6)
    assert league.fit_ratings([1, 2, 3], scores)[3] == (None, None)


def test_the_sequential_test_from_python():
    still = module_path("tarvo_sides_module")
    r = league.sprt(tarvo.shipped_module("ZORVIK1"), still, seconds=10, seed=11, jobs=2, isolated=False,
                    max_pairs=400)
    assert r["verdict"] == "H1"
    assert r["llr"] >= r["upper"]
    assert r["elo"]["low"] > 0
    assert _core.pentanomial_llr(r["pentanomial"], 0, 10) == pytest.approx(r["llr"])
    assert r["warnings"] == []  # it wins on both sides


def test_a_forfeit_is_a_loss_and_says_why(tmp_path, modules, capsys):
    # Isolated (the default): the crashing module forfeits every match.
    crash = str(tmp_path / "crash.so")
    shutil.copy(module_path("tarvo_crashing_module"), crash)
    db = tmp_path / "l.sqlite"
    args = [modules[0], crash, "--db", str(db), "--seconds", "5", "--pairs", "2", "--quiet", "--json"]
    assert league.main(args) == 0
    import json
    data = json.loads(capsys.readouterr().out)
    table = {r["name"]: r for r in data["standings"]}
    assert table["crash.so"]["losses"] == 4 and table["crash.so"]["wins"] == 0
    assert len(data["forfeits"]) == 4
    assert all("crash.so" in f["reason"] for f in data["forfeits"])
    assert {f["module"] for f in data["forfeits"]} == {table["crash.so"]["id"]}  # listed under the forfeiter
    assert {f["leg"] for f in data["forfeits"]} == {1, 2}


def test_records_are_kept_linked_and_replay_to_their_lines(tmp_path, modules):
    import json
    from conftest import tarvo_match
    db, page, records = tmp_path / "l.sqlite", tmp_path / "s.html", tmp_path / "records"
    assert run_league(db, modules[:2], "--records", str(records), "--html", str(page)) == 0
    con = sqlite3.connect(str(db))
    kept = con.execute("SELECT record, line FROM matches ORDER BY pair, leg").fetchall()
    con.close()
    assert len(kept) == 6 and all(os.path.exists(r) for r, _ in kept)
    record, line = kept[3]  # pair 2, leg 2: the modules on each other's sides
    replayed = json.loads(tarvo_match("--replay", record, "--json")[0])
    original = json.loads(line)
    for key in ("pair", "leg"):
        original.pop(key)
    replayed.pop("replayed")
    assert replayed == original
    # The record names the modules by their files, though they played from
    # sealed copies.
    header = tarvo.read_record(record)["header"]
    assert {header["team1"]["file"], header["team2"]["file"]} == {"z1.so", "z2.so"}
    assert "?replay=records/" in page.read_text()


def test_the_sequential_test_on_the_command_line(capsys):
    import json
    still = module_path("tarvo_sides_module")
    z1 = tarvo.shipped_module("ZORVIK1")
    assert league.main(["--sprt", z1, z1, "--seconds", "10", "--in-process", "--json", "--elo1", "50"]) == 0
    r = json.loads(capsys.readouterr().out)
    assert r["verdict"] == "H0" and r["pentanomial"][2] == r["pairs"]  # against itself every pair is even
    with pytest.raises(SystemExit):
        league.main(["--sprt", z1])
    assert league.main(["--sprt", z1, still, "--alpha", "0.9", "--in-process"]) == 1
    assert "alpha" in capsys.readouterr().err


def test_a_python_team_plays_resumes_and_is_rated_as_its_module_twin(tmp_path, modules):
    # Chaser(1) is the chaser module written in Python: played by the league
    # (on both sides, mirrored on team 2's) it must score what the module does.
    from strategies import Chaser
    opts = dict(pairs=2, seconds=5, seed=4, isolated=False, jobs=2)
    twin = str(tmp_path / "chaser1.so")
    shutil.copy(module_path("tarvo_chaser1"), twin)
    by_module = league.run(tmp_path / "m.sqlite", [modules[0], twin], **opts)
    db = tmp_path / "p.sqlite"
    by_python = league.run(db, [modules[0], Chaser(1)], **opts)

    def z1_results(db):
        # (pair, ZORVIK1's side, its goals, the other's), whichever entry the league took as A.
        con = sqlite3.connect(str(db))
        got = con.execute("SELECT m.name, line FROM matches JOIN modules m ON m.id = team1").fetchall()
        con.close()
        out = set()
        for name, line in got:
            m = json.loads(line)
            side = 1 if name == "z1.so" else 2
            goals = (m["score_left"], m["score_right"])
            out.add((m["pair"], side, goals[side - 1], goals[2 - side]))
        return out
    assert z1_results(db) == z1_results(tmp_path / "m.sqlite")
    assert {(p, s) for p, s, _, _ in z1_results(db)} == {(1, 1), (1, 2), (2, 1), (2, 2)}
    assert any(g + h for _, _, g, h in z1_results(db))
    table = {r["name"]: r for r in by_python["table"]}
    assert set(table) == {"z1.so", "Chaser"} and table["Chaser"]["path"] == "python:strategies.Chaser"
    assert table["Chaser"]["elo"] == pytest.approx({r["name"]: r for r in by_module["table"]}["chaser1.so"]["elo"])
    # Resumed: the same team (same class, same attributes) plays nothing again.
    before = rows(db)
    assert league.run(db, [modules[0], Chaser(1)], **opts)["table"][0]["elo"] is not None
    assert rows(db) == before
    # Another team under the same name is refused; named apart, both play.
    with pytest.raises(league.LeagueError, match="named Chaser"):
        league.run(db, [Chaser(1), Chaser(2)], **opts)
    both = league.run(db, [modules[0], Chaser(1), league.PythonEntry(Chaser(2), side=2, name="Chaser2")], **opts)
    assert {r["name"] for r in both["table"]} == {"z1.so", "Chaser", "Chaser2:2"}
    assert len(rows(db)) == 3 * 2 * 2


def test_python_teams_and_exported_modules_on_the_command_line(tmp_path, modules, capsys):
    from tarvo.export import build_module
    from tarvo.policy import TargetPolicy
    exported = str(tmp_path / "libpolicy.so")
    build_module(TargetPolicy([[0.0, 1.0, 20.0, 0.5, 0.0]] * 3), exported)
    db = tmp_path / "l.sqlite"
    assert run_league(db, [modules[0]], "--python", "strategies:Nothing") == 1
    assert "strategies has no attribute Nothing" in capsys.readouterr().err
    assert run_league(db, [modules[0], exported], "--python", "strategies:CHASER1", "--pairs", "1", "--json") == 0
    out = json.loads(capsys.readouterr().out)
    assert {r["name"] for r in out["standings"]} == {"z1.so", "libpolicy.so", "strategies:CHASER1"}
    assert all(r["elo"] is not None and r["wins"] + r["draws"] + r["losses"] == 4 for r in out["standings"])


class RaisesAfterKickOff(tarvo.Strategy):
    def decide(self, robot, view):
        if view[3]["x"] != 650:
            raise ValueError("no plan once the ball moves")


def test_a_python_team_that_raises_forfeits_and_keeps_no_record(tmp_path, modules):
    got = league.run(tmp_path / "l.sqlite", [modules[0], RaisesAfterKickOff()], pairs=1, seconds=3,
                     isolated=False, jobs=1, records=str(tmp_path / "records"))
    table = {r["name"]: r for r in got["table"]}
    assert table["RaisesAfterKickOff"]["losses"] == 2 and table["z1.so"]["wins"] == 2
    assert [("no plan" in f["reason"], f["record"]) for f in got["forfeits"]] == [(True, None)] * 2
