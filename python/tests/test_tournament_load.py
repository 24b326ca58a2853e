"""A seed gives the tournament the same matches whatever the load: a batch
played on a quiet pair of processors and again with both kept busy by other
processes gives tarvo-match's lines both times."""
import faulthandler
import os
import subprocess
import sys
import time

import pytest

import tarvo
from tarvo import _core
from tarvo.tournament import run_tournament
from conftest import tarvo_match

distributed = pytest.importorskip("distributed")

HOSTILE_DIR = os.environ.get("TARVO_HOSTILE_MODULE_DIR", "")
# The test gives up (with every thread's stack) after this long, well
# inside ctest's limit; a hog gives up by itself soon after, should the test
# be killed before it can stop it.
TEST_SECONDS = 200
HOG_SECONDS = 210


def two_processors():
    # The last two: other tests that keep processors busy take the first.
    return sorted(os.sched_getaffinity(0))[-2:]


@pytest.fixture(scope="module")
def pinned_cluster():
    # Two workers on two processors: the workers (and the match processes
    # and module hosts they start) inherit this process's affinity.
    cpus = two_processors()
    if len(cpus) < 2:
        pytest.skip("needs two processors")
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    try:
        c = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     host="127.0.0.1", dashboard_address=None)
        client = distributed.Client(c)
    finally:
        os.sched_setaffinity(0, before)
    yield client, cpus
    client.close()
    c.close()


def start_hogs(cpus, count):
    code = ("import os, time\n"
            "os.sched_setaffinity(0, %r)\n"
            "end = time.monotonic() + %d\n"
            "while time.monotonic() < end:\n"
            "    pass\n" % (list(cpus), HOG_SECONDS))
    return [subprocess.Popen([sys.executable, "-c", code]) for _ in range(count)]


def stop(hogs):
    for hog in hogs:
        hog.kill()
    for hog in hogs:
        hog.wait()


def by_match(lines):
    return sorted(lines, key=lambda line: int(line[9:].split(",", 1)[0]))


def batches():
    most = os.path.join(HOSTILE_DIR, "libhostile_most_of_budget.so")
    if not os.path.exists(most):
        pytest.skip("test module most_of_budget not built")
    default = _core.DEFAULT_BUDGET_MS
    return [
        # The shipped modules under the default budget.
        (tarvo.ZORVIK1, tarvo.ZORVIK2, 10, 2026, default),
        # 6 ms of processor time on every decision, against 10 ms.
        (most, tarvo.ZORVIK2, 5, 7, 10),
    ]


# The budget counts processor time, which the load does not change; the
# hard limit is wall time, a backstop against a hung module that a machine
# loaded past all reason (this test's hogs beside other tests' own) could
# reach, so it is set well away.
HARD_LIMIT_MS = 10000


def test_a_seed_gives_the_same_matches_quiet_or_with_every_processor_busy(pinned_cluster):
    client, cpus = pinned_cluster
    faulthandler.dump_traceback_later(TEST_SECONDS, exit=True)
    try:
        played_alike(client, cpus)
    finally:
        faulthandler.cancel_dump_traceback_later()


def played_alike(client, cpus):
    for team1, team2, seconds, seed, budget in batches():
        expected = by_match(tarvo_match("--team1", team1, "--team2", team2, "--matches", "4",
                                        "--seconds", str(seconds), "--seed", str(seed),
                                        "--budget-ms", str(budget), "--hard-limit-ms",
                                        str(HARD_LIMIT_MS), "--json"))
        assert len(expected) == 4 and '"forfeit"' not in "".join(expected)

        def played():
            return [line for _, line, _ in run_tournament(
                client, team1, team2, 4, seconds * tarvo.TICKS_PER_SECOND, seed=seed,
                chunk=1, budget_ms=budget, hard_limit_ms=HARD_LIMIT_MS)]

        assert played() == expected, "quiet: " + team1
        hogs = start_hogs(cpus, 4)
        try:
            busy = played()
        finally:
            stop(hogs)
        assert busy == expected, "busy: " + team1
