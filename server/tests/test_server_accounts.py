"""Accounts and what each role reaches: anonymous, a team, another team,
the organiser; CSRF, the sign-in limit, and no secret shown or logged."""

import os
import re
import signal
import threading

from fastapi.testclient import TestClient

from conftest import CHASER, csrf_of, organiser, team, upload


def test_the_setup_link_makes_the_organiser_once(make_server):
    app, c = make_server()
    link = app.state.server.setup_link
    assert link and "token=" in link
    assert c.get("/setup?token=wrong").status_code == 404
    organiser(app, c)
    assert c.get("/organiser").status_code == 200
    assert TestClient(app).get(link).status_code == 404  # used
    # A restart makes no new link once the organiser exists.
    app2, _ = make_server()
    assert app2.state.server.setup_link is None


def test_what_each_role_reaches(make_server):
    app, org = make_server()
    organiser(app, org)
    a, b = team(app, "alpha"), team(app, "beta")
    anon = TestClient(app)
    assert anon.get("/organiser").status_code == 401
    assert a.get("/organiser").status_code == 403
    assert "League code" in org.get("/organiser").text
    assert anon.get("/api/me").status_code == 401
    assert a.get("/api/me").json() == {"name": "alpha", "role": "team", "team_id": a.team_id}
    assert anon.get("/").status_code == 200 and anon.get("/api/standings").status_code == 200
    assert anon.get("/openapi.json").json()["paths"]["/api/versions"]
    # A team's forms are a team's: the organiser uploads nothing, nobody
    # changes settings but the organiser.
    r = a.post("/organiser/settings", data={"csrf": csrf_of(a, "/teams/%d" % a.team_id), "pairs_per_round": 3,
                                             "round_interval": 1, "upload_mib": 1, "uploads_per_day": 1,
                                             "scrimmages_per_day": 1, "scrimmage_pairs": 1})
    assert r.status_code == 403


def test_another_teams_logs_uploads_and_tokens_are_unreachable_on_every_endpoint(make_server):
    app, org = make_server()
    organiser(app, org)
    a, b = team(app, "alpha"), team(app, "beta")
    secret_source = CHASER + b"\n/* alpha-secret-marker */\nint broken here;\n"
    upload(a, "alpha_secret_name.c", secret_source)
    app.state.server.worker.build_pending()
    page = a.post("/team/token", data={"csrf": csrf_of(a, "/teams/%d" % a.team_id)}).text  # the redirect's page
    token = re.search(r"Your new token \(shown once; keep it\): <code>([^<]+)</code>", page).group(1)
    assert a.get("/api/me", headers={"authorization": "Bearer " + token}).json()["name"] == "alpha"
    assert token not in a.get("/teams/%d" % a.team_id).text  # shown once only
    vid = a.get("/api/versions").json()[0]["id"]
    assert "alpha-secret-marker" in a.get("/api/versions/%d" % vid).json()["log"] or \
        a.get("/api/versions/%d" % vid).json()["state"] == "failed"
    secrets = [b"alpha_secret_name", b"alpha-secret-marker", token.encode()]
    # Every GET route, its ids filled with alpha's, as beta, as nobody, and
    # with beta's token.
    bpage = b.post("/team/token", data={"csrf": csrf_of(b, "/teams/%d" % b.team_id)}).text
    btoken = re.search(r"<code>([^<]+)</code>", bpage.split("Your new token")[1]).group(1)
    bearer = TestClient(app)
    bearer.headers["authorization"] = "Bearer " + btoken
    paths = []
    for route in app.routes:
        if "GET" in getattr(route, "methods", set()) and not route.path.startswith(("/static", "/viewer")):
            paths.append(route.path.replace("{version_id}", str(vid)).replace("{team_id}", str(a.team_id))
                         .replace("{match_id}", "1"))
    assert "/versions/%d/log" % vid in paths and "/api/versions/%d/upload" % vid in paths
    for client in (b, TestClient(app), bearer):
        for path in paths:
            r = client.get(path, headers={"accept": "text/html"})
            for s in secrets:
                assert s not in r.content, (path, s)
    for client in (b, bearer):
        assert client.get("/versions/%d/log" % vid).status_code == 404
        assert client.get("/api/versions/%d" % vid).status_code == 404
        assert client.get("/api/versions/%d/upload" % vid).status_code == 404
        assert client.get("/api/versions").json() == []
    # The organiser sees the log; the team its own upload's bytes.
    assert org.get("/versions/%d/log" % vid).status_code == 200
    assert a.get("/api/versions/%d/upload" % vid).content == secret_source
    # Nothing secret went to the log.
    for line in app.state.logs:
        for s in secrets:
            assert s.decode() not in line


def test_every_form_needs_its_csrf_token(make_server):
    app, org = make_server()
    organiser(app, org)
    a = team(app, "alpha")
    for path, data in (("/team/token", {}), ("/team/upload", {"side": "1"}), ("/logout", {}),
                       ("/organiser/invite", {}), ("/login", {"name": "alpha", "password": "team-password-1"})):
        client = org if path.startswith("/organiser") else a
        files = {"file": ("a.c", CHASER)} if path == "/team/upload" else None
        for token in ("", "forged"):
            r = client.post(path, data=dict(data, csrf=token), files=files, follow_redirects=False)
            assert r.status_code == 403 and "CSRF" in r.text, (path, r.status_code)
    # The API takes a token instead, or a session with the X-CSRF-Token header.
    assert a.post("/api/versions", files={"file": ("a.c", CHASER)}).status_code == 403


def test_sign_in_is_rate_limited_and_hashes_are_argon2(make_server):
    app, _ = make_server()
    team(app, "alpha")
    c = TestClient(app)
    for _ in range(5):
        r = c.post("/login", data={"name": "alpha", "password": "wrong-password", "csrf": csrf_of(c, "/login")})
        assert r.status_code == 401
    r = c.post("/login", data={"name": "alpha", "password": "team-password-1", "csrf": csrf_of(c, "/login")})
    assert r.status_code == 429 and "wait" in r.text
    from tarvo_server.store import Account
    with app.state.server.session() as db:
        stored = db.query(Account).filter_by(name="alpha").one().password_hash
    assert stored.startswith("$argon2id$") and "team-password-1" not in stored


def test_web_processes_share_sessions_the_sign_in_limit_and_the_schedulers_error(make_server):
    # A web process beside the one that plays the rounds, on the same store.
    from tarvo_server.app import create_app
    app, org = make_server()
    organiser(app, org)
    team(app, "alpha")
    web = create_app(app.state.server.cfg, role="web", scheduler_pid=os.getpid())
    try:
        other = TestClient(web)
        other.cookies = org.cookies
        assert other.get("/organiser").status_code == 200
        assert web.state.server.setup_link is None
        # Failed sign-ins count whichever process took them.
        for k in range(5):
            c = TestClient(app if k % 2 else web)
            r = c.post("/login", data={"name": "alpha", "password": "wrong-password", "csrf": csrf_of(c, "/login")})
            assert r.status_code == 401
        c = TestClient(web)
        r = c.post("/login", data={"name": "alpha", "password": "team-password-1", "csrf": csrf_of(c, "/login")})
        assert r.status_code == 429
        app.state.server.worker.last_error = "Traceback: the store is gone"
        assert "the store is gone" in other.get("/organiser").text
        woken = threading.Event()
        old = signal.signal(signal.SIGUSR1, lambda *_: woken.set())
        try:
            web.state.server.wake()
            assert woken.wait(10)
        finally:
            signal.signal(signal.SIGUSR1, old)
    finally:
        web.state.server.close()


def test_signup_needs_the_code_or_an_invitation_used_once(make_server):
    app, org = make_server()
    organiser(app, org)
    c = TestClient(app)
    r = c.post("/signup", data={"name": "gamma", "password": "long-enough-1", "code": "nope",
                                "csrf": csrf_of(c, "/signup")})
    assert r.status_code == 403 and "league code" in r.text
    org.post("/organiser/invite", data={"csrf": csrf_of(org, "/organiser")})
    link = re.search(r"(/signup\?invite=[^<]+)</code>", org.get("/organiser").text)
    assert link is None  # shown once, on the redirect's page only
    org.post("/organiser/invite", data={"csrf": csrf_of(org, "/organiser")}, follow_redirects=False)
    link = re.search(r"(/signup\?invite=[^<]+)</code>", org.get("/organiser").text).group(1)
    invite = link.split("=", 1)[1]
    for name, status in (("gamma", 303), ("delta", 403)):
        c = TestClient(app)
        r = c.post("/signup", data={"name": name, "password": "long-enough-1", "invite": invite,
                                    "csrf": csrf_of(c, link)}, follow_redirects=False)
        assert r.status_code == status
    for bad, why in (("", "team name"), ("x" * 60, "team name"), ("<script>", "team name")):
        c = TestClient(app)
        r = c.post("/signup", data={"name": bad or " ", "password": "long-enough-1", "code": "x",
                                    "csrf": csrf_of(c, "/signup")})
        assert r.status_code in (400, 422)
