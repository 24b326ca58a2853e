"""Environment steps a second: a trivial policy against ZORVIK2, in-process.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/env_bench.py [--runs 7]

The policy drives all three robots at full speed (one fixed action array);
the opponent is the shipped ZORVIK2 bound in this process. Each run plays
whole 60 s episodes (1199 steps each) through SoccerEnv.step, and then the
same through VectorSoccerEnv with 16 matches; the medians of the runs are
printed. Everything runs on one thread.
"""

import argparse
import statistics
import time

import numpy as np

import tarvo.env


def single(episodes):
    env = tarvo.env.SoccerEnv(team=1, opponent=tarvo.ZORVIK2, seed=1)
    action = np.array([[0, 2000, 0]] * 3, dtype=np.int16)
    steps = 0
    start = time.perf_counter()
    for _ in range(episodes):
        env.reset()
        truncated = False
        while not truncated:
            _, _, _, truncated, _ = env.step(action)
            steps += 1
    return steps / (time.perf_counter() - start)


def vector(n, steps):
    env = tarvo.env.VectorSoccerEnv(n, team=1, opponent=tarvo.ZORVIK2, seed=1, threads=1)
    actions = np.zeros((n, 3, 3), dtype=np.int16)
    actions[:, :, 1] = 2000
    env.reset()
    start = time.perf_counter()
    for _ in range(steps):
        env.step(actions)
    return n * steps / (time.perf_counter() - start)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--episodes", type=int, default=5)
    ap.add_argument("--vector", type=int, default=16)
    args = ap.parse_args()
    one = [single(args.episodes) for _ in range(args.runs)]
    many = [vector(args.vector, 1199 * args.episodes // args.vector + 1) for _ in range(args.runs)]
    print("SoccerEnv.step:            median %8.0f steps/s  (runs: %s)"
          % (statistics.median(one), ", ".join("%.0f" % x for x in one)))
    print("VectorSoccerEnv(%d).step: median %8.0f steps/s  (runs: %s)"
          % (args.vector, statistics.median(many), ", ".join("%.0f" % x for x in many)))


if __name__ == "__main__":
    main()
