"""A batch's totals against its own per-match lines: the report's table and
the tournament's closing line must say what the match lines add up to, team
by team, on batches where one side wins every match."""

import json
import re
import subprocess
import sys

import pytest

from conftest import module_path, tarvo_match
from tarvo import report


def tally(lines):
    """Wins, draws, losses, goals, fouls, own goals and forfeits per team,
    counted straight from the match lines."""
    t = {team: dict(wins=0, draws=0, losses=0, goals=0, fouls=0, own_goals=0, forfeits=0)
         for team in (1, 2)}
    for m in map(json.loads, lines):
        left, right = m["score_left"], m["score_right"]
        t[1]["goals"] += left
        t[2]["goals"] += right
        f = m.get("forfeit")
        winner = (3 - f["team"]) if f else (1 if left > right else 2 if right > left else 0)
        for team in (1, 2):
            key = "draws" if winner == 0 else "wins" if winner == team else "losses"
            t[team][key] += 1
            t[team]["fouls"] += sum(1 for x in m["fouls"] if x["team"] == team)
            t[team]["own_goals"] += sum(1 for g in m["goals"] if g["own_goal"] and g["team"] == team)
            t[team]["forfeits"] += 1 if f and f["team"] == team else 0
    return t


# One side wins every match: on goals (from either side), or because the
# other's module crashes and forfeits.
ONE_SIDED = [
    ("team 1 scores", "tarvo_chaser1", "tarvo_probe_b", 20, 1),
    ("team 2 scores", "tarvo_probe_a", "tarvo_chaser2", 20, 2),
    ("team 2 forfeits", "tarvo_chaser1", "tarvo_crashing_module", 5, 1),
]


def one_sided_lines(team1, team2, seconds):
    return tarvo_match("--team1", module_path(team1), "--team2", module_path(team2), "--seconds",
                       str(seconds), "--matches", "3", "--seed", "5", "--json")


@pytest.mark.parametrize("what, team1, team2, seconds, winner", ONE_SIDED)
def test_the_report_is_what_its_match_lines_add_up_to(tmp_path, what, team1, team2, seconds,
                                                      winner):
    lines = one_sided_lines(team1, team2, seconds)
    expected = tally(lines)
    assert expected[winner]["wins"] == 3, what
    played, failed = report.read_matches(lines)
    s = report.summarise(played, failed)
    for team in (1, 2):
        got = {key: s[team][key] for key in expected[team]}
        assert got == expected[team], "team %d" % team
    # The page's table row says the same.
    page = report.render(played, failed, {1: "one", 2: "two"}, "batch")
    for team, name in ((1, "one"), (2, "two")):
        e = expected[team]
        row = re.search(r"<tr><th>%s</th>(.*?)</tr>" % name, page).group(1)
        cells = [int(c.split(" ")[0]) for c in re.findall(r"<td>([^<]*)</td>", row)]
        assert cells == [e["wins"], e["draws"], e["losses"], e["goals"], e["fouls"],
                         e["own_goals"], e["forfeits"]], row


def test_the_tournament_line_is_what_its_match_lines_add_up_to():
    pytest.importorskip("distributed")
    _, team1, team2, seconds, _ = ONE_SIDED[2]
    r = subprocess.run([sys.executable, "-m", "tarvo.tournament", "--workers", "1",
                        "--team1", module_path(team1), "--team2", module_path(team2),
                        "--matches", "3", "--seconds", str(seconds), "--seed", "5", "--json",
                        "--budget-ms", "5000", "--hard-limit-ms", "10000"],
                       capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    t = tally(lines)
    assert t == tally(one_sided_lines(team1, team2, seconds))
    assert ("3 matches: team 1 won %d, team 2 won %d, %d drawn, 0 failed"
            % (t[1]["wins"], t[2]["wins"], t[1]["draws"])) in r.stderr
    assert t[1]["wins"] == 3
