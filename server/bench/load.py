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


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--users", type=int, default=50)
    ap.add_argument("--uploaders", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--match-seconds", type=float, default=10)
    ap.add_argument("--check", action="store_true")
    return ap.parse_args()


def start_server(args, work, port, err):
    return subprocess.Popen(
        [sys.executable, "-m", "tarvo_server", "--data", os.path.join(work, "league"), "--port", str(port),
         "--jobs", str(args.jobs), "--seconds", str(args.match_seconds), "--pairs", "8", "--round-interval", "0",
         "--header", os.path.join(ROOT, "strategy-interface", "tarvo_strategy.h")],
        env=dict(os.environ), stdout=subprocess.PIPE, stderr=err, text=True)


def setup_link(server, base, err_path):
    """The organiser's set-up link the server prints, once it answers."""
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
    return link


def set_up_league(base, link, uploaders):
    """The organiser set up, then the teams signed up with a first module each: (client, id, k) per team."""
    org = httpx.Client(base_url=base, follow_redirects=True)
    org.post("/setup", data={"token": link.split("=", 1)[1], "name": "organiser", "password": "organiser-pass",
                             "csrf": csrf(org, link)})
    page = org.get("/organiser").text
    code = re.search(r"<code>([^<]+)</code>", page).group(1)
    org.post("/organiser/settings", data={"csrf": csrf(org, "/organiser"), "pairs_per_round": 8,
                                          "round_interval": 0, "upload_mib": 2, "uploads_per_day": 10000,
                                          "scrimmages_per_day": 100, "scrimmage_pairs": 2})
    teams = []
    for k in range(max(4, uploaders)):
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
    return teams


def count_matches(work):
    import sqlite3
    con = sqlite3.connect("file:%s?mode=ro" % os.path.join(work, "league", "league.sqlite"), uri=True,
                          timeout=30)
    try:
        return con.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
    finally:
        con.close()


class Load:
    """Users browsing and teams uploading at once, each request's time noted by kind."""

    def __init__(self, base, teams):
        self.base = base
        self.teams = teams
        self.latencies = {}
        self.errors = []
        self.dropped = []  # connections the server closed as the client reused them
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def timed(self, client, kind, path, **kw):
        t = time.perf_counter()
        try:
            r = client.request(kw.pop("method", "GET"), path, **kw)
        except httpx.TransportError as e:
            with self.lock:
                self.dropped.append((path, repr(e)))
            return None
        dt = time.perf_counter() - t
        with self.lock:
            self.latencies.setdefault(kind, []).append(dt)
            if r.status_code >= 400:
                self.errors.append((path, r.status_code, r.text[:200]))
        return r

    def browse(self, n):
        c = httpx.Client(base_url=self.base, timeout=60)
        k = 0
        while not self.stop.is_set():
            k += 1
            self.timed(c, "standings page", "/")
            self.timed(c, "team page", "/teams/%d" % self.teams[(n + k) % len(self.teams)][1])
            r = self.timed(c, "API matches", "/api/matches?limit=5")
            ms = r.json() if r is not None and r.status_code == 200 else []
            if ms:
                self.timed(c, "match page", "/matches/%d" % ms[0]["id"])
            self.timed(c, "API standings", "/api/standings")

    def uploads(self, n):
        c, tid, k = self.teams[n % len(self.teams)]
        v = 0
        while not self.stop.is_set():
            v += 1
            page = self.timed(c, "team page", "/teams/%d" % tid)
            token = re.search(r'name="csrf" value="([^"]+)"', page.text) if page is not None else None
            if token is None:
                self.stop.wait(1.0)
                continue
            src = (CHASER if k % 2 == 0 else STILL) + b"\n/* team %d version %d */\n" % (k, v)
            self.timed(c, "upload", "/team/upload", method="POST",
                       data={"side": "1", "csrf": token.group(1)},
                       files={"file": ("m.%s" % ("c" if k % 2 == 0 else "cpp"), src)})
            self.stop.wait(2.0)

    def run(self, users, uploaders, seconds):
        threads = [threading.Thread(target=self.browse, args=(n,)) for n in range(users)]
        threads += [threading.Thread(target=self.uploads, args=(n,)) for n in range(uploaders)]
        for t in threads:
            t.start()
        self.stop.wait(seconds)
        self.stop.set()
        for t in threads:
            t.join(120)


def report(args, load, elapsed, played, err_path):
    print("load: %d users browsing, %d uploading, %d worker processes, %g s matches, %.0f s on %d processors" % (
        args.users, args.uploaders, args.jobs, args.match_seconds, elapsed, os.cpu_count() or 0))
    for kind, ts in sorted(load.latencies.items()):
        ts.sort()
        print("%-16s %6d requests  median %7.1f ms  p95 %7.1f ms" % (
            kind, len(ts), 1000 * statistics.median(ts), 1000 * ts[min(len(ts) - 1, int(0.95 * len(ts)))]))
    print("matches          %6d in %.0f s: %.0f a minute" % (played, elapsed, 60 * played / elapsed))


def main():
    args = parse_args()
    work = tempfile.mkdtemp(prefix="tarvo-load-")
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    err_path = os.path.join(tempfile.gettempdir(), "tarvo-load-%d.err" % os.getpid())
    err = open(err_path, "w")
    server = start_server(args, work, port, err)
    try:
        link = setup_link(server, base, err_path)
        load = Load(base, set_up_league(base, link, args.uploaders))
        before, start = count_matches(work), time.monotonic()
        load.run(args.users, args.uploaders, args.seconds)
        elapsed = time.monotonic() - start
        played = count_matches(work) - before
    finally:
        server.terminate()
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)
    report(args, load, elapsed, played, err_path)
    err.close()
    if load.dropped:
        print("dropped connections: %d (first: %s)" % (len(load.dropped), load.dropped[0]))
    if load.errors:
        print("errors: %d, first: %s (the server's output: %s)" % (len(load.errors), load.errors[0], err_path))
    else:
        os.unlink(err_path)
    if args.check and (load.errors or load.dropped or played == 0 or not load.latencies):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
