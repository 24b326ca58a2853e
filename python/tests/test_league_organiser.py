"""The league as an organiser runs it: its workers end with it however it
ends, Ctrl-C keeps what finished and stops at once, work is cut so that two
modules use every worker, the page and --json say what league this is, and
kept records open in the browser viewer."""

import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import urllib.parse

import pytest

import tarvo
from tarvo import league
from tarvo.league.rounds import MAX_GROUP, split_work
from conftest import module_path

LONG = ["--seconds", "1200", "--pairs", "40", "--quiet", "--seed", "4", "--jobs", "2"]


@pytest.fixture
def two(tmp_path):
    paths = []
    for name, src in (("z1.so", tarvo.shipped_module("ZORVIK1")), ("still.so", module_path("tarvo_sides_module"))):
        shutil.copy(src, tmp_path / name)
        paths.append(str(tmp_path / name))
    return paths


def children(pid):
    """Every process below pid (workers and their module hosts)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def matches_in(db):
    try:
        con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=0.1)
        try:
            return con.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
        finally:
            con.close()
    except sqlite3.Error:
        return 0


def start(db, two, *extra):
    cmd = [sys.executable, "-m", "tarvo.league", *two, "--db", str(db), *LONG, *extra]
    return subprocess.Popen(cmd, stderr=subprocess.PIPE, text=True)


def wait_for(cond, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return False


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM])
def test_no_worker_outlives_the_league(tmp_path, two, sig):
    # Matches in module hosts, the organiser's default: workers and hosts
    # alike must go.
    proc = start(tmp_path / "l.sqlite", two)
    try:
        assert wait_for(lambda: len(children(proc.pid)) >= 2), "the league started no workers"
        below = children(proc.pid)
        time.sleep(0.3)
        below = sorted(set(below) | set(children(proc.pid)))
        proc.send_signal(sig)  # the league alone, not its process group
        proc.wait(timeout=60)
        assert wait_for(lambda: not [p for p in below if alive(p)], 30), \
            "still running after the league ended: %s" % [p for p in below if alive(p)]
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.stderr.close()


def test_ctrl_c_keeps_what_finished_and_stops_at_once(tmp_path, two):
    db = tmp_path / "l.sqlite"
    proc = start(db, two, "--in-process")
    proc_err = ""
    try:
        assert wait_for(lambda: matches_in(db) > 0), "nothing was stored"
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        # Bounded generously for a busy machine; it is about a second.
        proc_err = proc.communicate(timeout=30)[1]
        stopped_after = time.monotonic() - sent
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 128 + signal.SIGINT
    kept = matches_in(db)
    assert "pairs that finished" in proc_err and "are kept" in proc_err
    said = int(proc_err.split("interrupted: the ")[1].split()[0])
    assert kept == 2 * said > 0
    assert kept < 2 * 40
    # Not a wait for what was still playing: a 60 s match takes several
    # seconds, and the league ends its workers instead.
    assert stopped_after < 25
    # What was kept is whole and the rest plays on a second run.
    assert league.main([*two, "--db", str(db), *LONG, "--in-process"]) == 0
    assert matches_in(db) == 2 * 40


def test_work_is_cut_so_that_every_worker_plays():
    work = [("a", "b", 0, 200)]
    parts = split_work(work, 200, 15)
    assert len(parts) >= 15 * 3 and all(1 <= c <= MAX_GROUP for *_, c in parts)
    # Consecutive, whole, in order: the same pairs as the one part.
    covered = [k for _, _, first, count in parts for k in range(first, first + count)]
    assert covered == list(range(200))
    # A gap (pairs already played) is never bridged.
    gapped = split_work([("a", "b", 0, 3), ("a", "b", 10, 2)], 5, 1)
    assert [(f, c) for _, _, f, c in gapped] == [(0, 2), (2, 1), (10, 2)]
    assert split_work([], 0, 4) == []


def test_a_two_module_league_plays_in_many_parts(tmp_path, two, capsys):
    db = tmp_path / "l.sqlite"
    assert league.main([*two, "--db", str(db), "--seconds", "2", "--pairs", "12", "--in-process",
                        "--seed", "3", "--jobs", "3"]) == 0
    err = capsys.readouterr().err
    assert "12 pairs to play in 12 parts" in err
    assert matches_in(db) == 24


def test_page_and_json_say_what_league_this_is_and_link_records_to_the_viewer(tmp_path, two, capsys):
    db, page, records = tmp_path / "l.sqlite", tmp_path / "s.html", tmp_path / "records"
    assert league.main([*two, "--db", str(db), "--seconds", "2", "--pairs", "2", "--in-process", "--seed", "9",
                        "--records", str(records), "--html", str(page), "--json", "--quiet",
                        "--viewer", "http://127.0.0.1:9999/"]) == 0
    out = json.loads(capsys.readouterr().out)
    s = out["settings"]
    assert (s["seed"], s["ticks"], s["pairs"], s["pairs_played"]) == (9, 2 * tarvo.TICKS_PER_SECOND, 2, 2)
    assert s["tarvo_version"] not in ("", "unknown") and time.time() - s["created"] < 3600
    names = {r["id"]: r["name"] for r in out["standings"]}
    assert all(h["module_name"] == names[h["module"]] and h["opponent_name"] == names[h["opponent"]]
               for h in out["head_to_head"] + out["differences"])
    assert {h["module_name"] for h in out["head_to_head"]} == {"z1.so", "still.so"}
    assert len(out["records"]) == 4 and all(os.path.exists(r["record"]) for r in out["records"])

    text = page.read_text()
    for caption in ("seed", "match length", "2 s", "TARVO version", s["tarvo_version"], "pairs played"):
        assert caption in text
    # Each kept record: a link that the viewer, served with the records
    # folder, opens (the path under the folder is the record's).
    record = out["records"][0]["record"]
    rel = os.path.relpath(record, records)
    assert "href='http://127.0.0.1:9999/?replay=%s'" % urllib.parse.quote("records/" + rel) in text
