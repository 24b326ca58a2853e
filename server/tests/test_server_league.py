"""Matches play themselves: ranked rounds between the entries, re-fitted
ratings, scrimmages, match pages opening records in the viewer; and a
server stopped or killed mid-round starts again where it was, nothing
counted twice."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest
from fastapi.testclient import TestClient
from sqlalchemy import func, select

import tarvo
from tarvo.league.ratings import Ratings
from tarvo_server.scheduler import current_entries, pair_scores
from tarvo_server.store import Match, Part, Rating, Round
from conftest import BROKEN, CHASER, HEADER, STILL, csrf_of, organiser, team, upload


def three_teams(app):
    teams = [team(app, n) for n in ("alpha", "beta", "gamma")]
    for c, (name, src) in zip(teams, (("chaser.c", CHASER), ("still.cpp", STILL), ("broken.c", BROKEN))):
        upload(c, name, src)
    app.state.server.worker.build_pending()
    return teams


def test_a_ranked_round_rates_the_entries_and_every_match_opens_in_the_viewer(make_server):
    app, org = make_server()
    organiser(app, org)
    alpha, beta, gamma = three_teams(app)
    w = app.state.server.worker
    assert w.step()  # builds, then a ranked round of the two entries that build
    standings = TestClient(app).get("/api/standings").json()
    assert [r["team"] for r in standings["standings"]] == ["alpha", "beta"]  # gamma failed to build
    elos = [r["elo"] for r in standings["standings"]]
    assert None not in elos and abs(sum(elos)) < 1e-6  # relative to the league's mean
    assert {(d["team"], d["opponent"]) for d in standings["head_to_head"]} == {("alpha", "beta"), ("beta", "alpha")}
    page = TestClient(app).get("/").text
    assert "Head to head" in page and "alpha" in page and "<script" not in page and " / 2</td>" in page
    matches = TestClient(app).get("/api/matches").json()
    assert len(matches) == 2 * 2 and all(m["kind"] == "ranked" for m in matches)
    m = matches[0]
    text = TestClient(app).get("/matches/%d" % m["id"]).text
    if os.environ.get("TARVO_VIEWER_DIR"):
        assert "/viewer/index.html?replay=/records/%d.tarvo" % m["id"] in text
        assert TestClient(app).get("/viewer/index.html").status_code == 200
    record = TestClient(app).get(m["record"])
    assert record.status_code == 200
    # The record re-plays to the match the store holds.
    path = os.path.join(str(app.state.server.cfg.data), "check.tarvo")
    with open(path, "wb") as f:
        f.write(record.content)
    replayed = json.loads(tarvo.replay(path))
    with app.state.server.session() as db:
        line = json.loads(db.get(Match, m["id"]).line)
    assert (replayed["score_left"], replayed["score_right"]) == (line["score_left"], line["score_right"])
    # A second round plays new pairs; the ratings are re-fitted after each.
    assert w.step()
    with app.state.server.session() as db:
        assert db.scalar(select(func.count()).select_from(Match)) == 8
        assert db.scalar(select(func.count(func.distinct(Rating.round_id)))) == 2
        assert sorted(db.scalars(select(Match.pair).distinct())) == [1, 2, 3, 4]
    # The page follows the store; while another request fits the new state,
    # it shows the last fit.
    with app.state.server.standings_lock:
        assert " / 2</td>" in TestClient(app).get("/").text
    assert " / 4</td>" in TestClient(app).get("/").text
    # The team page: versions, build results, rating plot, matches.
    tp = alpha.get("/teams/%d" % alpha.team_id).text
    assert "built" in tp and "<svg" in tp and "/matches/" in tp
    gp = gamma.get("/teams/%d" % gamma.team_id).text
    assert "failed" in gp and "error" in gp


def test_a_scrimmage_is_played_on_request_within_its_quota_and_not_rated(make_server):
    app, org = make_server(scrimmages_per_day=1)
    alpha, beta, _ = three_teams(app)
    w = app.state.server.worker
    r = alpha.post("/api/scrimmages", json={"opponent_team": beta.team_id},
                   headers={"x-csrf-token": csrf_of(alpha, "/teams/%d" % alpha.team_id)})
    assert r.status_code == 202, r.text
    r = alpha.post("/api/scrimmages", json={"opponent_team": beta.team_id},
                   headers={"x-csrf-token": csrf_of(alpha, "/teams/%d" % alpha.team_id)})
    assert r.status_code == 429
    with app.state.server.session() as db:
        from tarvo_server.store import set_setting
        set_setting(db, "paused", "1")  # ranked rounds paused: only the scrimmage plays
        db.commit()
    w.step()
    matches = TestClient(app).get("/api/matches").json()
    assert matches and {m["kind"] for m in matches} == {"scrimmage"}
    assert all(m["pair"] > 1_000_000 for m in matches)
    assert TestClient(app).get("/api/standings").json()["standings"][0]["elo"] is None


def test_a_part_stored_twice_counts_once_and_a_restart_plays_only_what_is_missing(make_server):
    app, org = make_server(pairs_per_round=6)
    three_teams(app)
    w = app.state.server.worker
    w.build_pending()
    rid = w.plan_ranked()
    with app.state.server.session() as db:
        parts = db.scalars(select(Part).where(Part.round_id == rid)).all()
    assert len(parts) >= 2  # the round is cut into parts
    # Play and store the first part only, then store it again (a part
    # played twice after a crash): its matches are there once.
    p = parts[0]
    with app.state.server.session() as db:
        versions = {v.id: v for v in current_entries(db).values()}
    a, b = versions[p.a], versions[p.b]
    settings = w.match_settings()
    from tarvo.league.play import play_part
    lines = play_part(w.entry(a), a.side, w.entry(b), b.side, settings, p.first, p.count)
    w.store_part(p.id, "ranked", a, b, lines, settings)
    with app.state.server.session() as db:
        db.get(Part, p.id).done = None  # as if the crash came before the part was marked
        db.commit()
    w.store_part(p.id, "ranked", a, b, lines, settings)
    with app.state.server.session() as db:
        assert db.scalar(select(func.count()).select_from(Match)) == 2 * p.count
    # A new server on the same folder (a restart) finishes the round.
    app2, _ = make_server(pairs_per_round=6)
    app2.state.server.worker.step()
    with app2.state.server.session() as db:
        assert db.get(Round, rid).state == "done"
        rows = db.execute(select(Match.a, Match.b, Match.pair, Match.leg)).all()
        assert len(rows) == len(set(rows)) == 2 * 6
        assert db.scalar(select(func.count()).select_from(Round)) == 1


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def test_a_server_killed_mid_round_resumes_and_counts_every_match_once(make_server, tmp_path):
    # Three teams built by a server in this process, then the real server
    # (its scheduler and workers) started, killed with SIGKILL mid-round,
    # and started again.
    app, _ = make_server(pairs_per_round=40, seconds=20.0)
    three_teams(app)
    app.state.server.close()
    data = str(app.state.server.cfg.data)
    env = dict(os.environ)
    cmd = [sys.executable, "-m", "tarvo_server", "--data", data, "--header", HEADER, "--port", str(free_port()),
           "--jobs", "2", "--seconds", "20", "--pairs", "40", "--round-interval", "100000"]
    db_path = os.path.join(data, "league.sqlite")

    def matches():
        import sqlite3
        con = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True, timeout=5)
        try:
            return con.execute("SELECT COUNT(*), COUNT(DISTINCT a || '-' || b || '-' || pair || '-' || leg) "
                               "FROM matches").fetchone()
        finally:
            con.close()

    port = int(cmd[cmd.index("--port") + 1])
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and matches()[0] == 0 and proc.poll() is None:
            time.sleep(0.1)
        assert matches()[0] > 0, proc.stderr.read1().decode() if proc.poll() is not None else "no match stored"
        proc.send_signal(signal.SIGKILL)
        proc.wait(30)
        # Its web processes end with it: nothing answers on its port.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                time.sleep(0.1)
            except OSError:
                break
        else:
            raise AssertionError("a web process outlived the killed server")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
    kept = matches()
    assert kept[0] == kept[1] and 0 < kept[0] < 80
    # Started again, it finishes the round it was playing and no more.
    app2, _ = make_server(pairs_per_round=40, seconds=20.0, round_interval=100000.0)
    app2.state.server.worker.step()
    assert matches() == (80, 80)
    with app2.state.server.session() as db:
        assert [r.state for r in db.scalars(select(Round))] == ["done"]
        ids = [v.id for v in current_entries(db).values()]
        fresh = Ratings(ids, pair_scores(db, ids))
        stored = {r.version_id: r.elo for r in db.scalars(select(Rating))}
    assert stored and all(abs(stored[i] - fresh.of(i)["elo"]) < 1e-9 for i in stored)


def test_a_worker_killed_mid_round_has_its_matches_played_again(make_server):
    import threading
    app, _ = make_server(pairs_per_round=30, seconds=20.0)
    three_teams(app)
    w = app.state.server.worker
    rid = w.plan_ranked()
    played = threading.Thread(target=w.play_round, args=(rid,))
    played.start()
    try:
        def stored():
            with app.state.server.session() as db:
                return db.scalar(select(func.count()).select_from(Match))
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and (w.pool is None or stored() == 0):
            time.sleep(0.05)
        victim = next(iter(w.pool.pool._processes.values()))
        os.kill(victim.pid, signal.SIGKILL)
    finally:
        played.join(240)
    assert not played.is_alive()
    with app.state.server.session() as db:
        assert db.get(Round, rid).state == "done"
        rows = db.execute(select(Match.a, Match.b, Match.pair, Match.leg)).all()
        assert len(rows) == len(set(rows)) == 2 * 30
