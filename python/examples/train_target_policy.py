"""Trains a TargetPolicy against ZORVIK2, exports it as a module and measures it.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/train_target_policy.py \\
        [--minutes 15] [--generations 120] [--out trained] [--seed 1]

Training: evolution strategies (antithetic Gaussian perturbations of the 15
parameters, centred ranks, Adam on the estimated gradient) on the thread-pool
vector environment, NumPy only. Every candidate of a generation plays the
same --matches matches of --seconds (30) on each side against the shipped
ZORVIK2 (as team 2 in the team's own frame; per-match seeds, so the
candidates meet the same opponents' draws); its fitness is the mean goal
difference plus half its win share plus a little territory (see
fitness_of). It stops after
--generations or --minutes, whichever comes first, and says how long it took
and how many environment steps it used.

Then it saves the policy (OUT.json), exports it (libOUT.so beside it, through
tarvo.export) and plays 100 pairs of 60 s matches of the module against
ZORVIK2, each seed once on each side (the module as team 2 is played across
the centre line by the runner), and prints the module's share of wins.
"""

import argparse
import json
import os
import time

import numpy as np

import tarvo
import tarvo.env
from tarvo import _core
from tarvo.export import build_module
from tarvo.policy import TargetPolicy

# Where the search starts: every robot the same plain chaser (no guard, no
# tuning); the scale of the search in each parameter.
START = [50.0, 0.2, 30.0, 0.8, 0.0]
SCALE = np.array([40.0, 0.3, 10.0, 0.3, 0.3])


def fitness_of(envs, candidates, matches, seed):
    """Each candidate's fitness over the same matches (one slot each), on
    both sides: mean goal difference, plus half the win share, plus 0.3 x
    the mean territory (how far the ball stood in the opponents' half, -1..1,
    over every decision cycle: a signal long before the first goal)."""
    pop = len(candidates)
    fitness = np.zeros(pop)
    steps = 0
    for env in envs:
        seeds = [seed * 1000 + j for _ in range(pop) for j in range(matches)]
        obs, _ = env.reset(seed=seeds)
        n = pop * matches
        done = np.zeros(n, bool)
        diff = np.zeros(n)
        territory = np.zeros(n)
        cycles = np.zeros(n)
        actions = np.zeros((n, 3, 3), dtype=np.int16)
        while not done.all():
            for c, policy in enumerate(candidates):
                part = slice(c * matches, (c + 1) * matches)
                actions[part] = policy.act_batch(obs[part])
            obs, rewards, _, _, infos = env.step(actions)
            steps += n
            live = ~done
            # In the team's own frame the attacked goal is at x = 0.
            territory[live] += (650.0 - obs[live, 3, 1]) / 650.0
            cycles[live] += 1
            diff[live] += rewards[live]
            for i in np.flatnonzero(infos.get("_final_info", np.zeros(n, bool))):
                done[i] = True
        diff = diff.reshape(pop, matches)
        territory = (territory / np.maximum(cycles, 1)).reshape(pop, matches)
        fitness += diff.mean(1) + 0.5 * (diff > 0).mean(1) + 0.3 * territory.mean(1)
    return fitness / len(envs), steps


def train(args):
    rng = np.random.default_rng(args.seed)
    theta = np.tile(np.array(START), (3, 1)) / SCALE
    pairs = args.population // 2
    n = 2 * pairs * args.matches
    envs = [tarvo.env.VectorSoccerEnv(n, team=1, max_seconds=args.seconds, copy=False),
            # ZORVIK2 on team 1's side, turned round as the runner plays it.
            tarvo.env.VectorSoccerEnv(n, team=2, team_frame=True, opponent=tarvo.ZORVIK2 + ":2",
                                      max_seconds=args.seconds, copy=False)]
    m = np.zeros_like(theta)
    v = np.zeros_like(theta)
    start = time.perf_counter()
    steps = 0
    best = (-np.inf, theta.copy())
    for gen in range(1, args.generations + 1):
        eps = rng.standard_normal((pairs, 3, 5))
        thetas = np.concatenate([theta + args.sigma * eps, theta - args.sigma * eps])
        candidates = [TargetPolicy(t * SCALE) for t in thetas]
        fit, used = fitness_of(envs, candidates, args.matches, seed=gen)
        steps += used
        ranks = np.empty(len(fit))
        ranks[np.argsort(fit)] = np.arange(len(fit))
        shaped = ranks / (len(fit) - 1) - 0.5
        grad = ((shaped[:pairs] - shaped[pairs:])[:, None, None] * eps).mean(0) / args.sigma
        # Adam, ascending.
        m = 0.9 * m + 0.1 * grad
        v = 0.999 * v + 0.001 * grad ** 2
        theta = theta + args.lr * (m / (1 - 0.9 ** gen)) / (np.sqrt(v / (1 - 0.999 ** gen)) + 1e-8)
        if fit.max() > best[0]:
            best = (fit.max(), thetas[int(np.argmax(fit))].copy())
        elapsed = time.perf_counter() - start
        if gen % 10 == 0 or gen == 1:
            print("generation %3d: fitness mean %+.2f best %+.2f  (%.0f s, %d steps)"
                  % (gen, fit.mean(), fit.max(), elapsed, steps), flush=True)
        # Stop before a generation that would end past the time given.
        if elapsed + elapsed / gen > args.minutes * 60:
            break
    return TargetPolicy(theta * SCALE), gen, time.perf_counter() - start, steps


def paired_wins(module, pairs, seed):
    """The module's wins, draws and losses over `pairs` pairs of 60 s matches
    against ZORVIK2 (module as team 1, then as team 2)."""
    out = _core.play_pairs(module, 1, tarvo.ZORVIK2, 2, 60 * tarvo.TICKS_PER_SECOND, True,
                           "match", seed, 0, pairs, len(os.sched_getaffinity(0)), False, 50, 1000)
    wins = draws = losses = 0
    for line, ok in out["lines"]:
        m = json.loads(line)
        slot = 1 if m["match"] % 2 else 2  # the module's side: team 1 in a pair's first leg
        mine, theirs = ((m["score_left"], m["score_right"]) if slot == 1
                        else (m["score_right"], m["score_left"]))
        if not ok:
            losses += 1
            continue
        if m.get("forfeit"):
            mine, theirs = (0, 1) if m["forfeit"]["team"] == slot else (1, 0)
        wins += mine > theirs
        draws += mine == theirs
        losses += mine < theirs
    return wins, draws, losses


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=15)
    ap.add_argument("--generations", type=int, default=120)
    ap.add_argument("--population", type=int, default=16)
    ap.add_argument("--matches", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--sigma", type=float, default=0.1)
    ap.add_argument("--lr", type=float, default=0.05)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--pairs", type=int, default=100)
    ap.add_argument("--out", default="trained")
    args = ap.parse_args()
    # Where the policy and its module go is checked before training, so
    # that a mistyped folder does not cost the training.
    out = os.path.abspath(args.out)
    folder = os.path.dirname(out)
    if not os.path.isdir(folder):
        ap.error("--out %s: the folder %s does not exist" % (args.out, folder))
    if not os.access(folder, os.W_OK):
        ap.error("--out %s: the folder %s cannot be written" % (args.out, folder))
    policy, generations, seconds, steps = train(args)
    print("trained: %d generations, %.0f s, %d environment steps" % (generations, seconds, steps))
    policy.save(out + ".json")
    # The module beside the policy: OUT.json and libOUT.so in one folder.
    module = os.path.join(folder, "lib%s.so" % os.path.basename(out))
    build_module(policy, module)
    wins, draws, losses = paired_wins(module, args.pairs, seed=7)
    total = wins + draws + losses
    print("%s against ZORVIK2 in %d paired matches: %d won (%.1f %%), %d drawn, %d lost"
          % (os.path.basename(module), total, wins, 100.0 * wins / total, draws, losses))


if __name__ == "__main__":
    main()
