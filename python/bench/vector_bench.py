"""Vector environment steps a second on the thread pool, by batch size.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/vector_bench.py \\
        [--runs 5] [--sizes 1,4,15,64] [--threads T] [--seconds 1.5]

The policy drives all three robots at full speed (one fixed action array,
the same for every step); the opponent is the shipped ZORVIK2 in-process,
60 s episodes that reset themselves. For each batch size N it plays steps
for about --seconds per run through VectorSoccerEnv(N).step with
copy=False (the step's arrays as the core wrote them) and prints the median
of the runs in environment steps a second (N per call). Threads: the
processors this process may use, at most N (--threads to fix them). The
single environment's SoccerEnv.step comes first, for comparison.
"""

import argparse
import os
import statistics
import time

import numpy as np

import tarvo
import tarvo.env


def timed(step, per_call, seconds):
    """Steps a second of step(), played for about `seconds` after a warm-up."""
    for _ in range(50):
        step()
    calls = 0
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(20):
            step()
        calls += 20
        now = time.perf_counter()
        if now >= deadline:
            return calls * per_call / (now - start)


def single_env(seconds):
    env = tarvo.env.SoccerEnv(opponent=tarvo.ZORVIK2, seed=1)
    env.reset()
    action = np.array([[0, 2000, 0]] * 3, dtype=np.int16)

    def step():
        if env.step(action)[3]:
            env.reset()
    return timed(step, 1, seconds)


def vector_env(n, threads, seconds):
    env = tarvo.env.VectorSoccerEnv(n, opponent=tarvo.ZORVIK2, seed=1, threads=threads,
                                    copy=False)
    env.reset()
    actions = np.zeros((n, 3, 3), dtype=np.int16)
    actions[:, :, 1] = 2000
    return timed(lambda: env.step(actions), n, seconds), env.threads


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1,4,15,64")
    ap.add_argument("--threads", type=int)
    ap.add_argument("--seconds", type=float, default=1.5)
    args = ap.parse_args()
    cores = len(os.sched_getaffinity(0))
    print("processors this process may use: %d; load average %.1f" % (cores, os.getloadavg()[0]))
    runs = [single_env(args.seconds) for _ in range(args.runs)]
    print("SoccerEnv.step              median %9.0f steps/s  (runs: %s)"
          % (statistics.median(runs), ", ".join("%.0f" % x for x in runs)))
    for n in (int(s) for s in args.sizes.split(",")):
        results = [vector_env(n, args.threads, args.seconds) for _ in range(args.runs)]
        rates = [r for r, _ in results]
        print("VectorSoccerEnv(%3d) %2d thr. median %9.0f steps/s  (runs: %s)"
              % (n, results[0][1], statistics.median(rates), ", ".join("%.0f" % x for x in rates)))


if __name__ == "__main__":
    main()
