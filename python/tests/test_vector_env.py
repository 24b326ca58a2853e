import os
import pickle

import numpy as np
import pytest

import tarvo
import tarvo.env
from strategies import Chaser

N, SEED, STEPS = 5, 31, 120  # 5 s episodes: 99 steps, so every match resets once


def final_info(infos, j):
    """Entry j of infos["final_info"], a dict of arrays in the infos' layout."""
    fi = infos["final_info"]
    assert fi["_score"][j]
    return {"score": tuple(int(v) for v in fi["score"][j]), "ticks": int(fi["ticks"][j]),
            "match": int(fi["match"][j])}


def action_batches(n=N, steps=STEPS, seed=2):
    rng = np.random.default_rng(seed)
    return [np.stack([rng.integers(0, 2, (n, 3)), rng.integers(-2000, 2001, (n, 3)),
                      rng.integers(-90, 91, (n, 3))], -1) for _ in range(steps)]


@pytest.fixture(scope="module")
def singles():
    """Slot k's two episodes (matches k + 1 and k + 1 + N of the seed) played
    one by one in a single environment: per step (obs, reward, hash)."""
    batches = action_batches()
    env = tarvo.env.SoccerEnv(team=2, max_seconds=5)
    out = []
    for k in range(N):
        seen = []
        for episode, match in enumerate((k + 1, k + 1 + N)):
            env.reset(seed=SEED)
            for _ in range(match - 1):  # on to that match's number
                env.reset()
            assert env._core.match_number(0) == match
            start = 0 if episode == 0 else 99
            for step in range(start, min(start + 99, STEPS)):
                obs, r, _, trunc, info = env.step(batches[step][k])
                seen.append((obs, r, env.hash(), trunc, info["score"]))
        out.append(seen)
    return out


# Sleeping threads (spin=False) leave most chunks to the calling thread.
@pytest.mark.parametrize("threads, asynchronous, copy, spin", [
    (1, False, True, None), (3, False, False, False), (5, False, True, True), (5, True, True, True),
    (2, True, False, None)])
def test_the_pool_plays_what_single_environments_play(singles, threads, asynchronous, copy, spin):
    env = tarvo.env.VectorSoccerEnv(N, team=2, max_seconds=5, threads=threads, copy=copy,
                                    spin=spin)
    assert env.threads == threads
    env.reset(seed=SEED)
    goals = 0
    for step, actions in enumerate(action_batches()):
        if asynchronous:
            # Sent in two groups, received in whatever order they finish.
            env.send(actions[:2], [0, 1])
            env.send(actions[2:], [2, 3, 4])
            got = [env.recv(2), env.recv(3)]
            ids = np.concatenate([g[5] for g in got])
            assert sorted(ids) == list(range(N)) and env.pending == 0
            order = np.argsort(ids)
            obs = np.concatenate([g[0] for g in got])[order]
            rewards = np.concatenate([g[1] for g in got])[order]
            truncated = np.concatenate([g[3] for g in got])[order]
            final = {}
            for g in got:
                for j, i in enumerate(g[5]):
                    if g[4].get("_final_obs", np.zeros(len(g[5]), bool))[j]:
                        final[int(i)] = (g[4]["final_obs"][j], final_info(g[4], j))
        else:
            obs, rewards, _, truncated, infos = env.step(actions)
            final = {int(i): (infos["final_obs"][i], final_info(infos, i))
                     for i in np.flatnonzero(infos.get("_final_obs", []))}
        for k in range(N):
            o, r, h, trunc, score = singles[k][step]
            assert r == rewards[k] and trunc == truncated[k]
            goals += abs(r)
            if trunc:
                assert np.array_equal(final[k][0], o) and final[k][1]["score"] == score
                assert final[k][1]["match"] == k + 1
            else:
                assert np.array_equal(obs[k], o) and env.hash(k) == h
    assert goals >= 2


def test_steps_return_fresh_arrays_unless_copy_is_off():
    drive = np.zeros((2, 3, 3))
    drive[:, :, 1] = 2000
    for copy in (True, False):
        env = tarvo.env.VectorSoccerEnv(2, copy=copy, threads=2)
        env.reset(seed=1)
        first = env.step(drive)
        kept = [np.copy(a) for a in first[:4]] + [np.copy(first[4]["score"])]
        second = env.step(drive)
        assert not np.array_equal(first[0], second[0]) or not copy
        if copy:  # what a step returned stays as it was
            for was, now in zip(kept, list(first[:4]) + [first[4]["score"]]):
                assert np.array_equal(was, now) and not np.shares_memory(now, second[0])
        else:  # the same arrays, overwritten
            assert all(a is b for a, b in zip(first[:4], second[:4]))


def test_a_failing_python_opponent_ends_only_its_own_episode():
    class FailsOnce(Chaser):
        calls = 0

        def decide(self, robot, view):
            FailsOnce.calls += 1
            if FailsOnce.calls == 3 * 6 + 2:  # the second cycle: the first match, robot 2
                raise ZeroDivisionError("boom")
            return super().decide(robot, view)

    env = tarvo.env.VectorSoccerEnv(6, opponent=FailsOnce(2), max_seconds=5)
    assert env.threads == 1  # a Python team plays in the calling thread
    env.reset(seed=3)
    _, _, terminated, truncated, infos = env.step(np.zeros((6, 3, 3)))
    assert not terminated.any()
    _, _, terminated, truncated, infos = env.step(np.zeros((6, 3, 3)))
    failed = np.flatnonzero(terminated)
    assert list(failed) == [0] and infos["_error"][0] and not infos["_error"][1:].any()
    err = infos["error"][0]
    assert isinstance(err, tarvo.TeamError) and isinstance(err.__cause__, ZeroDivisionError)
    assert infos["_final_obs"][0] and infos["final_info"]["ticks"][0] > 0
    for _ in range(5):  # every match plays on, the failed one afresh
        _, _, terminated, _, _ = env.step(np.zeros((6, 3, 3)))
        assert not terminated.any()


def test_an_isolated_opponent_that_crashes_in_one_match_ends_only_that_episode():
    # The opponent's host crashes once team 1's robot 1 moves: only match 1
    # drives it, the others stand still and must play on undisturbed.
    from conftest import STEADY
    crashing = os.path.join(os.environ.get("TARVO_HOSTILE_MODULE_DIR", ""), "libhostile_crash_when_driven.so")
    if not os.path.exists(crashing):
        pytest.skip("hostile test modules not built")
    n = 3
    env = tarvo.env.VectorSoccerEnv(n, opponent=crashing, isolated=True, max_seconds=5, threads=2, **STEADY)
    env.reset(seed=4)
    still = np.tile(np.array([[1, 0, 0]] * 3), (n, 1, 1))
    driven = still.copy()
    driven[1] = [[0, 2000, 0]] * 3
    ended = None
    for step in range(6):
        _, _, terminated, truncated, infos = env.step(driven if ended is None else still)
        assert not truncated.any()
        if terminated.any():
            assert ended is None and list(np.flatnonzero(terminated)) == [1]
            ended = step
            forfeit = infos["forfeit"][1]
            assert forfeit["team"] == 2 and forfeit["reason"]
            assert infos["_forfeit"].tolist() == [False, True, False]
            assert infos["_final_obs"][1] and infos["final_info"]["forfeit"][1] == forfeit
    assert ended is not None
    # The crashed match starts afresh with a new host; the others keep stepping.
    ticks = [env.hash(i) for i in range(n)]
    for _ in range(3):
        _, _, terminated, _, infos = env.step(still)
        assert not terminated.any()
    assert all(env.hash(i) != h for i, h in enumerate(ticks))
    env.close()


def test_seeds_of_a_batch_and_np_random():
    seeds = [11, 12, 13]
    env = tarvo.env.VectorSoccerEnv(3, max_seconds=5, threads=2)
    obs, _ = env.reset(seed=seeds)
    first = [tarvo.env.SoccerEnv(max_seconds=5).reset(seed=s)[0] for s in seeds]
    assert all(np.array_equal(obs[i], first[i]) for i in range(3))
    assert [env.match_number(i) for i in range(3)] == [1, 1, 1]
    with pytest.raises(ValueError, match="one seed per environment"):
        env.reset(seed=[1, 2])
    single = tarvo.env.SoccerEnv()
    single.reset(seed=5)
    assert single.np_random.random() == np.random.default_rng(5).random()
    env.reset(seed=[21, 22, 23])
    assert env.np_random.random() == np.random.default_rng(21).random()
    assert tarvo.env.VectorSoccerEnv(2).metadata["autoreset_mode"] == tarvo.env.AUTORESET_MODE


def test_no_opponent_and_scenarios():
    env = tarvo.env.SoccerEnv(opponent=None, max_seconds=5)
    obs, _ = env.reset(seed=1, options={"positions": {0: (300, 450), 2: (400, 420, 180)},
                                        "robots": [2]})
    assert tuple(obs[3, 1:3]) == (300, 450) and tuple(obs[5, :3]) == (180, 400, 420)
    start = obs.copy()
    for _ in range(20):
        obs, *_ = env.step(np.array([[0, 2000, 0]] * 3))
    # Team 2 has nobody, robots 1 and 3 stand still; robot 2 drives to the ball.
    assert np.array_equal(obs[[0, 1, 2, 4, 6]], start[[0, 1, 2, 4, 6]])
    assert obs[5, 1] < 400
    obs, _ = env.reset()  # options held for that episode only
    assert tuple(obs[3, 1:3]) != (300, 450)
    for bad, says in [({"positions": {4: (1, 1)}}, "body 4"),
                      ({"positions": {1: (1400, 1)}}, "off the field"),
                      ({"robots": [0]}, "not a robot"), ({"speed": 1}, "unknown")]:
        with pytest.raises(ValueError, match=says):
            env.reset(options=bad)


def test_shaping_terms():
    env = tarvo.env.SoccerEnv(opponent=None, max_seconds=5,
                              shaping={"ball_progress": 0.01, "possession": 0.5})
    obs, _ = env.reset(seed=1, options={"positions": {0: (500, 450), 1: (560, 450, 180)}})
    before = obs
    _, reward, *_ = env.step(np.array([[0, 2000, 0]] * 3))
    after = env._obs
    moved = int(before[3, 1]) - int(after[3, 1])  # towards x = 0, team 1's goal to attack
    near = np.hypot(*(after[4, 1:3].astype(float) - after[3, 1:3])) <= 100
    assert moved > 0 and reward == pytest.approx(0.01 * moved + (0.5 if near else 0))
    with pytest.raises(ValueError, match="unknown shaping term"):
        tarvo.env.SoccerEnv(shaping={"speed": 1})


def test_environments_pickle_as_they_were_made(tmp_path):
    env = tarvo.env.SoccerEnv(team=2, max_seconds=7, opponent=tarvo.ZORVIK1)
    copy = pickle.loads(pickle.dumps(env))
    assert copy.team == 2 and copy.max_seconds == 7
    assert np.array_equal(copy.reset(seed=4)[0], env.reset(seed=4)[0])
    venv = pickle.loads(pickle.dumps(tarvo.env.VectorSoccerEnv(2, threads=2)))
    assert venv.num_envs == 2 and venv.reset(seed=1)[0].shape == (2, 7, 5)


def test_rgb_array_shows_the_bodies_in_the_desktop_colours():
    from tarvo import render
    env = tarvo.env.SoccerEnv(render_mode="rgb_array")
    env.reset(seed=1, options={"positions": {0: (650, 450), 1: (300, 200, 0), -1: (1000, 700, 0)}})
    img = env.render()
    assert img.shape == (440, 680, 3) and img.dtype == np.uint8

    def at(x, y):  # the pixel showing field point (x, y)
        return tuple(img[int((y + 100) * 440 / 1100), int((x + 200) * 680 / 1700)])

    assert at(650, 450) == render.BALL and at(300, 200) == render.TEAM1
    assert at(1000, 700) == render.TEAM2 and at(400, 350) == render.GRASS
    assert at(0, 450) == render.LINES and at(-150, 200) == render.GRASS
    assert tarvo.env.SoccerEnv().render() is None


def check_env(env):
    """What Gymnasium's environment checker asks of an environment, for
    where Gymnasium is not installed."""
    obs, info = env.reset(seed=0)
    assert isinstance(info, dict) and env.observation_space.contains(obs)
    again, _ = env.reset(seed=0)
    assert np.array_equal(obs, again), "reset(seed) must reproduce the first observation"
    for _ in range(3):
        out = env.step(env.action_space.sample())
        assert len(out) == 5
        obs, reward, terminated, truncated, info = out
        assert env.observation_space.contains(obs) and obs.dtype == env.observation_space.dtype
        assert isinstance(reward, float) and isinstance(terminated, bool)
        assert isinstance(truncated, bool) and isinstance(info, dict)
    env.action_space.seed(3)
    a = env.action_space.sample()
    env.action_space.seed(3)
    assert np.array_equal(a, env.action_space.sample())
    assert "render_modes" in env.metadata
    env.close()


def test_the_single_environment_passes_the_environment_check():
    if tarvo.spaces.HAVE_GYMNASIUM:  # pragma: no cover
        from gymnasium.utils.env_checker import check_env as gym_check
        gym_check(tarvo.env.SoccerEnv())
    check_env(tarvo.env.SoccerEnv())
    check_env(tarvo.env.SoccerEnv(team=2, opponent=None))


def test_episodes_recorded_as_records_that_replay(tmp_path):
    env = tarvo.env.SoccerEnv(team=2, max_seconds=10, record_dir=tmp_path)
    actions = action_batches(1, 200, seed=5)
    env.reset(seed=4)
    for step in range(200):
        action = actions[step][0].astype(float)
        action[:, 1] *= 0.9997  # fractions, rounded as the step rounds them
        *_, terminated, truncated, info = env.step(action)
        if terminated or truncated:
            break
    assert info["record"] == str(tmp_path / "episode-4-1.tarvo")
    import json
    line = json.loads(tarvo.replay(info["record"]))
    assert (line["score_left"], line["score_right"]) == info["score"] and line["ticks"] == info["ticks"]
    assert info["score"] != (0, 0)
    with pytest.raises(ValueError, match="record_dir"):
        tarvo.env.SoccerEnv(record_dir=tmp_path, team_frame=True)


def test_a_python_team_with_module_placements():
    class Driver(tarvo.Strategy):
        def decide(self, robot, view):
            return 0, 2000, 0

    placed = tarvo.Match(team1=tarvo.Placed(Driver(), tarvo.ZORVIK1), team2=tarvo.ZORVIK2, seed=3)
    shipped = tarvo.Match(team1=tarvo.ZORVIK1, team2=tarvo.ZORVIK2, seed=3)
    assert np.array_equal(placed.bodies, shipped.bodies)  # the kick-off: ZORVIK1's formation
    placed.run(seconds=1)
    assert placed.decisions[0] == (0, 2000, 0)
    with pytest.raises(TypeError, match="Placed needs"):
        tarvo.Match(team1=tarvo.Placed(Driver(), Driver()))
