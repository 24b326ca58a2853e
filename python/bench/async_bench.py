"""Asynchronous send/recv against the synchronous step, steps a second.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/async_bench.py \\
        [--runs 5] [--threads 4,15] [--seconds 1.5]

For each thread count T: VectorSoccerEnv(T, threads=T).step (every match
at once), and VectorSoccerEnv(2T, threads=T) with every match in flight,
received T at a time and sent again at once (recv(T), then send of those
T). All robots drive at full speed against ZORVIK2 in-process, copy=False;
medians of --runs runs of about --seconds each. The load average is printed
before and after.
"""

import argparse
import os
import statistics
import time

import numpy as np

import tarvo
import tarvo.env


def rate(n, batch, threads, asynchronous, seconds):
    env = tarvo.env.VectorSoccerEnv(n, opponent=tarvo.ZORVIK2, seed=1, threads=threads,
                                    copy=False)
    env.reset()
    actions = np.zeros((batch, 3, 3), np.int16)
    actions[:, :, 1] = 2000
    if asynchronous:
        env.send(np.zeros((n, 3, 3), np.int16))

        def step():
            env.send(actions, env.recv(batch)[5])
    else:
        def step():
            env.step(actions)
    for _ in range(30):
        step()
    calls, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        for _ in range(10):
            step()
        calls += 10
    return calls * batch / (time.perf_counter() - start)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", default="4,15")
    ap.add_argument("--seconds", type=float, default=1.5)
    args = ap.parse_args()
    print("load average %.1f" % os.getloadavg()[0])
    for t in (int(x) for x in args.threads.split(",")):
        for label, n, asynchronous in (("step, %d environments" % t, t, False),
                                       ("send/recv, %d environments, %d a recv" % (2 * t, t),
                                        2 * t, True)):
            rates = [rate(n, t, t, asynchronous, args.seconds) for _ in range(args.runs)]
            print("%2d threads, %-36s median %9.0f steps/s  (runs: %s)"
                  % (t, label, statistics.median(rates), ", ".join("%.0f" % r for r in rates)))
    print("load average %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
