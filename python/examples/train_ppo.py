"""Trains a network with PPO against ZORVIK2 and exports it as a module.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/train_ppo.py \\
        [--minutes 10] [--updates N] [--envs 32] [--steps 64] [--out ppo] [--seed 1]

One file, PyTorch (Debian's python3-torch) and NumPy. The agent plays team
1 against the shipped ZORVIK2 in --envs matches of --seconds (60) on the
thread-pool vector environment. The three robots share one policy: each
robot's input is the 45 features of ``tarvo.mlp`` (the snapshot with
headings as sine and cosine, positions and velocities scaled, and the
robot's own index), its output a choice from ``tarvo.wrappers``'
DISCRETE_ACTIONS table; the critic reads the same features. The reward is
the goal difference plus the shaping terms ``ball_progress`` and
``possession`` (--shaping scales them; 0 turns them off). PPO: --steps steps
of every match per update, generalised advantage estimation (a truncated
episode is bootstrapped from its last observation), clipped surrogate,
--epochs passes over --minibatches minibatches, Adam.

It writes into the folder --out (which must exist or be creatable, checked
before training): log.csv (one line an update: environment steps, seconds,
episodes ended, their mean goal difference and win share over the last 100,
mean reward a step, losses), learning_curve.png, checkpoint.pt (every
--checkpoint-every updates and at the end: both networks, the optimiser, the
update count), policy.npz (the policy as a ``tarvo.mlp.MLPPolicy``) and
libppo.so (its module, through tarvo.mlp), and policy-10min.npz, the policy
as it stood after 10 minutes (--snapshot-minutes). It stops after --updates
or --minutes, whichever comes first; --seed fixes the networks, the matches
and the sampling (runs repeat on one --torch-threads). Then the module plays
--pairs pairs of 60 s matches against ZORVIK2, each seed once on each side,
and the script prints its share of wins.
"""

import argparse
import csv
import os
import time

import numpy as np
import torch
from torch import nn

import tarvo
import tarvo.env
from tarvo.mlp import FEATURES, MLPPolicy, build_module, features_batch
from tarvo.wrappers import DISCRETE_ACTIONS

ACTIONS = torch.as_tensor(DISCRETE_ACTIONS.astype(np.int64))


def mlp(outputs, hidden):
    layers, size = [], FEATURES
    for h in hidden:
        layers += [nn.Linear(size, h), nn.ReLU()]
        size = h
    layers.append(nn.Linear(size, outputs))
    return nn.Sequential(*layers)


def to_policy(actor):
    """The actor as an MLPPolicy: the same weights in double precision."""
    linear = [m for m in actor if isinstance(m, nn.Linear)]
    return MLPPolicy([(m.weight.detach().double().numpy(), m.bias.detach().double().numpy())
                      for m in linear])


def decisions(actor, obs):
    """The actor's greedy choices (k, 3) for observations (k, 7, 5)."""
    with torch.no_grad():
        x = torch.as_tensor(features_batch(obs), dtype=torch.float32)
        return actor(x).argmax(-1).numpy()


def train(args):
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.torch_threads)
    rng = np.random.default_rng(args.seed)
    hidden = tuple(int(h) for h in args.hidden.split(","))
    actor, critic = mlp(len(DISCRETE_ACTIONS), hidden), mlp(1, hidden)
    params = list(actor.parameters()) + list(critic.parameters())
    optimiser = torch.optim.Adam(params, lr=args.lr, eps=1e-5)
    shaping = {"ball_progress": 0.001 * args.shaping, "possession": 0.01 * args.shaping} \
        if args.shaping > 0 else None
    n, T = args.envs, args.steps
    env = tarvo.env.VectorSoccerEnv(n, opponent=tarvo.ZORVIK2, max_seconds=args.seconds,
                                    shaping=shaping, threads=args.threads)
    obs, _ = env.reset(seed=args.seed)
    feats = torch.zeros((T, n, 3, FEATURES))
    choices = torch.zeros((T, n, 3), dtype=torch.int64)
    logps = torch.zeros((T, n, 3))
    values = torch.zeros((T, n, 3))
    rewards = torch.zeros((T, n))
    dones = torch.zeros((T, n))
    boot = torch.zeros((T, n, 3))  # the value a truncated episode is bootstrapped with
    recent, episode_steps, log = [], 0, []
    snapshots = sorted(float(m) for m in args.snapshot_minutes.split(",") if m)
    start = time.monotonic()
    csv_path = os.path.join(args.out, "log.csv")
    with open(csv_path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["update", "env_steps", "seconds", "episodes", "goal_diff_last100",
                         "win_share_last100", "reward_per_step", "policy_loss", "value_loss",
                         "entropy"])
        update = 0
        while update < args.updates and time.monotonic() - start < args.minutes * 60:
            update += 1
            for t in range(T):
                x = torch.as_tensor(features_batch(obs), dtype=torch.float32)
                with torch.no_grad():
                    dist = torch.distributions.Categorical(logits=actor(x))
                    c = dist.sample()
                    values[t] = critic(x).squeeze(-1)
                feats[t], choices[t], logps[t] = x, c, dist.log_prob(c)
                obs, r, terminated, truncated, infos = env.step(ACTIONS[c].numpy())
                rewards[t] = torch.as_tensor(r, dtype=torch.float32)
                ended = terminated | truncated
                dones[t] = torch.as_tensor(ended, dtype=torch.float32)
                boot[t] = 0
                if truncated.any():
                    last = np.stack([infos["final_obs"][i] for i in np.flatnonzero(truncated)])
                    with torch.no_grad():
                        v = critic(torch.as_tensor(features_batch(last), dtype=torch.float32))
                    boot[t, torch.as_tensor(np.flatnonzero(truncated))] = v.squeeze(-1)
                for i in np.flatnonzero(infos.get("_final_info", np.zeros(n, bool))):
                    left, right = infos["final_info"]["score"][i]
                    recent.append(int(left) - int(right))  # team 1 scores in the left goal
                del recent[:-100]
            episode_steps += n * T
            with torch.no_grad():
                nxt = critic(torch.as_tensor(features_batch(obs), dtype=torch.float32)).squeeze(-1)
            adv = torch.zeros((T, n, 3))
            gae = torch.zeros((n, 3))
            for t in reversed(range(T)):
                alive = 1.0 - dones[t][:, None]
                following = nxt if t == T - 1 else values[t + 1]
                delta = rewards[t][:, None] + args.gamma * (following * alive + boot[t]) - values[t]
                gae = delta + args.gamma * args.lam * alive * gae
                adv[t] = gae
            returns = adv + values
            flat = [a.reshape(T * n * 3, *a.shape[3:]) for a in (feats, choices, logps, adv, returns)]
            size = T * n * 3
            batch = size // args.minibatches
            for _ in range(args.epochs):
                order = torch.as_tensor(rng.permutation(size))
                for k in range(args.minibatches):
                    idx = order[k * batch:(k + 1) * batch]
                    x, c, old, a, ret = (v[idx] for v in flat)
                    a = (a - a.mean()) / (a.std() + 1e-8)
                    dist = torch.distributions.Categorical(logits=actor(x))
                    ratio = torch.exp(dist.log_prob(c) - old)
                    policy_loss = -torch.min(ratio * a, ratio.clamp(1 - args.clip, 1 + args.clip)
                                             * a).mean()
                    value_loss = 0.5 * (critic(x).squeeze(-1) - ret).pow(2).mean()
                    entropy = dist.entropy().mean()
                    loss = policy_loss + args.vf * value_loss - args.ent * entropy
                    optimiser.zero_grad()
                    loss.backward()
                    nn.utils.clip_grad_norm_(params, 0.5)
                    optimiser.step()
            row = [update, episode_steps, round(time.monotonic() - start, 2), len(recent),
                   round(float(np.mean(recent)), 4) if recent else "",
                   round(float(np.mean(np.array(recent) > 0)), 4) if recent else "",
                   round(float(rewards.mean()), 6), round(float(policy_loss), 6),
                   round(float(value_loss), 6), round(float(entropy), 6)]
            writer.writerow(row)
            f.flush()
            log.append(row)
            if update % args.checkpoint_every == 0:
                save_checkpoint(args, actor, critic, optimiser, update)
            for m in list(snapshots):
                if time.monotonic() - start >= m * 60:  # the policy as it stood after m minutes
                    to_policy(actor).save(os.path.join(args.out, "policy-%gmin.npz" % m))
                    snapshots.remove(m)
        save_checkpoint(args, actor, critic, optimiser, update)
    return actor, log, time.monotonic() - start, episode_steps


def save_checkpoint(args, actor, critic, optimiser, update):
    torch.save({"actor": actor.state_dict(), "critic": critic.state_dict(),
                "optimiser": optimiser.state_dict(), "update": update, "hidden": args.hidden},
               os.path.join(args.out, "checkpoint.pt"))


def paired_wins(module, pairs, seed):
    """The module's wins, draws and losses over `pairs` pairs of 60 s matches
    against ZORVIK2, each seed once on each side (the module, written for
    team 1, played across the centre line as team 2)."""
    import json
    from tarvo import _core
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


def plot(log, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    steps = [r[1] for r in log if r[4] != ""]
    fig, ax = plt.subplots(figsize=(7, 4))
    ax.plot(steps, [r[4] for r in log if r[4] != ""], label="goal difference (last 100 episodes)")
    ax.plot(steps, [r[5] for r in log if r[4] != ""], label="win share (last 100 episodes)")
    ax.set_xlabel("environment steps")
    ax.set_title("PPO against ZORVIK2")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--updates", type=int, default=10 ** 9)
    ap.add_argument("--envs", type=int, default=32)
    ap.add_argument("--steps", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--hidden", default="64,64")
    ap.add_argument("--lr", type=float, default=3e-4)
    ap.add_argument("--gamma", type=float, default=0.99)
    ap.add_argument("--lam", type=float, default=0.95)
    ap.add_argument("--clip", type=float, default=0.2)
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--minibatches", type=int, default=4)
    ap.add_argument("--vf", type=float, default=0.5)
    ap.add_argument("--ent", type=float, default=0.01)
    ap.add_argument("--shaping", type=float, default=1.0)
    ap.add_argument("--checkpoint-every", type=int, default=20)
    ap.add_argument("--torch-threads", type=int, default=4)
    ap.add_argument("--threads", type=int, help="the environments' threads (default: all)")
    ap.add_argument("--snapshot-minutes", default="10",
                    help="also save the policy as it stood after these minutes (policy-Mmin.npz)")
    ap.add_argument("--pairs", type=int, default=100,
                    help="pairs of 60 s matches the module then plays against ZORVIK2 (0: none)")
    ap.add_argument("--out", default="ppo")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    # Checked before any training: a run must not be lost at its end.
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        ap.error("cannot make the folder %s: %s" % (args.out, e.strerror))
    if not os.access(args.out, os.W_OK):
        ap.error("cannot write into %s" % args.out)
    actor, log, seconds, steps = train(args)
    print("trained %d updates in %.0f s (%d environment steps)" % (len(log), seconds, steps))
    policy = to_policy(actor)
    policy.save(os.path.join(args.out, "policy.npz"))
    module = build_module(policy, os.path.join(args.out, "libppo.so"))
    plot(log, os.path.join(args.out, "learning_curve.png"))
    if log and log[-1][4] != "":
        print("last 100 episodes: goal difference %.3f, win share %.3f" % (log[-1][4], log[-1][5]))
    print("wrote %s" % module)
    if args.pairs > 0:
        wins, draws, losses = paired_wins(module, args.pairs, seed=7)
        print("libppo.so against ZORVIK2 in %d paired matches: %d won (%.1f %%), %d drawn, %d lost"
              % (2 * args.pairs, wins, 100.0 * wins / (2 * args.pairs), draws, losses))


if __name__ == "__main__":
    main()
