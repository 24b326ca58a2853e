"""A team's sequential test of its new version against its old: who may
start and see one, the organiser's quota and bounds, and the verdict of
known pairs, as the league engine's test gives it."""

import pytest
from fastapi.testclient import TestClient

from tarvo.league import Entry
from tarvo.league.sprt import sprt
from conftest import BROKEN, CHASER, STILL, csrf_of, organiser, team, upload


def ask(client, expect, **body):
    headers = {"x-csrf-token": csrf_of(client, "/teams/%d" % client.team_id)} if hasattr(client, "team_id") else {}
    r = client.post("/api/sprt", json=body, headers=headers)
    assert r.status_code == expect, r.text
    return r.json()


def test_only_the_team_starts_and_sees_its_tests_within_the_quota(make_server):
    app, org = make_server(sprts_per_day=1)
    organiser(app, org)
    alpha, beta = team(app, "alpha"), team(app, "beta")
    upload(alpha, "chaser.c", CHASER)
    upload(alpha, "broken.c", BROKEN)
    upload(beta, "still.cpp", STILL)
    app.state.server.worker.build_pending()
    v_chaser, v_broken = [v["id"] for v in alpha.get("/api/versions").json()]
    # One version that builds: nothing to test against yet; a version that
    # does not build is refused by name.
    assert "older version" in ask(alpha, 409)["detail"]
    assert "does not build" in ask(alpha, 409, new_version=v_broken, old_version=v_chaser)["detail"]
    upload(alpha, "still.cpp", STILL)
    app.state.server.worker.build_pending()
    # Anonymous, the organiser and another team cannot start one for alpha.
    assert TestClient(app).post("/api/sprt", json={}).status_code == 401
    assert org.post("/api/sprt", json={}, headers={"x-csrf-token": csrf_of(org, "/organiser")}).status_code == 403
    assert "no such version" in ask(beta, 404, new_version=v_chaser)["detail"]
    assert alpha.post("/api/sprt", json={}).status_code == 403  # a session without its CSRF token
    t = ask(alpha, 202)  # default: the entry against the version that built before it
    v_still = alpha.get("/api/versions").json()[-1]["id"]
    assert (t["new_version"], t["old_version"], t["state"]) == (v_still, v_chaser, "queued")
    assert "quota" in ask(alpha, 429)["detail"]
    # Seen by the team and the organiser only; to others it does not exist.
    assert alpha.get("/api/sprt/%d" % t["id"]).status_code == 200
    assert org.get("/api/sprt/%d" % t["id"]).status_code == 200
    assert beta.get("/api/sprt/%d" % t["id"]).status_code == 404
    assert TestClient(app).get("/api/sprt/%d" % t["id"]).status_code == 404
    assert beta.get("/api/sprt").json() == [] and [x["id"] for x in org.get("/api/sprt").json()] == [t["id"]]
    page = alpha.get("/teams/%d" % alpha.team_id).text
    assert "Ask for a sequential test" in page and "queued" in page
    for other in (beta, TestClient(app)):
        assert "Sequential tests" not in other.get("/teams/%d" % alpha.team_id).text
    assert "Ask for a sequential test" not in org.get("/teams/%d" % alpha.team_id).text
    # The organiser's list of every team's tests.
    assert '>alpha</a></td><td class="n">v%d</td>' % v_still in org.get("/organiser").text


def test_the_organiser_sets_the_quota_and_the_bounds(make_server):
    app, org = make_server()
    organiser(app, org)
    csrf = csrf_of(org, "/organiser")
    form = {"csrf": csrf, "sprts_per_day": "0", "sprt_max_pairs": "50", "sprt_elo0": "0", "sprt_elo1": "20"}
    assert org.post("/organiser/sprt", data=form, follow_redirects=False).status_code == 303
    assert org.post("/organiser/sprt", data=dict(form, sprt_elo1="-5")).status_code == 400
    assert org.post("/organiser/sprt", data=dict(form, sprt_max_pairs="0")).status_code == 422
    alpha = team(app, "alpha")
    assert alpha.post("/organiser/sprt", data=dict(form, csrf=csrf_of(alpha, "/teams/%d" % alpha.team_id)),
                      follow_redirects=False).status_code == 403
    assert 'name="sprt_max_pairs" min="1" value="50"' in org.get("/organiser").text
    upload(alpha, "chaser.c", CHASER)
    upload(alpha, "still.cpp", STILL)
    app.state.server.worker.build_pending()
    assert "quota" in ask(alpha, 429)["detail"]  # no tests a day


def shipped(name, side):
    import tarvo
    with open(tarvo.shipped_module(name), "rb") as f:
        return "%s.so" % name, f.read(), side


@pytest.mark.parametrize("old, new, elo1, verdict, caption", [
    # Robots that stand still beat the chaser in 5 s matches.
    (("chaser.c", CHASER), ("still.cpp", STILL), 10, "H1", "the new version is stronger (H1 accepted)"),
    # The same module again: every pair even.
    (("chaser.c", CHASER), ("chaser.c", CHASER + b"/* again */\n"), 50, "H0",
     "the new version is not stronger (H0 accepted)"),
    # The shipped modules, built: each on its own side.
    (shipped("ZORVIK2", 2), shipped("ZORVIK1", 1), 10, "H1", "the new version is stronger (H1 accepted)"),
], ids=["still-over-chaser", "same-module", "shipped-modules"])
def test_the_verdict_of_a_known_pair_is_the_league_engines(make_server, old, new, elo1, verdict, caption):
    app, org = make_server(seconds=5.0, sprt_elo1=elo1)
    alpha = team(app, "alpha")
    upload(alpha, *old)
    upload(alpha, *new)
    w = app.state.server.worker
    w.build_pending()
    # Asked for from the team page's form.
    r = alpha.post("/team/sprt", data={"csrf": csrf_of(alpha, "/teams/%d" % alpha.team_id), "new": "", "old": ""},
                   follow_redirects=False)
    assert r.status_code == 303, r.text
    [t] = alpha.get("/api/sprt").json()
    with app.state.server.session() as db:
        from tarvo_server.store import set_setting
        set_setting(db, "paused", "1")  # no ranked round: the test alone
        db.commit()
    assert w.step()
    done = alpha.get("/api/sprt/%d" % t["id"]).json()
    assert done["state"] == "done" and done["verdict"] == verdict
    # As the engine's test of the same modules with the league's settings.
    versions = {v["id"]: v for v in alpha.get("/api/versions").json()}
    path = w.module_path
    new_v, old_v = versions[t["new_version"]], versions[t["old_version"]]
    expected = sprt(Entry(path(new_v["module_sha256"]), new_v["side"]),
                    Entry(path(old_v["module_sha256"]), old_v["side"]), elo1=elo1, seconds=5.0, seed=1, jobs=2,
                    max_pairs=done["max_pairs"])
    assert (done["pairs"], done["elo"], done["low"], done["high"]) == (
        expected["pairs"], expected["elo"]["elo"], expected["elo"]["low"], expected["elo"]["high"])
    assert done["pairs"] < done["max_pairs"] and (done["llr"] >= done["upper"]) == (verdict == "H1")
    page = alpha.get("/teams/%d" % alpha.team_id).text
    from tarvo.pairs_text import elo_text
    interval = "%s (%s .. %s)" % (elo_text(done["elo"]), elo_text(done["low"]), elo_text(done["high"]))
    assert caption in page and interval in page and "<td class=\"n\">%d</td>" % done["pairs"] in page
    assert not w.step()  # played once


def test_a_test_that_a_stopped_server_left_playing_is_played_again_from_its_start(make_server):
    import threading
    import time
    from tarvo_server.store import SprtTest
    # The same module twice, with bounds that take thousands of pairs to tell apart.
    app, _ = make_server(sprt_elo0=0.0, sprt_elo1=0.5)
    alpha = team(app, "alpha")
    upload(alpha, "chaser.c", CHASER)
    upload(alpha, "chaser.c", CHASER + b"/* again */\n")
    w = app.state.server.worker
    w.build_pending()
    t = ask(alpha, 202)
    stepping = threading.Thread(target=w.step)
    stepping.start()
    deadline = time.monotonic() + 60
    while alpha.get("/api/sprt/%d" % t["id"]).json()["state"] != "playing" and time.monotonic() < deadline:
        time.sleep(0.05)
    w.stopping.set()  # the server stops: the test's process ends with it
    stepping.join(60)
    assert not stepping.is_alive()
    assert alpha.get("/api/sprt/%d" % t["id"]).json()["state"] == "playing"
    with app.state.server.session() as db:
        db.get(SprtTest, t["id"]).max_pairs = 10  # so that it ends soon when played again
        db.commit()
    app2, _ = make_server()
    app2.state.server.worker.step()
    with app2.state.server.session() as db:
        done = db.get(SprtTest, t["id"])
        assert (done.state, done.verdict, done.pairs) == ("done", "undecided", 10)
