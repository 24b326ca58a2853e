import numpy as np
import pytest

import tarvo
import tarvo.env
import tarvo.multi
import tarvo.wrappers
from strategies import ChasePolicy, chase


def test_team_2_in_its_own_frame_attacks_the_right_goal_and_turns_as_it_answers():
    env = tarvo.env.SoccerEnv(team=2, opponent=None, max_seconds=30, team_frame=True)
    obs, _ = env.reset(seed=2)
    # Placed by ZORVIK1 across the centre: its keeper guards the left goal on
    # the field, the right one in its own frame.
    assert env.bodies[3 - 1]["x"] < 200 and obs[4, 1] > 1100
    # Robot 2 just behind the ball on the field's left half, facing the right
    # goal: in its frame the ball lies ahead towards x = 0.
    obs, _ = env.reset(seed=2, options={"positions": {0: (650, 450), -2: (590, 450, 0)},
                                        "robots": [2]})
    assert obs[3, 1] < obs[5, 1] and abs(obs[5, 0]) == 180
    for _ in range(10):
        obs, *_ = env.step(np.array([[0, 0, 0], [0, 2000, 0], [0, 0, 0]]))
    assert env.bodies[3]["x"] > 650 and obs[3, 1] < 650  # towards the right goal on the field
    heading = int(obs[5, 0])
    obs, *_ = env.step(np.array([[0, 0, 0], [1, 0, 90], [0, 0, 0]]))
    obs, *_ = env.step(np.array([[0, 0, 0], [1, 0, 0], [0, 0, 0]]))
    assert (int(obs[5, 0]) - heading) % 360 == 90  # clockwise in its own frame
    absolute = tarvo.env.SoccerEnv(team=2, opponent=None, max_seconds=30)
    assert not np.array_equal(absolute.reset(seed=2)[0], env.reset(seed=2)[0])
    assert tarvo.wrappers.TeamFrame(absolute).team_frame


def test_the_parallel_environment_keys_everything_by_agent():
    env = tarvo.multi.SoccerParallelEnv(max_seconds=20)
    assert env.possible_agents == ["team_1", "team_2"]
    obs, infos = env.reset(seed=9)
    assert set(obs) == set(infos) == {"team_1", "team_2"}
    assert env.observation_space("team_2").shape == (7, 5) and env.action_space("team_1").shape == (3, 3)
    totals = {"team_1": 0.0, "team_2": 0.0}
    steps = 0
    while env.agents:
        obs, rewards, terms, truncs, infos = env.step({a: chase(obs[a]) for a in env.agents})
        assert rewards["team_1"] == -rewards["team_2"]
        for a in rewards:
            totals[a] += rewards[a]
        steps += 1
    assert steps == 399 and truncs == {"team_1": True, "team_2": True} and env.agents == []
    left, right = infos["team_1"]["score"]
    assert totals["team_1"] == left - right and left + right > 0
    with pytest.raises(RuntimeError, match="reset"):
        env.step({})
    robots = tarvo.multi.SoccerParallelEnv(agents="robots")
    obs, _ = robots.reset(seed=9)
    assert len(obs) == 6 and robots.action_space("team_2_robot_3").shape == (3,)
    assert np.array_equal(obs["team_1_robot_1"], obs["team_1_robot_2"])
    with pytest.raises(ValueError, match="missing: team_2_robot_1"):
        robots.step({a: np.zeros(3) for a in robots.agents if a != "team_2_robot_1"})


def test_self_play_is_deterministic_for_a_seed():
    def play(seed, speed2):
        env = tarvo.multi.SoccerParallelEnv(max_seconds=10)
        obs, _ = env.reset(seed=seed)
        hashes = []
        while env.agents:
            obs, *_ = env.step({a: chase(obs[a], 1500 if a == "team_1" else speed2)
                                for a in env.agents})
            hashes.append(env.hash())
        return hashes

    assert play(4, 1800) == play(4, 1800) and play(4, 1800) != play(4, 1700)


def test_a_frozen_copy_opponent_keeps_the_policy_as_it_was():
    policy = ChasePolicy(1800)
    frozen = tarvo.env.PolicyTeam(policy, team=2)
    live = tarvo.env.PolicyTeam(policy, team=2, frozen=False)
    policy.speed = 0  # the learner moves on
    assert frozen.policy.speed == 1800 and live.policy.speed == 0

    def opponent_moved(team):
        env = tarvo.env.SoccerEnv(team=1, opponent=team, max_seconds=5)
        obs, _ = env.reset(seed=1)
        start = obs[0:3, 1:3].copy()
        for _ in range(40):
            obs, *_ = env.step(np.zeros((3, 3)))
        return not np.array_equal(obs[0:3, 1:3], start)

    assert opponent_moved(frozen) and not opponent_moved(live)


def test_a_module_plays_the_other_side_when_its_own_is_given():
    # ZORVIK2 (written for team 2) as team 1: turned round, its keeper guards
    # team 1's goal on the right.
    env = tarvo.env.SoccerEnv(team=2, opponent=tarvo.ZORVIK2 + ":2", max_seconds=5)
    env.reset(seed=1)
    for _ in range(20):
        env.step(np.zeros((3, 3)))
    assert env.bodies[3 + 1]["x"] > 1100
    plain = tarvo.env.SoccerEnv(team=2, opponent=tarvo.ZORVIK2, max_seconds=5)
    plain.reset(seed=1)
    assert plain.bodies[3 + 1]["x"] < 200  # written for the left goal, played as it is


def test_two_sided_vector_env_plays_what_parallel_envs_play():
    n, seeds, rng = 3, [21, 22, 23], np.random.default_rng(4)
    vec = tarvo.multi.VectorSelfPlayEnv(n, max_seconds=1, threads=2)
    singles = [tarvo.multi.SoccerParallelEnv(max_seconds=1) for _ in range(n)]
    obs, _ = vec.reset(seed=seeds)
    for k, env in enumerate(singles):
        o, _ = env.reset(seed=seeds[k])
        assert np.array_equal(obs[k, 0], o["team_1"]) and np.array_equal(obs[k, 1], o["team_2"])
    ended = 0
    for _ in range(25):
        actions = np.stack([rng.integers(0, 2, (n, 2, 3)), rng.integers(-2000, 2001, (n, 2, 3)),
                            rng.integers(-90, 91, (n, 2, 3))], -1)
        obs, rewards, _, truncated, infos = vec.step(actions)
        assert (rewards.sum(1) == 0).all()
        for k, env in enumerate(singles):
            o, r, _, tr, _ = env.step({"team_1": actions[k, 0], "team_2": actions[k, 1]})
            assert rewards[k].tolist() == [r["team_1"], r["team_2"]] and truncated[k] == tr["team_1"]
            if tr["team_1"]:
                ended += 1
                assert np.array_equal(infos["final_obs"][k][1], o["team_2"])
                o, _ = env.reset()
            assert np.array_equal(obs[k, 0], o["team_1"]) and np.array_equal(obs[k, 1], o["team_2"])
    assert ended == n


def test_a_pool_of_frozen_policies_plays_the_other_side_batched():
    calls = []

    class Fixed:
        def __init__(self, speed):
            self.speed = speed

        def __call__(self, obs):
            calls.append(len(obs))
            a = np.zeros((len(obs), 3, 3))
            a[:, :, 1] = self.speed
            return a

    learner = Fixed(0)
    pool = tarvo.multi.PolicyPool(capacity=2, seed=0)
    for speed in (500, 1000, 2000):  # the first goes: capacity 2
        pool.add(learner)
        learner.speed = speed
    assert len(pool) == 2 and [p.speed for p in pool.policies] == [500, 1000]  # frozen copies
    env = tarvo.multi.PoolOpponentEnv(tarvo.multi.VectorSelfPlayEnv(4, max_seconds=1), pool)
    twin = tarvo.multi.VectorSelfPlayEnv(4, max_seconds=1)
    obs, infos = env.reset(seed=[1, 2, 3, 4])
    both, _ = twin.reset(seed=[1, 2, 3, 4])
    sides = env.learner_sides - 1
    assert sides.tolist() == [0, 1, 0, 1]
    assert np.array_equal(obs, both[np.arange(4), sides])
    mine = np.zeros((4, 3, 3))
    mine[:, :, 1] = -800
    for _ in range(25):
        opponents = infos["opponent"]
        calls.clear()
        obs, rewards, _, _, infos = env.step(mine)
        assert sorted(calls) == sorted(np.bincount(opponents).tolist()[i]
                                       for i in np.unique(opponents))  # once a policy
        actions = np.zeros((4, 2, 3, 3))
        actions[np.arange(4), sides] = mine
        actions[np.arange(4), 1 - sides, :, 1] = np.array([pool[int(k)].speed
                                                           for k in opponents])[:, None]
        both, r2, _, _, _ = twin.step(actions)
        assert np.array_equal(obs, both[np.arange(4), sides])
        assert np.array_equal(rewards, r2[np.arange(4), sides])
