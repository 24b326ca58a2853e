"""Vector environment steps a second on the thread pool, by batch size.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/vector_bench.py \\
        [--runs 5] [--sizes 1,4,15,64] [--threads T] [--seconds 1.5] \\
        [--spin default|on|off|both]

The policy drives all three robots at full speed (one fixed action array,
the same for every step); the opponent is the shipped ZORVIK2 in-process,
60 s episodes that reset themselves. For each batch size N it plays steps
for about --seconds per run through VectorSoccerEnv(N).step with
copy=False (the step's arrays as the core wrote them) and prints the median
of the runs in environment steps a second (N per call). Threads: the
processors this process may use, at most N (--threads to fix them); their
spinning as the environment decides it (default), forced on or off, or the
default and forced on one after the other (both). The single environment's
SoccerEnv.step comes first, for comparison, and last the steps a second that
as many environments as physical cores would give at 0.8 of that per core.
The load average is printed before and after.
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


def physical_cores():
    """Physical cores among the processors this process may use."""
    cores = set()
    for cpu in os.sched_getaffinity(0):
        topology = "/sys/devices/system/cpu/cpu%d/topology/" % cpu
        try:
            with open(topology + "physical_package_id") as f, open(topology + "core_id") as g:
                cores.add((f.read().strip(), g.read().strip()))
        except OSError:
            cores.add(cpu)
    return len(cores)


def vector_env(n, threads, seconds, spin):
    env = tarvo.env.VectorSoccerEnv(n, opponent=tarvo.ZORVIK2, seed=1, threads=threads,
                                    copy=False, spin=spin)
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
    ap.add_argument("--spin", choices=("default", "on", "off", "both"), default="default")
    args = ap.parse_args()
    spins = {"default": [None], "on": [True], "off": [False], "both": [None, True]}[args.spin]
    cores = len(os.sched_getaffinity(0))
    physical = physical_cores()
    print("processors this process may use: %d (%d physical cores); load average %.1f"
          % (cores, physical, os.getloadavg()[0]))
    runs = [single_env(args.seconds) for _ in range(args.runs)]
    single = statistics.median(runs)
    print("SoccerEnv.step                      median %9.0f steps/s  (runs: %s)"
          % (single, ", ".join("%.0f" % x for x in runs)))
    for n in (int(s) for s in args.sizes.split(",")):
        for spin in spins:
            results = [vector_env(n, args.threads, args.seconds, spin) for _ in range(args.runs)]
            rates = [r for r, _ in results]
            how = {None: "default", True: "spin", False: "sleep"}[spin]
            print("VectorSoccerEnv(%3d) %2d thr. %-7s median %9.0f steps/s  (runs: %s)"
                  % (n, results[0][1], how, statistics.median(rates),
                     ", ".join("%.0f" % x for x in rates)))
    print("0.8 x %d physical cores x SoccerEnv.step: %.0f steps/s; load average %.1f"
          % (physical, 0.8 * physical * single, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
