"""Self-play steps a second: both teams from Python, by batch size.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/selfplay_bench.py \\
        [--runs 5] [--sizes 1,4,15,64] [--threads T] [--seconds 1.5]

Every form plays the same batched NumPy policy (each robot drives towards
the ball, or turns to face it) for the learner and for its opponent, 60 s
episodes that reset themselves, and counts environment steps a second
(one match's decision cycle each; N per call), the median of --runs runs of
about --seconds each:

- SoccerEnv: one match, the opponent a PolicyTeam (called from the core).
- VectorSoccerEnv(N) with a PolicyTeam opponent: the opponent in the calling
  thread, one match at a time (what self-play had before).
- VectorSelfPlayEnv(N): both teams' actions as arrays, the policy called
  once a step for all 2N teams, the matches on the thread pool.
- PoolOpponentEnv(N): the learner's side as a vector environment, the
  opponent from a PolicyPool of 4 frozen copies (each called once a step
  with its matches).

The load average is printed before and after.
"""

import argparse
import os
import statistics
import time

import numpy as np

import tarvo
import tarvo.env
import tarvo.multi


def policy(obs):
    """(k, 7, 5) observations in the team's own frame -> (k, 3, 3) actions."""
    obs = np.asarray(obs, dtype=np.float64)
    ball = obs[:, 3, 1:3]
    me = obs[:, 4:7]
    aim = np.degrees(np.arctan2(ball[:, None, 1] - me[:, :, 2], ball[:, None, 0] - me[:, :, 1]))
    off = np.mod(aim - me[:, :, 0], 360.0)
    drive = (off <= 12) | (off >= 348)
    a = np.zeros(obs.shape[:1] + (3, 3))
    a[:, :, 0] = ~drive
    a[:, :, 1] = np.where(drive, 1500, 0)
    a[:, :, 2] = np.where(drive, 0, np.where(off > 180, off - 360, off))
    return a


def timed(step, per_call, seconds):
    for _ in range(20):
        step()
    calls = 0
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(10):
            step()
        calls += 10
        now = time.perf_counter()
        if now >= deadline:
            return calls * per_call / (now - start)


def single(n, threads, seconds):
    env = tarvo.env.SoccerEnv(opponent=tarvo.env.PolicyTeam(policy_one, 2), seed=1)
    state = {"obs": env.reset()[0]}

    def step():
        obs, _, te, tr, _ = env.step(policy(state["obs"][None])[0])
        state["obs"] = env.reset()[0] if te or tr else obs
    return timed(step, 1, seconds)


def policy_one(obs):
    return policy(obs[None])[0]


def vector_python_opponent(n, threads, seconds):
    env = tarvo.env.VectorSoccerEnv(n, opponent=tarvo.env.PolicyTeam(policy_one, 2), seed=1,
                                    threads=threads, copy=False)
    state = {"obs": env.reset()[0]}

    def step():
        state["obs"] = env.step(policy(state["obs"]))[0]
    return timed(step, n, seconds)


def two_sided(n, threads, seconds):
    env = tarvo.multi.VectorSelfPlayEnv(n, seed=1, threads=threads, copy=False)
    state = {"obs": env.reset()[0]}

    def step():
        obs = state["obs"]
        state["obs"] = env.step(policy(obs.reshape(2 * n, 7, 5)).reshape(n, 2, 3, 3))[0]
    return timed(step, n, seconds)


def pooled(n, threads, seconds):
    pool = tarvo.multi.PolicyPool(seed=1)
    for _ in range(4):
        pool.add(policy)
    env = tarvo.multi.PoolOpponentEnv(
        tarvo.multi.VectorSelfPlayEnv(n, seed=1, threads=threads, copy=False), pool)
    state = {"obs": env.reset(seed=1)[0]}

    def step():
        state["obs"] = env.step(policy(state["obs"]))[0]
    return timed(step, n, seconds)


FORMS = [("SoccerEnv, PolicyTeam opponent", single, False),
         ("VectorSoccerEnv, PolicyTeam opponent", vector_python_opponent, True),
         ("VectorSelfPlayEnv, both as arrays", two_sided, True),
         ("PoolOpponentEnv, 4 frozen policies", pooled, True)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1,4,15,64")
    ap.add_argument("--threads", type=int)
    ap.add_argument("--seconds", type=float, default=1.5)
    args = ap.parse_args()
    print("processors this process may use: %d; load average %.1f"
          % (len(os.sched_getaffinity(0)), os.getloadavg()[0]))
    for name, form, sized in FORMS:
        for n in ([int(s) for s in args.sizes.split(",")] if sized else [1]):
            rates = [form(n, args.threads, args.seconds) for _ in range(args.runs)]
            print("%-38s N=%3d median %9.0f steps/s  (runs: %s)"
                  % (name, n, statistics.median(rates), ", ".join("%.0f" % r for r in rates)))
    print("load average %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
