import functools
import hashlib
import json
import os
import subprocess
import sys

import pytest

import tarvo
from conftest import STEADY, module_path, tarvo_match
from strategies import Chaser, die_once_then_play, play_wrong_matches
from tarvo.tournament import Shipment, TournamentError, play_chunk, run_tournament

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def cluster():
    # One local cluster of two worker processes on loopback for the module:
    # starting one takes seconds.
    c = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                 host="127.0.0.1", dashboard_address=None)
    client = distributed.Client(c)
    yield client
    client.close()
    c.close()


def lines_of(results):
    out = list(results)
    assert [n for n, _, _ in out] == list(range(1, len(out) + 1))
    return [line for _, line, _ in out]


def test_same_matches_as_the_runner_whatever_the_chunks(cluster):
    expected = tarvo_match("--seed", "99", "--matches", "13", "--seconds", "20", "--json")
    for chunk, isolated in ((1, True), (4, False), (13, True)):
        got = lines_of(run_tournament(cluster, tarvo.ZORVIK1, tarvo.ZORVIK2, 13, 40000,
                                      seed=99, chunk=chunk, isolated=isolated, **STEADY))
        assert got == expected, "chunk %d" % chunk


def test_a_module_that_draws_gives_the_runners_lines(cluster):
    # What a module draws is counted in its match's line, as tarvo-match counts it.
    bot = os.path.join(os.environ.get("TARVO_EXAMPLE_MODULE_DIR", ""), "libdrawing_bot.so")
    if not os.path.exists(bot):
        pytest.skip("example module drawing_bot not built")
    for isolated, given in ((True, ()), (False, ("--in-process",))):
        expected = tarvo_match("--team1", bot, "--seed", "5", "--matches", "2", "--seconds",
                               "2", "--json", *given)
        assert '"debug"' in expected[0]
        got = lines_of(run_tournament(cluster, bot, tarvo.ZORVIK2, 2, 4000, seed=5,
                                      isolated=isolated, **(STEADY if isolated else {})))
        assert got == expected, "isolated" if isolated else "in-process"


def test_a_dead_worker_has_its_chunk_played_again(cluster, tmp_path):
    expected = tarvo_match("--seed", "5", "--matches", "8", "--seconds", "10", "--json")
    play = functools.partial(die_once_then_play, str(tmp_path / "died"))
    got = lines_of(run_tournament(cluster, tarvo.ZORVIK1, tarvo.ZORVIK2, 8, 20000, seed=5,
                                  chunk=3, play=play, **STEADY))
    assert (tmp_path / "died").exists()
    assert got == expected  # no match missing, none twice


@pytest.mark.parametrize("fault", ["shifted", "short", "repeated"])
def test_a_chunk_with_other_matches_than_asked_is_refused(cluster, fault):
    play = functools.partial(play_wrong_matches, fault)
    with pytest.raises(TournamentError, match="chunk from match"):
        list(run_tournament(cluster, tarvo.ZORVIK1, tarvo.ZORVIK2, 6, 2000, seed=5, chunk=3,
                            play=play, isolated=False))


def test_a_python_team_plays_in_the_tournament(cluster):
    got = lines_of(run_tournament(cluster, Chaser(1), tarvo.ZORVIK2, 4, 20000, seed=6, chunk=3,
                                  **STEADY))
    expected = []
    for n in range(1, 5):
        m = tarvo.Match(Chaser(1), tarvo.ZORVIK2, seed=6, match=n, isolated=True, **STEADY)
        expected.append(m.step(20000).result_json(n))
    assert got == expected


def test_a_forfeit_names_the_module_given_not_the_workers_copy(cluster, tmp_path, monkeypatch):
    # Named as the user wrote it, here relative and not ASCII: the line is
    # tarvo-match's own.
    (tmp_path / "bots").mkdir()
    crashing = os.path.join("bots", "libcrashé.so")
    (tmp_path / crashing).write_bytes(open(module_path("tarvo_crashing_module"), "rb").read())
    monkeypatch.chdir(tmp_path)
    [(_, line, ok)] = run_tournament(cluster, tarvo.ZORVIK1, crashing, 1, 10000, seed=2,
                                     **STEADY)
    reason = json.loads(line)["forfeit"]["reason"]
    assert ok and "(module %s)" % crashing in reason and "tarvo-modules" not in reason
    assert [line] == tarvo_match("--team2", crashing, "--seed", "2", "--matches", "1",
                                 "--seconds", "5", "--json")


def test_modules_go_by_content_and_are_checked(cluster, tmp_path):
    # A module that exists only under a client-side name: the workers get its
    # bytes, keep them under its digest, and play the same matches.
    chaser = module_path("tarvo_chaser1")
    copy = tmp_path / "only-here.so"
    copy.write_bytes(open(chaser, "rb").read())
    expected = tarvo_match("--team1", chaser, "--seed", "3", "--matches", "4", "--seconds", "15",
                           "--json")
    got = lines_of(run_tournament(cluster, str(copy), tarvo.ZORVIK2, 4, 30000, seed=3, chunk=2,
                                  **STEADY))
    assert got == expected
    shipment = Shipment(str(copy))
    assert shipment.sha256 == hashlib.sha256(copy.read_bytes()).hexdigest()
    damaged = Shipment(str(copy))
    damaged.data = bytes([damaged.data[0] ^ 1]) + damaged.data[1:]
    with pytest.raises(TournamentError, match="damaged"):
        damaged.local_path()
    assert os.path.basename(shipment.local_path()) == shipment.sha256 + ".so"
    shared = Shipment(str(copy), shared=True)
    assert shared.data is None
    loaded = shared.local_path()
    copy.write_bytes(b"changed")
    assert open(loaded, "rb").read() == open(chaser, "rb").read()
    elsewhere = Shipment(str(copy), shared=True)
    elsewhere.path = str(tmp_path / "other.so")  # what a worker finds at the path differs
    (tmp_path / "other.so").write_bytes(b"other")
    with pytest.raises(TournamentError, match="not the client's"):
        elsewhere.local_path()


@pytest.mark.parametrize("isolated", [True, False])
def test_a_shared_module_replaced_after_its_check_never_plays(tmp_path, isolated):
    # The worker checks the shared file's digest and loads the very bytes it
    # checked: a different module renamed over the file afterwards plays in
    # none of the worker's later chunks.
    shared = tmp_path / "shared.so"
    shared.write_bytes(open(module_path("tarvo_chaser1"), "rb").read())
    team = Shipment(str(shared), shared=True)
    other = Shipment(tarvo.ZORVIK2)
    settings = {"ticks": 4000, "kickoff": True, "clock": "match", "seed": 4, "isolated": isolated,
                **STEADY}
    first = play_chunk(team, other, settings, 0, 2)
    staged = tmp_path / "staged.so"
    staged.write_bytes(open(module_path("tarvo_crashing_module"), "rb").read())
    os.replace(staged, shared)
    assert play_chunk(team, other, settings, 0, 2) == first
    assert all(ok and "forfeit" not in line for line, ok in first)


def test_command_line_on_a_given_scheduler(cluster, tmp_path):
    address = cluster.scheduler.address
    env = dict(os.environ)
    r = subprocess.run([sys.executable, "-m", "tarvo.tournament", "--scheduler", address,
                        "--matches", "5", "--seconds", "10", "--seed", "17", "--json"],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == tarvo_match("--seed", "17", "--matches", "5", "--seconds",
                                                "10", "--json")
    assert "seed 17" in r.stderr and "5 matches" in r.stderr
    r = subprocess.run([sys.executable, "-m", "tarvo.tournament", "--team1",
                        str(tmp_path / "missing.so"), "--scheduler", address],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and "missing.so" in r.stderr


@pytest.mark.parametrize("args, says", [
    (["--seconds", "nan"], "--seconds needs a number"),
    (["--clock", "wall", "--seed", "3"], "does not go with --clock wall"),
    (["--budget-ms", "0"], "--budget-ms needs a whole number from 1"),
    (["--budget-ms", "2000"], "longer than the hard limit"),
    (["--hard-limit-ms", "0"], "--hard-limit-ms needs a whole number from 1"),
    (["--in-process", "--budget-ms", "100"], "no budget, hard limit or sandbox goes with it"),
])
def test_a_bad_command_line_is_a_usage_error_before_any_cluster(args, says):
    r = subprocess.run([sys.executable, "-m", "tarvo.tournament", *args],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and says in r.stderr, r.stderr
    assert "Traceback" not in r.stderr and r.stdout == ""
