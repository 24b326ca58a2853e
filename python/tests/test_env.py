import numpy as np
import pytest

import tarvo
import tarvo.env
from strategies import Chaser


class Watcher(Chaser):
    """A chaser opponent that keeps every snapshot it is shown."""

    def __init__(self, team):
        super().__init__(team)
        self.views = []

    def decide(self, robot, view):
        if robot == 1:
            self.views.append(view.copy())
        return super().decide(robot, view)


def drive(speed=2000):
    return np.array([[0, speed, 0]] * 3, dtype=np.int16)


def test_spaces_reset_and_step_shapes():
    env = tarvo.env.SoccerEnv()
    assert env.observation_space.shape == (7, 5) and env.observation_space.dtype == np.int16
    assert env.action_space.shape == (3, 3)
    assert list(env.action_space.low[0]) == [0, -2000, -360]
    assert list(env.action_space.high[0]) == [1, 2000, 360]
    assert env.action_space.contains(env.action_space.sample())
    obs, info = env.reset(seed=3)
    assert obs.shape == (7, 5) and obs.dtype == np.int16
    assert env.observation_space.contains(obs)
    assert info["ticks"] == 99 and info["score"] == (0, 0)
    out = env.step(env.action_space.sample())
    assert len(out) == 5
    obs, reward, terminated, truncated, info = out
    assert isinstance(reward, float) and terminated is False and truncated is False
    assert info["ticks"] == 199


def test_observation_is_the_snapshot_of_the_next_cycle():
    opponent = Watcher(2)
    env = tarvo.env.SoccerEnv(team=1, opponent=opponent)
    obs, _ = env.reset()
    for k in range(30):
        obs_next, *_ = env.step(drive(1200 if k % 2 else -700))
        # The opponent, asked in the decision tick that this step played,
        # saw exactly the observation the agent answered.
        seen = opponent.views[-1]
        assert np.array_equal(np.array(seen.tolist(), dtype=np.int16), obs)
        obs = obs_next


def test_truncation_at_the_match_time_limit():
    env = tarvo.env.SoccerEnv(max_seconds=1)
    env.reset()
    steps = 0
    while True:
        _, _, _, truncated, info = env.step(drive())
        steps += 1
        if truncated:
            break
    # Decision points at ticks 99, 199, ..., 1999: one more would pass 2000.
    assert steps == 19 and info["ticks"] == 1999
    with pytest.raises(RuntimeError, match="reset"):
        env.step(drive())
    _, info = env.reset()
    assert info["ticks"] == 99


def test_reward_is_the_goal_difference_and_can_be_replaced(chasers):
    # Team 2 standing still against chasers concedes goals.
    env = tarvo.env.SoccerEnv(team=2, opponent=chasers[0], placement=chasers[1], max_seconds=60)
    env.reset()
    total, truncated = 0.0, False
    while not truncated:
        _, r, _, truncated, info = env.step(np.zeros((3, 3)))
        total += r
    left, right = info["score"]
    assert left > 0 and total == right - left
    seen = []
    env = tarvo.env.SoccerEnv(team=2, opponent=chasers[0], placement=chasers[1],
                              reward_fn=lambda obs, s, c, info: seen.append((s, c)) or 7.0)
    env.reset()
    assert env.step(np.zeros((3, 3)))[1] == 7.0 and seen == [(0, 0)]


def test_actions_are_rounded_and_values_outside_the_space_refused(chasers):
    def play(action, steps=40):
        env = tarvo.env.SoccerEnv(opponent=chasers[1])
        env.reset()
        return [env.step(action)[0] for _ in range(steps)]

    a = play(np.array([[0, 2000, 0], [1, 0, 90], [0, -2000, 0]]))
    b = play(np.array([[0.2, 1999.6, 5], [0.5000001, 7, 89.6], [0, -2000.0, 0]]))
    assert all(np.array_equal(x, y) for x, y in zip(a, b))
    with pytest.raises(ValueError, match="shape"):
        play(np.zeros((2, 3)))


@pytest.mark.parametrize("robot, field, value, says", [
    (1, 1, np.nan, "robot 1: speed is NaN"),
    (2, 1, 2000.5, "robot 2: speed 2000.5 is outside -2000..2000"),
    (3, 2, -361, "robot 3: turn -361.0 is outside -360..360"),
    (1, 0, 2, "robot 1: action 2.0 is outside 0..1"),
    (2, 0, -np.inf, "robot 2: action -inf is outside 0..1"),
])
def test_nan_or_out_of_range_actions_are_refused(robot, field, value, says):
    env = tarvo.env.SoccerEnv()
    env.reset(seed=1)
    action = np.zeros((3, 3))
    action[robot - 1, field] = value
    with pytest.raises(ValueError) as err:
        env.step(action)
    assert says in str(err.value)
    env.step(np.zeros((3, 3)))  # nothing was played: the episode goes on
    venv = tarvo.env.VectorSoccerEnv(3, threads=2)
    venv.reset(seed=1)
    actions = np.zeros((3, 3, 3))
    actions[2] = action
    with pytest.raises(ValueError, match="environment 2, " + says.split(":")[0]):
        venv.step(actions)
    if np.isfinite(value) and float(value).is_integer():  # integer arrays are read apart
        with pytest.raises(ValueError, match="environment 2, " + says.split(":")[0]):
            venv.step(actions.astype(np.int32))


def test_vector_env_matches_single_envs_and_resets_itself(chasers):
    n = 3
    venv = tarvo.env.VectorSoccerEnv(n, opponent=chasers[1], max_seconds=1)
    singles = [tarvo.env.SoccerEnv(opponent=chasers[1], max_seconds=1) for _ in range(n)]
    obs, _ = venv.reset()
    assert obs.shape == (n, 7, 5)
    for i, e in enumerate(singles):
        assert np.array_equal(e.reset()[0], obs[i])
    rng = np.random.default_rng(5)
    for step in range(19):
        actions = np.stack([rng.integers(0, 2, (n, 3)), rng.integers(-2000, 2001, (n, 3)),
                            rng.integers(-90, 91, (n, 3))], -1)
        obs, rewards, terminated, truncated, infos = venv.step(actions)
        assert rewards.shape == (n,) and not terminated.any()
        for i, e in enumerate(singles):
            o, r, _, t, _ = e.step(actions[i])
            assert t == truncated[i] and r == rewards[i]
            if t:
                assert np.array_equal(infos["final_observation"][i], o)
            else:
                assert np.array_equal(obs[i], o)
    assert truncated.all() and infos["_final_observation"].all()
    fresh = singles[0].reset()[0]
    assert all(np.array_equal(obs[i], fresh) for i in range(n))  # new matches started


def test_a_seed_replays_episodes_and_matches_the_runner():
    def episode(env, **kw):
        obs, _ = env.reset(**kw)
        seen, truncated = [obs], False
        while not truncated:
            obs, _, _, truncated, info = env.step(drive())
            seen.append(obs)
        return np.array(seen), info

    env = tarvo.env.SoccerEnv(max_seconds=20)
    a1, i1 = episode(env, seed=77)
    a2, i2 = episode(env)
    b1, j1 = episode(tarvo.env.SoccerEnv(max_seconds=20), seed=77)
    assert (i1["match"], i2["match"], j1["match"]) == (1, 2, 1)
    assert np.array_equal(a1, b1) and not np.array_equal(a1, a2)
    # The opponent module read match 1's clock of seed 77, as in tarvo.Match.
    class Driver(tarvo.Strategy):
        def decide(self, robot, view):
            return 0, 2000, 0

    env = tarvo.env.SoccerEnv(placement=Driver(), max_seconds=5)
    obs, _ = env.reset(seed=9)
    m = tarvo.Match(team1=Driver(), team2=tarvo.ZORVIK2, seed=9)
    m.step(99)
    for _ in range(20):
        assert np.array_equal(obs[:, 1:3], np.array([[b["x"], b["y"]] for b in m.bodies]))
        obs, *_ = env.step(drive())
        m.step(100)


def test_a_failing_python_opponent_is_reported_and_reset_recovers():
    class Flaky(Chaser):
        fail = True

        def decide(self, robot, view):
            if self.fail:
                raise ValueError("no")
            return super().decide(robot, view)

    opponent = Flaky(2)
    env = tarvo.env.SoccerEnv(opponent=opponent)
    env.reset()
    with pytest.raises(tarvo.TeamError) as err:
        env.step(drive())
    assert (err.value.team, err.value.tick, err.value.call) == (2, 100, "decide robot 1")
    with pytest.raises(RuntimeError, match="reset"):
        env.step(drive())
    opponent.fail = False
    env.reset()
    assert env.step(drive())[4]["ticks"] == 199


def test_isolated_opponent_plays_the_same_and_its_crash_terminates_the_episode():
    from conftest import STEADY, module_path
    a = tarvo.env.SoccerEnv(max_seconds=5)
    b = tarvo.env.SoccerEnv(max_seconds=5, isolated=True, **STEADY)
    oa, _ = a.reset(seed=12)
    ob, _ = b.reset(seed=12)
    for _ in range(30):
        assert np.array_equal(oa, ob)
        oa, *_ = a.step(drive())
        ob, *_ = b.step(drive())
    crashing = module_path("tarvo_crashing_module")
    env = tarvo.env.SoccerEnv(opponent=crashing, isolated=True)
    env.reset(seed=1)
    obs, reward, terminated, truncated, info = env.step(drive())
    assert terminated and not truncated and info["forfeit"]["team"] == 2
    with pytest.raises(RuntimeError, match="reset"):
        env.step(drive())
    env.reset()  # a new host for the new match
    venv = tarvo.env.VectorSoccerEnv(2, opponent=crashing, isolated=True)
    venv.reset(seed=1)
    _, _, terminated, truncated, infos = venv.step(np.zeros((2, 3, 3)))
    assert terminated.all() and not truncated.any()
    assert [f["team"] for f in infos["forfeit"]] == [2, 2] and infos["_final_observation"].all()


def random_actions(rng, n):
    """Actions of n matches with fractional amounts and values at the bounds."""
    a = np.stack([rng.integers(0, 2, (n, 3)).astype(float),
                  rng.uniform(-2000, 2000, (n, 3)), rng.uniform(-360, 360, (n, 3))], -1)
    a[rng.random((n, 3)) < 0.2, 1] = 2000
    a[rng.random((n, 3)) < 0.2, 2] = -360
    return a


def test_vector_env_equals_single_episodes_where_goals_happen():
    # Team 2 playing at random concedes goals to the shipped team 1 (which
    # draws from the match clock), so rewards, seeding and truncation are all
    # at stake. Slot k of the batch plays match k + 1 of the seed: the single
    # environment's (k + 1)-th episode of that seed.
    n, seed = 3, 21
    venv = tarvo.env.VectorSoccerEnv(n, team=2, max_seconds=10)
    single = tarvo.env.SoccerEnv(team=2, max_seconds=10)
    rng = np.random.default_rng(4)
    obs, _ = venv.reset(seed=seed)
    batches, steps = [], 0
    while True:
        actions = random_actions(rng, n)
        out = venv.step(actions)
        batches.append((actions, obs) + out)
        obs = out[0]
        steps += 1
        if out[3].any():
            break
    assert steps == 199 and out[3].all() and not out[2].any()
    goals = 0
    for k in range(n):
        o, _ = single.reset(seed=seed) if k == 0 else single.reset()
        for actions, before, after, rewards, terminated, truncated, infos in batches:
            assert np.array_equal(before[k], o)
            o, r, term, trunc, info = single.step(actions[k])
            assert (r, term, trunc) == (rewards[k], terminated[k], truncated[k])
            if trunc:  # the slot shows its next match; the one that ended is in final_info
                assert tuple(infos["final_info"]["score"][k]) == info["score"]
            else:
                assert tuple(infos["score"][k]) == info["score"]
            goals += abs(r)
        assert np.array_equal(infos["final_observation"][k], o)
    assert goals >= 2


def test_team_2s_defaults_are_the_shipped_modules_of_each_side():
    def episode(env):
        seen = [env.reset(seed=8)[0]]
        for _ in range(200):
            seen.append(env.step(drive(-1500))[0])
        return np.array(seen)

    default = episode(tarvo.env.SoccerEnv(team=2, max_seconds=20))
    given = episode(tarvo.env.SoccerEnv(team=2, opponent=tarvo.ZORVIK1,
                                        placement=tarvo.ZORVIK2, max_seconds=20))
    swapped = episode(tarvo.env.SoccerEnv(team=2, opponent=tarvo.ZORVIK2,
                                          placement=tarvo.ZORVIK1, max_seconds=20))
    assert np.array_equal(default, given) and not np.array_equal(default, swapped)
