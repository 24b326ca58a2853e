import ctypes

import numpy as np
import pytest

import tarvo
from tarvo.mlp import MLPPolicy, build_module, features, features_batch, main


class View(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int16) for name in ("heading", "x", "y", "vx", "vy")]


@pytest.fixture(scope="module", params=["absolute", "egocentric"])
def exported(tmp_path_factory, request):
    policy = MLPPolicy.random(hidden=(32, 16), seed=3, encoding=request.param)
    path = str(tmp_path_factory.mktemp("mlp") / "libMLP.so")
    build_module(policy, path)
    return policy, ctypes.CDLL(path), path


def module_answer(lib, robot, obs):
    views = (View * 7)(*[View(*map(int, row)) for row in obs])
    out = [ctypes.c_int16(-7), ctypes.c_int16(-7), ctypes.c_int16(-7)]
    lib.ACAOROBO(ctypes.c_int16(robot), views, *[ctypes.byref(v) for v in out])
    return tuple(v.value for v in out)


def random_views(n, seed):
    rng = np.random.default_rng(seed)
    for _ in range(n):
        yield np.stack([rng.integers(-359, 360, 7), rng.integers(0, 1301, 7),
                        rng.integers(0, 901, 7), rng.integers(-6000, 6001, 7),
                        rng.integers(-6000, 6001, 7)], -1)


def test_the_module_answers_as_the_numpy_reference_on_random_views(exported):
    policy, lib, _ = exported
    chosen = set()
    for obs in random_views(2000, 5):
        for robot in (1, 2, 3):
            answer = module_answer(lib, robot, obs)
            assert answer == policy.robot_action(robot, obs)
            chosen.add(answer)
    assert len(chosen) >= 4  # the views reach several rows of the table, not one
    for kind in range(1, 6):
        for robot in (1, 2, 3):
            x, y, h = ctypes.c_int16(1), ctypes.c_int16(2), ctypes.c_int16(3)
            lib.POSICIONA(ctypes.c_int16(robot), ctypes.c_int16(kind), ctypes.byref(x),
                          ctypes.byref(y), ctypes.byref(h))
            assert (x.value, y.value, h.value) == policy.place(robot, kind, 0, 0, 0)


def test_the_features_and_a_match_played_by_the_module_and_by_python(exported):
    policy, _, path = exported
    obs = np.zeros((7, 5), dtype=np.int16)
    obs[:, 0] = [-90, 270, 0, 90, 180, 0, 0]
    obs[0, 3] = 9000
    f = features(obs, 2, policy.encoding)
    assert np.allclose(f[0:2], f[6:8]) and f[4] == 1.0 and f[42:45].tolist() == [0, 1, 0]
    assert np.allclose(features_batch(obs[None], policy.encoding)[0, 1], f)
    by_python = tarvo.Match(team1=policy, team2=tarvo.ZORVIK2, seed=4).run(seconds=20)
    by_module = tarvo.Match(team1=path, team2=tarvo.ZORVIK2, seed=4).run(seconds=20)
    assert by_python.hash() == by_module.hash()


def test_the_egocentric_features_see_the_ball_and_the_goals_from_the_robot():
    obs = np.zeros((7, 5), dtype=np.int16)
    obs[3, 1:3] = (750, 450)  # the ball
    obs[5, :3] = (0, 650, 450)  # robot 2 at the centre, facing larger x
    ahead = features(obs, 2, "egocentric")[45:]
    assert np.allclose(ahead, np.array([100, 0, -650, 0, 650, 0]) / 1300)
    obs[5, 0] = 90  # facing larger y: the ball lies to the side of smaller headings
    side = features(obs, 2, "egocentric")[45:]
    assert np.allclose(side, np.array([0, -100, 0, 650, 0, -650]) / 1300)
    assert len(features(obs, 1)) == 45
    with pytest.raises(ValueError, match="unknown encoding"):
        features(obs, 1, "polar")


def test_saving_exporting_twice_and_refusals(tmp_path):
    policy = MLPPolicy.random(hidden=(8,), seed=1, encoding="egocentric")
    policy.save(tmp_path / "p.npz")
    again = MLPPolicy.load(tmp_path / "p.npz")
    assert again.encoding == "egocentric" and all(np.array_equal(a, b) for la, lb in zip(policy.layers, again.layers)
               for a, b in zip(la, lb))
    assert main([str(tmp_path / "p.npz"), "-o", str(tmp_path / "a.so")]) == 0
    build_module(again, tmp_path / "b.so")
    assert (tmp_path / "a.so").read_bytes() == (tmp_path / "b.so").read_bytes()
    assert main([str(tmp_path / "p.npz"), "-o", str(tmp_path / "none" / "c.so")]) == 1
    with pytest.raises(ValueError, match="one score per row"):
        MLPPolicy([(np.zeros((5, 45)), np.zeros(5))])
    with pytest.raises(ValueError, match="layer 0"):
        MLPPolicy([(np.zeros((13, 44)), np.zeros(13))])
    with pytest.raises(ValueError, match="layer 0"):  # 45 inputs: not the egocentric 51
        MLPPolicy([(np.zeros((13, 45)), np.zeros(13))], encoding="egocentric")
    # A file from before encodings were saved reads as the absolute one.
    with np.load(tmp_path / "p.npz") as data:
        older = {k: data[k] for k in data if k != "encoding"}
    older["W0"] = older["W0"][:, :45]
    np.savez(tmp_path / "old.npz", **older)
    assert MLPPolicy.load(tmp_path / "old.npz").encoding == "absolute"
