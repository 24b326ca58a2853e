"""The matches on a Dask cluster: a real scheduler and two workers started
here on the loopback. A round plays there with its records sent back and
every match counted once; a worker killed mid-round has its matches
played again on the other; a round plays over TLS with the server's
certificate; a scheduler off this machine without TLS is refused."""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest
from sqlalchemy import func, select

from tarvo_server.cluster import ClusterError, DaskPool, check_address
from tarvo_server.store import Match, Round
from conftest import CHASER, STILL, team, upload

distributed = pytest.importorskip("distributed")


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@contextlib.contextmanager
def started_cluster(folder, workers=2, tls=None):
    """A scheduler and its workers on the loopback (over TLS with the
    {ca, cert, key} files given): yields (scheduler address, {worker
    address: its process}, a client)."""
    address = "%s://127.0.0.1:%d" % ("tls" if tls else "tcp", free_port())
    procs = []
    secure = ["--tls-ca-file", tls["ca"], "--tls-cert", tls["cert"], "--tls-key", tls["key"]] if tls else []

    def start(*args):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p))
        p = subprocess.Popen([sys.executable, "-m", *args, *secure], cwd=str(folder), env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        procs.append(p)
        return p

    start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
          "--no-dashboard", *(["--protocol", "tls"] if tls else []))
    started = [start("distributed.cli.dask_worker", address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
                     "--host", "127.0.0.1", "--local-directory", str(folder / ("w%d" % k))) for k in range(workers)]
    from tarvo_server.cluster import security_of
    try:
        client = None
        deadline = time.monotonic() + 60
        while client is None:
            try:
                client = distributed.Client(address, timeout=5, set_as_default=False, security=security_of(tls))
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        with client:
            client.wait_for_workers(workers, timeout=60)
            by_pid = {p.pid: p for p in started}
            pids = client.run(os.getpid)
            yield address, {addr: by_pid[pid] for addr, pid in pids.items()}, client
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.wait()


@pytest.fixture
def cluster(tmp_path):
    with started_cluster(tmp_path) as c:
        yield c


def two_teams(app):
    for name, (filename, src) in (("alpha", ("chaser.c", CHASER)), ("beta", ("still.cpp", STILL))):
        upload(team(app, name), filename, src)
    app.state.server.worker.build_pending()


def stored(app):
    with app.state.server.session() as db:
        rows = db.execute(select(Match.a, Match.b, Match.pair, Match.leg, Match.record)).all()
    return rows


def test_a_round_plays_on_the_cluster_with_its_records_and_counts_every_match_once(cluster, make_server):
    address = cluster[0]
    app, _ = make_server(dask=address, pairs_per_round=6)
    two_teams(app)
    w = app.state.server.worker
    assert w.step()
    assert isinstance(w.pool, DaskPool) and w.pool.jobs == 2
    rows = stored(app)
    assert len({r[:4] for r in rows}) == len(rows) == 2 * 6
    # The records came back from the workers into this server's folder.
    records = os.path.join(app.state.server.cfg.data, "records")
    assert all(r.record and r.record.startswith(records) and os.path.getsize(r.record) > 0 for r in rows)
    with app.state.server.session() as db:
        assert [r.state for r in db.scalars(select(Round))] == ["done"]


def test_a_worker_killed_mid_round_has_its_matches_played_again(cluster, make_server):
    address, workers, client = cluster
    app, _ = make_server(dask=address, pairs_per_round=30, seconds=20.0)
    two_teams(app)
    w = app.state.server.worker
    rid = w.plan_ranked()
    errors = []

    def play():
        try:
            w.play_round(rid)
        except Exception as e:  # pragma: no cover - shown by the assertion below
            errors.append(e)

    played = threading.Thread(target=play)
    played.start()
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not stored(app):
            time.sleep(0.05)
        assert stored(app), "no part came back"
        # A worker in the middle of a part.
        busy = [addr for addr, keys in client.processing().items() if keys]
        assert busy, "no part left playing"
        os.kill(workers[busy[0]].pid, signal.SIGKILL)
    finally:
        played.join(240)
    assert not played.is_alive() and not errors, errors
    assert len(client.scheduler_info()["workers"]) == 1  # the other played what it lost
    rows = stored(app)
    assert len({r[:4] for r in rows}) == len(rows) == 2 * 30
    assert all(r.record and os.path.exists(r.record) for r in rows)
    with app.state.server.session() as db:
        assert db.get(Round, rid).state == "done"
        assert db.scalar(select(func.count()).select_from(Match).where(Match.round_id == rid)) == 60


def certificates(folder):
    """A CA of the test's own and one certificate it signed for 127.0.0.1
    (the scheduler's, the workers' and the server's alike)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=str(folder), check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "node.key",
            "-out", "node.csr")
    (folder / "ext.cnf").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "node.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "ext.cnf", "-out", "node.pem")
    return {"ca": str(folder / "ca.pem"), "cert": str(folder / "node.pem"), "key": str(folder / "node.key")}


@pytest.mark.skipif(not shutil.which("openssl"), reason="no openssl to make the test's certificates")
def test_a_round_plays_over_tls_with_the_servers_certificate(tmp_path, make_server):
    tls = certificates(tmp_path)
    with started_cluster(tmp_path, workers=1, tls=tls) as (address, _, _):
        app, _ = make_server(dask=check_address(address, tls), dask_tls=tls, pairs_per_round=2)
        two_teams(app)
        assert app.state.server.worker.step()
        assert len(stored(app)) == 2 * 2
        app.state.server.close()


@pytest.mark.parametrize("address, tls, refused", [
    ("tcp://127.0.0.1:8786", None, None),
    ("localhost:8786", None, None),
    ("tcp://[::1]:8786", None, None),
    ("tcp://10.1.2.3:8786", None, "tls://"),
    ("tcp://cluster.example:8786", None, "tls://"),
    ("tls://10.1.2.3:8786", None, "--dask-tls-ca"),
    ("tls://10.1.2.3:8786", {"ca": "/nonexistent", "cert": "/nonexistent", "key": "/nonexistent"}, "no file"),
    ("http://127.0.0.1:8786", None, "tcp://HOST:PORT"),
    ("tcp://127.0.0.1", None, "tcp://HOST:PORT"),
])
def test_a_scheduler_off_this_machine_needs_tls(address, tls, refused):
    if refused is None:
        assert check_address(address, tls).endswith(":8786")
    else:
        with pytest.raises(ClusterError, match=refused.replace("/", ".")):
            check_address(address, tls)
