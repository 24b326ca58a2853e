"""The processor time of one fork and exit (parent and child together)
from a bare interpreter and from one that has imported what a league
worker has: what each match process forked from a league worker pays
before it plays. Medians of ROUNDS rounds of N forks.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/fork_cost.py
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys

PROBE = r"""
import os, resource, sys
if sys.argv[1] == "league":
    import tarvo.league.cli  # noqa: F401
def cpu():
    s, c = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return s.ru_utime + s.ru_stime + c.ru_utime + c.ru_stime
n = int(sys.argv[2])
t = cpu()
for _ in range(n):
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
print((cpu() - t) / n * 1000)
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--forks", type=int, default=400)
    a = p.parse_args()
    for kind in ("bare", "league"):
        ms = [float(subprocess.check_output([sys.executable, "-c", PROBE, kind, str(a.forks)], text=True))
              for _ in range(a.rounds)]
        print("%s interpreter: %.2f ms a fork and exit (median of %d)" % (kind, statistics.median(ms), a.rounds))


if __name__ == "__main__":
    main()
