"""The store on a real PostgreSQL, started by the test on the loopback with
a temporary data folder: accounts, a build, a ranked round, a part stored
twice counting once. Skipped, saying why, where PostgreSQL cannot run."""

import glob
import os
import shutil
import socket
import subprocess
import tempfile

import pytest
from fastapi.testclient import TestClient
from sqlalchemy import func, select

from conftest import CHASER, STILL, team, upload


def pg_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    return os.path.dirname(found[-1]) if found else None


@pytest.fixture(scope="module")
def postgres():
    bindir = pg_bin()
    if bindir is None:
        pytest.skip("PostgreSQL is not installed (Debian's postgresql package; ./tarvo.sh test installs it)")
    try:
        import psycopg2  # noqa: F401
    except ImportError:
        pytest.skip("python3-psycopg2 is not installed")
    # PostgreSQL refuses to run as root: as root, the server runs as the
    # package's own postgres user.
    as_user = []
    if os.geteuid() == 0:
        if shutil.which("runuser") is None:
            pytest.skip("running as root without runuser: PostgreSQL cannot be started")
        as_user = ["runuser", "-u", "postgres", "--"]
    folder = tempfile.mkdtemp(prefix="tarvo-pg-")
    os.chmod(folder, 0o755)
    data, sock = os.path.join(folder, "data"), os.path.join(folder, "sock")
    os.mkdir(sock)
    if as_user:
        shutil.chown(folder, "postgres")
        shutil.chown(sock, "postgres")
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    run = lambda *cmd: subprocess.run(as_user + list(cmd), capture_output=True, text=True, timeout=120)
    r = run(os.path.join(bindir, "initdb"), "-D", data, "-U", "tarvo", "--auth=trust", "-E", "UTF8")
    if r.returncode != 0:
        shutil.rmtree(folder, ignore_errors=True)
        pytest.skip("initdb failed: %s" % r.stderr.strip()[-300:])
    r = run(os.path.join(bindir, "pg_ctl"), "-D", data, "-l", os.path.join(folder, "log"), "-w", "-t", "60",
            "-o", "-c listen_addresses=127.0.0.1 -p %d -k %s -c fsync=off" % (port, sock), "start")
    if r.returncode != 0:
        shutil.rmtree(folder, ignore_errors=True)
        pytest.skip("PostgreSQL did not start: %s" % (r.stderr.strip() or r.stdout.strip())[-300:])
    try:
        yield "postgresql+psycopg2://tarvo@127.0.0.1:%d/postgres" % port
    finally:
        run(os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop")
        shutil.rmtree(folder, ignore_errors=True)


def test_a_league_on_postgresql(make_server, postgres):
    from tarvo_server.store import Match, Part
    app, _ = make_server(database=postgres)
    a, b = team(app, "alpha"), team(app, "beta")
    upload(a, "chaser.c", CHASER)
    upload(b, "still.cpp", STILL)
    w = app.state.server.worker
    assert w.step()
    standings = TestClient(app).get("/api/standings").json()["standings"]
    assert [r["elo"] is not None for r in standings] == [True, True]
    with app.state.server.session() as db:
        n = db.scalar(select(func.count()).select_from(Match))
        part = db.scalars(select(Part)).first()
    assert n == 2 * 2
    # Stored again (a crash before the part was marked): counted once.
    with app.state.server.session() as db:
        db.get(Part, part.id).done = None
        db.commit()
        from tarvo_server.scheduler import current_entries
        versions = {v.id: v for v in current_entries(db).values()}
    from tarvo.league.play import play_part
    va, vb = versions[part.a], versions[part.b]
    lines = play_part(w.entry(va), va.side, w.entry(vb), vb.side, w.match_settings(), part.first, part.count)
    w.store_part(part.id, "ranked", va, vb, lines, w.match_settings())
    with app.state.server.session() as db:
        assert db.scalar(select(func.count()).select_from(Match)) == n
