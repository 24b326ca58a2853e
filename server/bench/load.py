#!/usr/bin/python3
"""The league server under load, on the loopback only, bounded in count and
time: USERS simulated users browsing (standings, team pages, match pages,
the API) and UPLOADERS uploading new versions while every worker plays
matches. Prints the pages' median and 95th-percentile latency and the
matches played a minute.

    PYTHONPATH=server:build/python /usr/bin/python3 server/bench/load.py [--users 50] [--uploaders 20]
        [--seconds 60] [--jobs N] [--match-seconds 10]

--check makes it a test: a short run that fails when a request fails or
no match is played."""

import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import httpx

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "server", "tests"))
from conftest import CHASER, STILL  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def csrf(client, path):
    return re.search(r'name="csrf" value="([^"]+)"', client.get(path).text).group(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--users", type=int, default=50)
    ap.add_argument("--uploaders", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--match-seconds", type=float, default=10)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tarvo-load-")
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    env = dict(os.environ)
    err_path = os.path.join(tempfile.gettempdir(), "tarvo-load-%d.err" % os.getpid())
    err = open(err_path, "w")
    server = subprocess.Popen(
        [sys.executable, "-m", "tarvo_server", "--data", os.path.join(work, "league"), "--port", str(port),
         "--jobs", str(args.jobs), "--seconds", str(args.match_seconds), "--pairs", "8", "--round-interval", "0",
         "--header", os.path.join(ROOT, "strategy-interface", "tarvo_strategy.h")],
        env=env, stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        link = None
        while link is None:
            line = server.stdout.readline()
            if not line:
                raise SystemExit("the server ended: see %s" % err_path)
            m = re.search(r"(/setup\?token=\S+)", line)
            link = m.group(1) if m else None
        for _ in range(100):
            try:
                httpx.get(base + "/")
                break
            except httpx.TransportError:
                time.sleep(0.1)
        org = httpx.Client(base_url=base, follow_redirects=True)
        org.post("/setup", data={"token": link.split("=", 1)[1], "name": "organiser", "password": "organiser-pass",
                                 "csrf": csrf(org, link)})
        page = org.get("/organiser").text
        code = re.search(r"<code>([^<]+)</code>", page).group(1)
        org.post("/organiser/settings", data={"csrf": csrf(org, "/organiser"), "pairs_per_round": 8,
                                              "round_interval": 0, "upload_mib": 2, "uploads_per_day": 10000,
                                              "scrimmages_per_day": 100, "scrimmage_pairs": 2})
        teams = []
        for k in range(max(4, args.uploaders)):
            c = httpx.Client(base_url=base, follow_redirects=True, timeout=60)
            r = c.post("/signup", data={"name": "team%02d" % k, "password": "team-password", "code": code,
                                        "csrf": csrf(c, "/signup")})
            tid = int(str(r.url).rsplit("/", 1)[1])
            src = (CHASER if k % 2 == 0 else STILL) + b"\n/* team %d */\n" % k
            c.post("/team/upload", data={"side": "1", "csrf": csrf(c, "/teams/%d" % tid)},
                   files={"file": ("m%d.%s" % (k, "c" if k % 2 == 0 else "cpp"), src)})
            teams.append((c, tid, k))
        # Matches start as soon as two entries build.
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and not httpx.get(base + "/api/matches?limit=1").json():
            time.sleep(0.5)

        latencies = {}
        errors = []
        dropped = []  # connections the server closed as the client reused them
        stop = threading.Event()
        lock = threading.Lock()

        def timed(client, kind, path, **kw):
            t = time.perf_counter()
            try:
                r = client.request(kw.pop("method", "GET"), path, **kw)
            except httpx.TransportError as e:
                with lock:
                    dropped.append((path, repr(e)))
                return None
            dt = time.perf_counter() - t
            with lock:
                latencies.setdefault(kind, []).append(dt)
                if r.status_code >= 400:
                    errors.append((path, r.status_code, r.text[:200]))
            return r

        def browse(n):
            c = httpx.Client(base_url=base, timeout=60)
            k = 0
            while not stop.is_set():
                k += 1
                timed(c, "standings page", "/")
                timed(c, "team page", "/teams/%d" % teams[(n + k) % len(teams)][1])
                r = timed(c, "API matches", "/api/matches?limit=5")
                ms = r.json() if r is not None and r.status_code == 200 else []
                if ms:
                    timed(c, "match page", "/matches/%d" % ms[0]["id"])
                timed(c, "API standings", "/api/standings")

        def uploads(n):
            c, tid, k = teams[n % len(teams)]
            v = 0
            while not stop.is_set():
                v += 1
                page = timed(c, "team page", "/teams/%d" % tid)
                token = re.search(r'name="csrf" value="([^"]+)"', page.text) if page is not None else None
                if token is None:
                    stop.wait(1.0)
                    continue
                src = (CHASER if k % 2 == 0 else STILL) + b"\n/* team %d version %d */\n" % (k, v)
                timed(c, "upload", "/team/upload", method="POST",
                      data={"side": "1", "csrf": token.group(1)},
                      files={"file": ("m.%s" % ("c" if k % 2 == 0 else "cpp"), src)})
                stop.wait(2.0)

        def matches():
            import sqlite3
            con = sqlite3.connect("file:%s?mode=ro" % os.path.join(work, "league", "league.sqlite"), uri=True,
                                  timeout=30)
            try:
                return con.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
            finally:
                con.close()

        threads = [threading.Thread(target=browse, args=(n,)) for n in range(args.users)]
        threads += [threading.Thread(target=uploads, args=(n,)) for n in range(args.uploaders)]
        before, start = matches(), time.monotonic()
        for t in threads:
            t.start()
        stop.wait(args.seconds)
        stop.set()
        for t in threads:
            t.join(120)
        elapsed = time.monotonic() - start
        played = matches() - before
    finally:
        server.terminate()
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("load: %d users browsing, %d uploading, %d worker processes, %g s matches, %.0f s on %d processors" % (
        args.users, args.uploaders, args.jobs, args.match_seconds, elapsed, os.cpu_count() or 0))
    for kind, ts in sorted(latencies.items()):
        ts.sort()
        print("%-16s %6d requests  median %7.1f ms  p95 %7.1f ms" % (
            kind, len(ts), 1000 * statistics.median(ts), 1000 * ts[min(len(ts) - 1, int(0.95 * len(ts)))]))
    print("matches          %6d in %.0f s: %.0f a minute" % (played, elapsed, 60 * played / elapsed))
    err.close()
    if dropped:
        print("dropped connections: %d (first: %s)" % (len(dropped), dropped[0]))
    if errors:
        print("errors: %d, first: %s (the server's output: %s)" % (len(errors), errors[0], err_path))
    else:
        os.unlink(err_path)
    if args.check and (errors or dropped or played == 0 or not latencies):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
