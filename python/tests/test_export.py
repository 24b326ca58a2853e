import ctypes
import os
import subprocess
import sys

import numpy as np
import pytest

import tarvo
from tarvo.export import build_module
from tarvo.policy import TargetPolicy

PARAMS = [[0.0, 1.0, 20.0, 0.5, 0.0], [80.0, 0.0, 20.0, 1.0, -0.25],
          [30.5, 0.3, 17.25, 0.9, 0.1]]


class View(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int16) for name in ("heading", "x", "y", "vx", "vy")]


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    policy = TargetPolicy(PARAMS)
    path = str(tmp_path_factory.mktemp("export") / "libPOLICY.so")
    build_module(policy, path)
    return policy, path


def module_answer(lib, robot, obs):
    views = (View * 7)(*[View(*map(int, row)) for row in obs])
    out = [ctypes.c_int16(-7), ctypes.c_int16(-7), ctypes.c_int16(-7)]
    lib.ACAOROBO(ctypes.c_int16(robot), views, *[ctypes.byref(v) for v in out])
    return tuple(v.value for v in out)


def test_the_module_answers_as_the_policy_for_the_same_view(exported):
    policy, path = exported
    lib = ctypes.CDLL(path)
    rng = np.random.default_rng(7)
    for _ in range(3000):
        obs = np.stack([rng.integers(-359, 360, 7), rng.integers(0, 1301, 7),
                        rng.integers(0, 901, 7), rng.integers(-4000, 4001, 7),
                        rng.integers(-4000, 4001, 7)], -1)
        if rng.random() < 0.1:  # the ball on the goal's centre, a robot on the ball
            obs[3, 1:3] = (0, 450)
            obs[4, 1:3] = obs[3, 1:3]
        for robot in (1, 2, 3):
            assert module_answer(lib, robot, obs) == policy.robot_action(robot, obs)
    for kind in range(1, 6):
        for robot in (1, 2, 3):
            x, y, h = ctypes.c_int16(1), ctypes.c_int16(2), ctypes.c_int16(3)
            lib.POSICIONA(ctypes.c_int16(robot), ctypes.c_int16(kind), ctypes.byref(x),
                          ctypes.byref(y), ctypes.byref(h))
            assert (x.value, y.value, h.value) == policy.place(robot, kind, 0, 0, 0)


def test_the_module_plays_the_policys_match(exported):
    policy, path = exported
    by_python = tarvo.Match(team1=policy, team2=tarvo.ZORVIK2, seed=12).run(seconds=60)
    by_module = tarvo.Match(team1=path, team2=tarvo.ZORVIK2, seed=12).run(seconds=60)
    assert by_python.hash() == by_module.hash() and by_python.events == by_module.events
    batch = policy.act_batch(np.stack([by_python.world_view.tolist()] * 2).astype(np.int16))
    assert np.array_equal(batch[0], policy(np.array(by_python.world_view.tolist())))


def test_the_command_line(tmp_path):
    policy_file = tmp_path / "p.json"
    TargetPolicy(PARAMS).save(policy_file)
    out = tmp_path / "libX.so"
    r = subprocess.run([sys.executable, "-m", "tarvo.export", str(policy_file), "-o", str(out),
                        "--c", str(tmp_path / "x.c")], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert out.exists() and "kParams" in (tmp_path / "x.c").read_text()
    (tmp_path / "bad.json").write_text('{"form": "other"}')
    r = subprocess.run([sys.executable, "-m", "tarvo.export", str(tmp_path / "bad.json"), "-o",
                        str(out)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and "not a TargetPolicy" in r.stderr


def test_the_same_policy_exports_to_the_same_bytes_wherever_it_is_written(tmp_path):
    policy = TargetPolicy(PARAMS)
    (tmp_path / "a").mkdir()
    first = build_module(policy, str(tmp_path / "a" / "libONE.so"))
    second = build_module(policy, str(tmp_path / "libTWO.so"), c_path=str(tmp_path / "kept.c"))
    with open(first, "rb") as a, open(second, "rb") as b:
        assert a.read() == b.read()
    with open(tmp_path / "kept.c") as f:
        assert "kParams" in f.read()


def _run_example(*args, cwd=None):
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "train_target_policy.py")
    return subprocess.run([sys.executable, example, *args], capture_output=True, text=True, timeout=240, cwd=cwd)


def test_the_training_example_refuses_a_missing_folder_before_it_trains(tmp_path):
    run = _run_example("--out", str(tmp_path / "nowhere" / "trained"))
    assert run.returncode == 2
    assert "the folder %s does not exist" % (tmp_path / "nowhere") in run.stderr
    assert "trained:" not in run.stdout


def test_the_training_example_writes_the_module_beside_the_policy(tmp_path):
    out = tmp_path / "runs" / "tiny"
    out.parent.mkdir()
    run = _run_example("--out", str(out), "--generations", "1", "--population", "2", "--matches", "1",
                       "--seconds", "1", "--pairs", "1", cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    assert (out.parent / "tiny.json").exists()
    assert (out.parent / "libtiny.so").exists()
    assert not (tmp_path / "libtiny.so").exists()
