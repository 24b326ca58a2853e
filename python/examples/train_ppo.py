"""Trains a network with PPO against ZORVIK2 and exports it as a module.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/train_ppo.py \\
        [--minutes 10] [--updates N] [--envs 32] [--steps 64] [--out ppo] [--seed 1]

One file, PyTorch (Debian's python3-torch) and NumPy. The agent plays team
1 against the shipped ZORVIK2 in --envs matches of --seconds (60) on the
thread-pool vector environment (after --drill-minutes on an empty field, if
asked). The three robots share one policy: each robot's input is the
features of ``tarvo.mlp`` in its --encoding (the snapshot with headings as
sine and cosine, positions and velocities scaled, and the robot's own
index; "egocentric" adds the ball and both goals as the robot sees them),
its output a choice from --table (``tarvo.wrappers``' DISCRETE_ACTIONS, or
"clockwise", made for turns that only go clockwise), played for --repeat
steps; the critic reads the same features. Each robot's reward is the goal
difference plus the shaping terms ``ball_progress`` and ``possession``
(--shaping scales them, --possession the second apart; 0 turns them off),
plus with --approach its own coming nearer the ball (or the point --behind
units behind it; with --keeper robot 1 a guard point before its goal). PPO:
--steps decisions of every match per update, generalised advantage
estimation (a truncated episode is bootstrapped from its last
observation), clipped surrogate, --epochs passes over --minibatches
minibatches, Adam (with --anneal its rate falls to 0 by the run's end).

It writes into the folder --out (which must exist or be creatable, checked
before training): log.csv (one line an update: environment steps, seconds,
episodes ended, their mean goal difference and win share over the last 100,
mean reward a step, losses), learning_curve.png, checkpoint.pt (every
--checkpoint-every updates and at the end: both networks, the optimiser, the
update count, the encoding and table), policy.npz (the policy as a
``tarvo.mlp.MLPPolicy``) and libppo.so (its module, through tarvo.mlp), and
policy-10min.npz, the policy as it stood after 10 minutes
(--snapshot-minutes). It stops after --updates or --minutes, whichever
comes first; --seed fixes the networks, the matches and the sampling (runs
repeat on one --torch-threads, unless --anneal or --drill-minutes go by the
clock). Then the module plays --pairs pairs of 60 s matches against ZORVIK2,
each seed once on each side, and the script prints its share of wins.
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
from tarvo.mlp import ENCODINGS, MLPPolicy, build_module, feature_count, features_batch
from tarvo.wrappers import DISCRETE_ACTIONS

# The robots' choices. "shipped" is tarvo.wrappers' table. A turn is
# always clockwise, a degree a tick, and a negative one spins until the next
# decision (100 degrees a cycle), so "clockwise" keeps one negative turn and
# finer positive ones: every direction is a few choices away, and backwards
# driving reaches a ball behind.
TABLES = {
    "shipped": DISCRETE_ACTIONS,
    "clockwise": np.array([(1, 0, 0)] + [(0, s, 0) for s in (-2000, -1000, 1000, 2000)] +
                          [(1, 0, t) for t in (5, 15, 45, 90, -1)], dtype=np.int16),
}
LOG_HEADER = ["update", "env_steps", "seconds", "episodes", "goal_diff_last100",
              "win_share_last100", "reward_per_step", "policy_loss", "value_loss", "entropy"]


def mlp(inputs, outputs, hidden):
    layers, size = [], inputs
    for h in hidden:
        layers += [nn.Linear(size, h), nn.ReLU()]
        size = h
    layers.append(nn.Linear(size, outputs))
    return nn.Sequential(*layers)


def to_policy(actor, encoding="absolute", table="shipped"):
    """The actor as an MLPPolicy: the same weights in double precision."""
    linear = [m for m in actor if isinstance(m, nn.Linear)]
    return MLPPolicy([(m.weight.detach().double().numpy(), m.bias.detach().double().numpy())
                      for m in linear], TABLES[table], encoding=encoding)


def decisions(actor, obs, encoding="absolute"):
    """The actor's greedy choices (k, 3) for observations (k, 7, 5)."""
    with torch.no_grad():
        x = torch.as_tensor(features_batch(obs, encoding), dtype=torch.float32)
        return actor(x).argmax(-1).numpy()


KEEPER_X = 1230  # robot 1's guard line with --keeper, before the defended goal


def ball_distances(obs, behind=0.0, keeper=False):
    """Each of team 1's robots' distance (k, 3) in field units to the ball,
    or to the point `behind` units behind it as seen from the attacked goal
    (0, 450), from where a robot pushes the ball towards that goal; with
    `keeper`, robot 1's to its guard point instead: on the guard line, level
    with the ball but within the goal mouth."""
    o = np.asarray(obs, dtype=np.float64)
    bx, by = o[:, 3, 1], o[:, 3, 2]
    if behind:
        away = np.hypot(bx, by - 450) + 1e-9
        bx, by = bx + behind * bx / away, by + behind * (by - 450) / away
    tx, ty = np.repeat(bx[:, None], 3, 1), np.repeat(by[:, None], 3, 1)
    if keeper:
        tx[:, 0], ty[:, 0] = KEEPER_X, np.clip(o[:, 3, 2], 330, 570)
    return np.hypot(o[:, 4:7, 1] - tx, o[:, 4:7, 2] - ty)


class Rollout:
    """One update's steps of every match: what the robots saw and chose, and
    what it earned (each robot its own reward: the team's, plus its own
    approach to the ball when --approach asks for it)."""

    def __init__(self, T, n, features):
        self.feats = torch.zeros((T, n, 3, features))
        self.choices = torch.zeros((T, n, 3), dtype=torch.int64)
        self.logps = torch.zeros((T, n, 3))
        self.values = torch.zeros((T, n, 3))
        self.rewards = torch.zeros((T, n, 3))
        self.dones = torch.zeros((T, n))
        self.boot = torch.zeros((T, n, 3))  # the value a truncated episode is bootstrapped with


def make_learner(args, features):
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.torch_threads)
    hidden = tuple(int(h) for h in args.hidden.split(","))
    actor, critic = mlp(features, len(TABLES[args.table]), hidden), mlp(features, 1, hidden)
    params = list(actor.parameters()) + list(critic.parameters())
    optimiser = torch.optim.Adam(params, lr=args.lr, eps=1e-5)
    return actor, critic, params, optimiser


def make_env(args, opponent=tarvo.ZORVIK2):
    shaping = {"ball_progress": 0.001 * args.shaping,
               "possession": 0.01 * args.shaping * args.possession} if args.shaping > 0 else None
    return tarvo.env.VectorSoccerEnv(args.envs, opponent=opponent, max_seconds=args.seconds,
                                     shaping=shaping, threads=args.threads)


def act(args, env, actions):
    """Plays the matches' actions for --repeat steps. A match whose episode
    ends stops there: its reward, flags and last observation are that
    episode's (its remaining steps, of the next episode, count for nothing).
    Returns the observations, the summed rewards, terminated, truncated,
    each ended match's last observation and the final scores."""
    n = args.envs
    total = np.zeros(n)
    terminated, truncated = np.zeros(n, bool), np.zeros(n, bool)
    last, scores = {}, []
    for _ in range(args.repeat):
        obs, r, te, tr, infos = env.step(actions)
        live = ~(terminated | truncated)
        total += np.where(live, r, 0.0)
        for i in np.flatnonzero(live & (te | tr)):
            last[i] = infos["final_obs"][i]
            left, right = infos["final_info"]["score"][i]
            scores.append(int(left) - int(right))  # team 1 scores in the left goal
        terminated |= live & te
        truncated |= live & tr
    return obs, total, terminated, truncated, last, scores


def collect(args, env, actor, critic, obs, buf, recent):
    """Plays --steps steps of every match into buf; returns the last observations."""
    table = torch.as_tensor(TABLES[args.table].astype(np.int64))
    feats = lambda o: torch.as_tensor(features_batch(o, args.encoding), dtype=torch.float32)
    for t in range(args.steps):
        x = feats(obs)
        with torch.no_grad():
            dist = torch.distributions.Categorical(logits=actor(x))
            c = dist.sample()
            buf.values[t] = critic(x).squeeze(-1)
        buf.feats[t], buf.choices[t], buf.logps[t] = x, c, dist.log_prob(c)
        before = ball_distances(obs, args.behind, args.keeper) if args.approach else None
        obs, r, terminated, truncated, last, scores = act(args, env, table[c].numpy())
        ended = terminated | truncated
        reward = np.repeat(r[:, None], 3, 1)
        if args.approach:
            after = obs.copy()
            for i, o in last.items():
                after[i] = o
            reward += args.approach * (before - ball_distances(after, args.behind, args.keeper)) \
                / 1300.0
        buf.rewards[t] = torch.as_tensor(reward, dtype=torch.float32)
        buf.dones[t] = torch.as_tensor(ended, dtype=torch.float32)
        buf.boot[t] = 0
        if truncated.any():
            cut = np.flatnonzero(truncated)
            with torch.no_grad():
                v = critic(feats(np.stack([last[i] for i in cut])))
            buf.boot[t, torch.as_tensor(cut)] = v.squeeze(-1)
        recent += scores
        del recent[:-100]
    return obs


def advantages(args, critic, obs, buf):
    """Generalised advantage estimates and returns (T, n, 3) of the rollout."""
    with torch.no_grad():
        x = torch.as_tensor(features_batch(obs, args.encoding), dtype=torch.float32)
        nxt = critic(x).squeeze(-1)
    T = args.steps
    adv = torch.zeros_like(buf.values)
    gae = torch.zeros_like(nxt)
    for t in reversed(range(T)):
        alive = 1.0 - buf.dones[t][:, None]
        following = nxt if t == T - 1 else buf.values[t + 1]
        delta = buf.rewards[t] + args.gamma * (following * alive + buf.boot[t]) - buf.values[t]
        gae = delta + args.gamma * args.lam * alive * gae
        adv[t] = gae
    return adv, adv + buf.values


def optimise(args, actor, critic, params, optimiser, buf, adv, returns, rng):
    """--epochs passes of the clipped surrogate over --minibatches minibatches;
    returns the last minibatch's policy loss, value loss and entropy."""
    size = args.steps * args.envs * 3
    flat = [a.reshape(size, *a.shape[3:]) for a in (buf.feats, buf.choices, buf.logps, adv,
                                                      returns)]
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
    return float(policy_loss), float(value_loss), float(entropy)


def log_row(update, env_steps, seconds, recent, buf, losses):
    return [update, env_steps, round(seconds, 2), len(recent),
            round(float(np.mean(recent)), 4) if recent else "",
            round(float(np.mean(np.array(recent) > 0)), 4) if recent else "",
            round(float(buf.rewards.mean()), 6), *(round(v, 6) for v in losses)]


def train(args):
    features = feature_count(args.encoding)
    actor, critic, params, optimiser = make_learner(args, features)
    rng = np.random.default_rng(args.seed)
    drill = args.drill_minutes > 0
    env = make_env(args, None if drill else tarvo.ZORVIK2)
    obs, _ = env.reset(seed=args.seed)
    buf = Rollout(args.steps, args.envs, features)
    recent, env_steps, log = [], 0, []
    snapshots = sorted(float(m) for m in args.snapshot_minutes.split(",") if m)
    start = time.monotonic()
    with open(os.path.join(args.out, "log.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(LOG_HEADER)
        update = 0
        while update < args.updates and time.monotonic() - start < args.minutes * 60:
            update += 1
            if drill and time.monotonic() - start >= args.drill_minutes * 60:
                drill = False  # from an empty field on to ZORVIK2
                env.close()
                env = make_env(args)
                obs, _ = env.reset(seed=args.seed)
                recent.clear()
            if args.anneal:  # the learning rate falls linearly to 0 by the run's end
                done = max((update - 1) / args.updates,
                           (time.monotonic() - start) / (args.minutes * 60))
                for group in optimiser.param_groups:
                    group["lr"] = args.lr * max(1.0 - done, 0.0)
            obs = collect(args, env, actor, critic, obs, buf, recent)
            env_steps += args.envs * args.steps * args.repeat
            adv, returns = advantages(args, critic, obs, buf)
            losses = optimise(args, actor, critic, params, optimiser, buf, adv, returns, rng)
            row = log_row(update, env_steps, time.monotonic() - start, recent, buf, losses)
            writer.writerow(row)
            f.flush()
            log.append(row)
            if update % args.checkpoint_every == 0:
                save_checkpoint(args, actor, critic, optimiser, update)
            for m in list(snapshots):
                if time.monotonic() - start >= m * 60:  # the policy as it stood after m minutes
                    to_policy(actor, args.encoding, args.table).save(
                        os.path.join(args.out, "policy-%gmin.npz" % m))
                    snapshots.remove(m)
        save_checkpoint(args, actor, critic, optimiser, update)
    return actor, log, time.monotonic() - start, env_steps


def save_checkpoint(args, actor, critic, optimiser, update):
    torch.save({"actor": actor.state_dict(), "critic": critic.state_dict(),
                "optimiser": optimiser.state_dict(), "update": update, "hidden": args.hidden,
                "encoding": args.encoding, "table": args.table},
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
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--hidden", default="64,64")
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--gamma", type=float, default=0.995)
    ap.add_argument("--lam", type=float, default=0.95)
    ap.add_argument("--clip", type=float, default=0.2)
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--minibatches", type=int, default=4)
    ap.add_argument("--vf", type=float, default=0.5)
    ap.add_argument("--ent", type=float, default=0.01)
    ap.add_argument("--shaping", type=float, default=2.0)
    ap.add_argument("--possession", type=float, default=0.0,
                    help="scales the possession term apart (0: ball progress alone)")
    ap.add_argument("--approach", type=float, default=1.0,
                    help="each robot's reward for coming nearer the ball, a field width's worth")
    ap.add_argument("--behind", type=float, default=60.0,
                    help="--approach rewards coming nearer the point this far behind the ball "
                         "(seen from the attacked goal) rather than the ball itself")
    ap.add_argument("--keeper", action=argparse.BooleanOptionalAction, default=True,
                    help="--approach leads robot 1 to a guard point before the defended goal")
    ap.add_argument("--repeat", type=int, default=1,
                    help="steps each decision is played for while training")
    ap.add_argument("--drill-minutes", type=float, default=0.0,
                    help="play the first minutes on a field without opponents")
    ap.add_argument("--anneal", action=argparse.BooleanOptionalAction, default=True,
                    help="lower the learning rate linearly to 0 by the end of --updates or "
                         "--minutes (by the clock: such a run does not repeat exactly)")
    ap.add_argument("--table", choices=sorted(TABLES), default="clockwise",
                    help="the robots' choices")
    ap.add_argument("--encoding", choices=ENCODINGS, default="egocentric",
                    help="the network's input (tarvo.mlp's encodings)")
    ap.add_argument("--checkpoint-every", type=int, default=20)
    ap.add_argument("--torch-threads", type=int, default=1)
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
    policy = to_policy(actor, args.encoding, args.table)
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
