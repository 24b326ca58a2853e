import json
import re
import subprocess
import sys

import pytest

from conftest import tarvo_match
from tarvo import report


def run_report(*args):
    return subprocess.run([sys.executable, "-m", "tarvo.report", *map(str, args)],
                          capture_output=True, text=True)


def test_report_of_a_small_batch_is_one_offline_page(tmp_path):
    lines = tarvo_match("--seed", "8", "--matches", "6", "--seconds", "120", "--json")
    batch = tmp_path / "matches.jsonl"
    batch.write_text("\n".join(lines) + "\n")
    out = tmp_path / "report.html"
    r = run_report(batch, "-o", out, "--team1", "ZORVIK1", "--team2", "<b>two</b>")
    assert r.returncode == 0, r.stderr
    page = out.read_text()
    assert page.startswith("<!DOCTYPE html>")
    assert len(re.findall(r'<img alt="[^"]+" src="data:image/png;base64,', page)) == 4
    # Nothing to fetch: no external address anywhere in the page.
    assert not re.search(r'(src|href)="(https?:)?//', page) and "url(" not in page
    assert "&lt;b&gt;two&lt;/b&gt;" in page and "<b>two</b>" not in page
    played = [json.loads(l) for l in lines]
    wins = sum(m["score_left"] > m["score_right"] for m in played)
    assert "<th>ZORVIK1</th><td>%d (" % wins in page
    assert "6 matches, 6 played, 0 failed" in page


def test_outcomes_counts_and_intervals():
    matches = [
        {"match": 1, "score_left": 2, "score_right": 0, "ticks": 2000, "goals": [
            {"tick": 10, "goal": "left", "team": 1, "robot": 1, "own_goal": False},
            {"tick": 20, "goal": "left", "team": 2, "robot": 3, "own_goal": True}],
         "fouls": [{"tick": 5, "team": 2}], "overruns": [0, 0]},
        {"match": 2, "score_left": 3, "score_right": 1, "ticks": 900, "goals": [], "fouls": [],
         "overruns": [0, 4], "forfeit": {"team": 1, "tick": 900, "reason": "crashed"}},
        {"match": 3, "score_left": 1, "score_right": 1, "ticks": 2000, "goals": [], "fouls": []},
    ]
    failed = [{"match": 4, "failed": True, "error": "boom"}]
    s = report.summarise(matches, failed)
    assert (s[1]["wins"], s[1]["draws"], s[1]["losses"]) == (1, 1, 1)  # a forfeit loses
    assert (s[2]["wins"], s[2]["own_goals"], s[2]["fouls"], s[2]["overruns"]) == (1, 1, 1, 4)
    assert s[1]["forfeits"] == 1 and s["failed"] == 1 and s["matches"] == 4
    lo, hi = report.wilson(5, 10)
    assert lo == pytest.approx(0.2366, abs=1e-4) and hi == pytest.approx(0.7634, abs=1e-4)
    assert report.wilson(0, 0) == (0.0, 1.0)  # no trial: any share at all
    # The interval holds the share itself at both ends, whatever the rounding.
    for n in range(1, 400):
        for k in (0, n):
            lo, hi = report.wilson(k, n)
            assert lo <= k / n <= hi
    page = report.render(matches, failed, {1: "a", 2: "b"}, "x.jsonl")
    assert "match 4: boom" in page and page.count("data:image/png;base64,") == 4


@pytest.mark.parametrize("content, message", [
    ("", "no match results"),
    ('{"match": 1}\n', "has no score_left"),
    ("nonsense\n", ":1: not a JSON object"),
])
def test_bad_batches_are_refused(tmp_path, content, message):
    batch = tmp_path / "bad.jsonl"
    batch.write_text(content)
    r = run_report(batch, "-o", tmp_path / "r.html")
    assert r.returncode == 1 and message in r.stderr
    assert not (tmp_path / "r.html").exists()
    r = run_report(tmp_path / "missing.jsonl")
    assert r.returncode == 1 and "missing.jsonl" in r.stderr
