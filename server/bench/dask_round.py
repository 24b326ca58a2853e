"""A ranked round's wall time on the local pool and on a Dask cluster of as
many workers (a scheduler and its workers started here on the loopback):
the median of several rounds of two entries, and the matches a minute.

    PYTHONPATH=server:build/python python3 server/bench/dask_round.py [--workers 4] [--pairs 40] [--seconds 20]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_cluster(workers, folder):
    address = "tcp://127.0.0.1:%d" % free_port()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p))
    procs = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                               "--port", address.rsplit(":", 1)[1], "--no-dashboard"], env=env, cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    procs += [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                                "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"], env=env, cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(workers)]
    import distributed
    deadline = time.monotonic() + 60
    while True:
        try:
            with distributed.Client(address, timeout=5, set_as_default=False) as c:
                c.wait_for_workers(workers, timeout=60)
            return address, procs
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def rounds(folder, runs, **kw):
    """Wall seconds of each of `runs` ranked rounds."""
    from fastapi.testclient import TestClient
    from tarvo_server.app import Config, create_app
    from conftest import CHASER, HEADER, STILL, league_code, csrf_of
    app = create_app(Config(folder, header=HEADER, threads=False, round_interval=0.0, log=lambda text: None, **kw))
    try:
        for name, (filename, src) in (("alpha", ("chaser.c", CHASER)), ("beta", ("still.cpp", STILL))):
            c = TestClient(app)
            c.post("/signup", data={"name": name, "password": "bench-password-1", "code": league_code(app),
                                    "csrf": csrf_of(c, "/signup")})
            c.post("/api/versions", data={"side": "1"}, files={"file": (filename, src)},
                   headers={"x-csrf-token": csrf_of(c, "/signup")})
        w = app.state.server.worker
        w.build_pending()
        out = []
        for _ in range(runs + 1):  # the first starts the pool: not counted
            t = time.monotonic()
            w.step()
            out.append(time.monotonic() - t)
        return out[1:]
    finally:
        app.state.server.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--pairs", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    kw = dict(jobs=args.workers, seconds=args.seconds, pairs_per_round=args.pairs)
    with tempfile.TemporaryDirectory() as tmp:
        local = rounds(os.path.join(tmp, "local"), args.runs, **kw)
        address, procs = start_cluster(args.workers, tmp)
        try:
            dask = rounds(os.path.join(tmp, "dask"), args.runs, dask=address, **kw)
        finally:
            for p in procs:
                p.kill()
                p.wait()
    for name, times in (("local pool", local), ("Dask cluster", dask)):
        m = statistics.median(times)
        print("%-12s %d workers: a round of %d matches in %.2f s (median of %d), %.0f matches a minute"
              % (name, args.workers, 2 * args.pairs, m, len(times), 2 * args.pairs * 60 / m))


if __name__ == "__main__":
    main()
