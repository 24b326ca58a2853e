import os
import re

import pytest

SOURCE_DIR = os.environ.get("TARVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
HEADER = os.path.join(SOURCE_DIR, "strategy-interface", "tarvo_strategy.h")
VIEWER = os.environ.get("TARVO_VIEWER_DIR", "")

# A module that chases the ball: plain C against the strategy header.
CHASER = b"""
#include <math.h>
#include "tarvo_strategy.h"
TARVO_EXPORT void POSICIONA(int16_t n, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind; *x = (int16_t)(750 + 120 * n); *y = (int16_t)(150 + 200 * n); *heading = 180;
}
TARVO_EXPORT void ACAOROBO(int16_t n, const BodyView* v, int16_t* action, int16_t* speed, int16_t* turn) {
    const BodyView* me = &TARVO_VIEW_ENTRY(v, TARVO_TEAM1_BODY(n));
    const BodyView* ball = &TARVO_VIEW_ENTRY(v, TARVO_BALL_BODY);
    int want = (int)lround(atan2(ball->y - me->y, ball->x - me->x) * 180.0 / 3.14159265358979);
    int d = ((want - me->heading) % 360 + 540) % 360 - 180;
    if (d > 12 || d < -12) { *action = ACTION_TURN; *turn = (int16_t)(d > 0 ? 10 : -10); *speed = 0; }
    else { *action = ACTION_DRIVE; *speed = 1500; *turn = 0; }
}
"""

# Robots that stand still, in C++.
STILL = b"""
#include "tarvo_strategy.h"
extern "C" {
TARVO_EXPORT void POSICIONA(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* h) {
    *x = static_cast<int16_t>(700 + 100 * n); *y = static_cast<int16_t>(200 * n); *h = 180;
}
TARVO_EXPORT void ACAOROBO(int16_t, const BodyView*, int16_t* a, int16_t* s, int16_t* t) { *a = ACTION_DRIVE; *s = 0; *t = 0; }
}
"""

BROKEN = b"#include \"tarvo_strategy.h\"\nint this is not C;\n"


@pytest.fixture
def make_server(tmp_path):
    """A server on a folder of the test's own, its scheduler driven by the
    test (no threads), short matches."""
    from fastapi.testclient import TestClient
    from tarvo_server.app import Config, create_app
    made = []

    def make(**kw):
        for old in made:  # one server a data folder: the earlier one stops
            old.state.server.close()
        logs = []
        opts = dict(header=HEADER, viewer=VIEWER or None, threads=False, jobs=2, seconds=2.0, pairs_per_round=2,
                    round_interval=0.0, log=logs.append)
        opts.update(kw)
        app = create_app(Config(str(tmp_path / "data"), **opts))
        app.state.logs = logs
        made.append(app)
        return app, TestClient(app)

    yield make
    for app in made:
        app.state.server.close()


def csrf_of(client, path):
    r = client.get(path, headers={"accept": "text/html"})
    m = re.search(r'name="csrf" value="([^"]+)"', r.text)
    assert m, (path, r.status_code, r.text[:300])
    return m.group(1)


def organiser(app, client, name="org", password="organiser-pass-1"):
    link = app.state.server.setup_link
    token = link.split("token=")[1]
    r = client.post("/setup", data={"token": token, "name": name, "password": password,
                                    "csrf": csrf_of(client, link)}, follow_redirects=False)
    assert r.status_code == 303, r.text
    return client


def league_code(app):
    from tarvo_server.store import get_setting
    with app.state.server.session() as db:
        return get_setting(db, "league_code")


def team(app, name, password="team-password-1"):
    from fastapi.testclient import TestClient
    c = TestClient(app)
    r = c.post("/signup", data={"name": name, "password": password, "code": league_code(app),
                                "csrf": csrf_of(c, "/signup")}, follow_redirects=False)
    assert r.status_code == 303, r.text
    c.team_id = int(r.headers["location"].rsplit("/", 1)[1])
    return c


def upload(client, filename, data, side=1, expect=303):
    r = client.post("/team/upload", data={"side": str(side), "csrf": csrf_of(client, "/teams/%d" % client.team_id)},
                    files={"file": (filename, data)}, follow_redirects=False)
    assert r.status_code == expect, r.text
    return r
