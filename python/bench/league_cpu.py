"""The processor time of a league against tarvo-match playing the same
matches: a round robin of MODULES (every pairing, PAIRS pairs of SECONDS s
matches, isolated) by `python3 -m tarvo.league`, and the same pairings by
`tarvo-match --pairs`, one pairing after another. Processor time is user +
system of the command and every process it waited for (the module hosts,
the workers). Each round runs both in turn; the medians over ROUNDS.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/league_cpu.py \\
        --bin build/bin --rounds 5 --pairs 20 --seconds 60 MODULE...

With --before DIR (a copy of an earlier build's python folder) each round
also runs the league from that package, so that a change is measured
against what it changes under the same load.
"""
import argparse
import itertools
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def cpu_of(command, env=None):
    """(processor seconds, wall seconds) of one command and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    r = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (command[:4], r.stderr[-2000:]))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default="build/bin")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--pairs", type=int, default=20)
    p.add_argument("--seconds", type=int, default=60)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--before", help="an earlier build's python folder, its league run each round too")
    p.add_argument("modules", nargs="+")
    a = p.parse_args()
    match = os.path.join(a.bin, "tarvo-match")
    league, runner, before = [], [], []

    def play_league(env=None):
        with tempfile.TemporaryDirectory() as d:
            return cpu_of([sys.executable, "-m", "tarvo.league", "--db", os.path.join(d, "l.sqlite"),
                           "--pairs", str(a.pairs), "--seconds", str(a.seconds), "--jobs", str(a.jobs),
                           "--quiet", *a.modules], env)

    for _ in range(a.rounds):
        if a.before:
            before.append(play_league(dict(os.environ, PYTHONPATH=os.path.abspath(a.before))))
        league.append(play_league())
        cpu = wall = 0.0
        for one, two in itertools.combinations(a.modules, 2):
            c, w = cpu_of([match, "--team1", one, "--team2", two, "--pairs", "--matches", str(a.pairs),
                           "--seconds", str(a.seconds), "--seed", "1", "--jobs", str(a.jobs), "--json"])
            cpu += c
            wall += w
        runner.append((cpu, wall))
        print("league %.2f s (%.2f s wall), tarvo-match %.2f s (%.2f s wall): %+.1f %%" % (
            league[-1][0], league[-1][1], cpu, wall, 100 * (league[-1][0] / cpu - 1)), flush=True)
        if before:
            print("  before: league %.2f s: %+.1f %%" % (before[-1][0], 100 * (before[-1][0] / cpu - 1)),
                  flush=True)
    lc = statistics.median(c for c, _ in league)
    rc = statistics.median(c for c, _ in runner)
    print("medians of %d: league %.2f s, tarvo-match %.2f s processor time: %+.1f %%" % (
        a.rounds, lc, rc, 100 * (lc / rc - 1)))
    if before:
        bc = statistics.median(c for c, _ in before)
        print("before: league %.2f s: %+.1f %%" % (bc, 100 * (bc / rc - 1)))


if __name__ == "__main__":
    main()
