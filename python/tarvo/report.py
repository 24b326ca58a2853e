"""A batch report: one self-contained HTML page from match results.

    python3 -m tarvo.report matches.jsonl -o report.html [--team1 NAME] [--team2 NAME]

The input is what ``tarvo-match --json`` (or ``python3 -m tarvo.tournament
--json``) writes: one JSON object per match per line; ``-`` reads stdin.
The page holds a short table and matplotlib plots embedded as PNG data
URIs, so it opens without a network connection: wins, draws and losses per
team with 95 % (Wilson) confidence intervals, the distribution of the goal
difference, goals over match time, fouls and own goals per team, and
forfeits. Team 1 scores into the left goal, team 2 into the right one; a
team that forfeits a match loses it. Lines with statistics (``tarvo-match
--stats``) add each team's possession, shots, passes and interceptions a
match and a heat map of every robot, summed over those matches.
"""

import argparse
import base64
import html
import io
import json
import math
import os
import sys
from typing import Any, Iterable, Mapping, Optional, Sequence

__all__ = ["wilson", "read_matches", "outcome", "summarise", "plots", "stats_summary", "stats_plots",
           "stats_table", "render", "main", "BatchError", "Z95"]

Match = dict[str, Any]
#: What stats_summary gives: (matches, {team: mean figures}, {(team, robot): (9, 13) heat map}).
StatsSummary = Optional[tuple[int, dict[int, Any], dict[tuple[int, int], Any]]]

Z95 = 1.959963984540054


def wilson(k: int, n: int, z: float = Z95) -> tuple[float, float]:
    """95 % Wilson score interval of k successes in n trials: (low, high).
    With no trial nothing is known: (0, 1)."""
    if n == 0:
        return (0.0, 1.0)
    p = k / n
    d = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / d
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / d
    # The interval always holds p; at k = 0 or k = n rounding alone can put
    # an end a hair past it (and the plot's error bars would go negative).
    return (min(p, max(0.0, centre - half)), max(p, min(1.0, centre + half)))


class BatchError(ValueError):
    """A line that is not a match result, named by its number."""


def read_matches(lines: Iterable[str], name: str = "input") -> tuple[list[Match], list[Match]]:
    """Parses result lines; returns (played, failed) lists of dicts."""
    played, failed = [], []
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        try:
            m = json.loads(line)
        except json.JSONDecodeError as e:
            raise BatchError("%s:%d: not a JSON object: %s" % (name, number, e.msg)) from None
        if not isinstance(m, dict) or "match" not in m:
            raise BatchError("%s:%d: not a match result" % (name, number))
        if m.get("failed"):
            failed.append(m)
            continue
        for key in ("score_left", "score_right", "ticks", "goals", "fouls"):
            if key not in m:
                raise BatchError("%s:%d: match %s has no %s" % (name, number, m["match"], key))
        played.append(m)
    return played, failed


def outcome(m: Match) -> int:
    """1 when team 1 wins, 2 when team 2 wins, 0 for a draw."""
    f = m.get("forfeit")
    if f:
        return 2 if f["team"] == 1 else 1
    if m["score_left"] > m["score_right"]:
        return 1
    if m["score_left"] < m["score_right"]:
        return 2
    return 0


def summarise(played: list[Match], failed: list[Match]) -> dict[Any, Any]:
    """Counts of a batch: matches, played, failed, and for each team (1, 2)
    wins, draws, losses with their Wilson intervals, goals, fouls, own goals,
    forfeits and overruns."""
    n = len(played)
    s: dict[Any, Any] = {"matches": n + len(failed), "played": n, "failed": len(failed)}
    outcomes = [outcome(m) for m in played]
    for team in (1, 2):
        wins = sum(1 for o in outcomes if o == team)
        losses = sum(1 for o in outcomes if o == 3 - team)
        draws = n - wins - losses
        goals = sum(m["score_left" if team == 1 else "score_right"] for m in played)
        fouls = sum(1 for m in played for f in m["fouls"] if f["team"] == team)
        fouls += 0  # fouls beyond the listed ones are not attributed to a team
        own = sum(1 for m in played for g in m["goals"] if g.get("own_goal") and g.get("team") == team)
        forfeits = sum(1 for m in played if (m.get("forfeit") or {}).get("team") == team)
        overruns = sum((m.get("overruns") or [0, 0])[team - 1] for m in played)
        s[team] = {
            "wins": wins, "draws": draws, "losses": losses,
            "win_ci": wilson(wins, n), "draw_ci": wilson(draws, n), "loss_ci": wilson(losses, n),
            "goals": goals, "fouls": fouls, "own_goals": own, "forfeits": forfeits,
            "overruns": overruns,
        }
    s["ticks"] = sum(m["ticks"] for m in played)
    s["left_out"] = sum(m.get("goals_left_out", 0) + m.get("fouls_left_out", 0) for m in played)
    return s


def _png(fig: Any) -> str:
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=100, bbox_inches="tight")
    import matplotlib.pyplot as plt
    plt.close(fig)
    return "data:image/png;base64," + base64.b64encode(buf.getvalue()).decode("ascii")


COLORS = {1: "#d62728", 2: "#17becf"}  # the teams' colours on the field: red, aqua


def plots(played: list[Match], s: dict[Any, Any], names: Mapping[int, str]) -> list[tuple[str, str]]:
    """The batch's plots as (title, PNG data URI) pairs."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    n = max(1, s["played"])
    out = []

    # Wins, draws, losses with their intervals.
    fig, ax = plt.subplots(figsize=(7, 3.6))
    labels = ["wins", "draws", "losses"]
    x = np.arange(3)
    for k, team in enumerate((1, 2)):
        t = s[team]
        vals = [t["wins"] / n, t["draws"] / n, t["losses"] / n]
        cis = [t["win_ci"], t["draw_ci"], t["loss_ci"]]
        err = np.array([[v - lo for v, (lo, _) in zip(vals, cis)],
                        [hi - v for v, (_, hi) in zip(vals, cis)]])
        ax.bar(x + (k - 0.5) * 0.38, vals, 0.38, yerr=err, capsize=4, color=COLORS[team],
               label=names[team])
    ax.set_xticks(x, labels)
    ax.set_ylim(0, 1)
    ax.set_ylabel("share of matches")
    ax.set_title("Results per team (bars: 95 % confidence intervals)")
    ax.legend()
    out.append(("Wins, draws and losses", _png(fig)))

    # Goal difference.
    diffs = [m["score_left"] - m["score_right"] for m in played]
    fig, ax = plt.subplots(figsize=(7, 3.2))
    if diffs:
        lo, hi = min(diffs), max(diffs)
        ax.hist(diffs, bins=np.arange(lo - 0.5, hi + 1.5, 1), color="#555555", rwidth=0.85)
    ax.set_xlabel("goal difference (%s minus %s)" % (names[1], names[2]))
    ax.set_ylabel("matches")
    ax.set_title("Distribution of the goal difference")
    out.append(("Goal difference", _png(fig)))

    # Goals over match time.
    fig, ax = plt.subplots(figsize=(7, 3.2))
    longest = max([m["ticks"] for m in played] + [1]) / 2000.0
    bins = np.linspace(0, longest, 21)
    for team, side in ((1, "left"), (2, "right")):
        times = [g["tick"] / 2000.0 for m in played for g in m["goals"] if g["goal"] == side]
        counts, _ = np.histogram(times, bins=bins)
        ax.stairs(counts / n, bins, color=COLORS[team], label=names[team], lw=2)
    ax.set_xlabel("match time (s)")
    ax.set_ylabel("goals per match in the bin")
    ax.set_title("Goals over match time (%d bins)" % (len(bins) - 1))
    ax.legend()
    out.append(("Goals over match time", _png(fig)))

    # Fouls, own goals and forfeits.
    # One panel each: fouls run to hundreds a match where forfeits are a
    # handful, and on one scale the small bars would not show.
    fig, axes = plt.subplots(1, 3, figsize=(7, 3.2))
    cats = [("fouls", "fouls per match", lambda t: t["fouls"] / n),
            ("own_goals", "own goals per match", lambda t: t["own_goals"] / n),
            ("forfeits", "forfeits", lambda t: t["forfeits"])]
    for ax, (_, label, value) in zip(axes, cats):
        values = [value(s[team]) for team in (1, 2)]
        for k, team in enumerate((1, 2)):
            ax.bar(k, values[k], 0.7, color=COLORS[team], label=names[team])
        ax.set_ylim(0, max(values) * 1.05 if max(values) > 0 else 1)
        ax.set_xticks([0, 1], [names[1], names[2]], fontsize=8)
        ax.set_title(label, fontsize=10)
        if label == "forfeits":
            ax.yaxis.get_major_locator().set_params(integer=True)
    fig.suptitle("Fouls, own goals and forfeits per team")
    fig.tight_layout()
    out.append(("Fouls, own goals and forfeits", _png(fig)))
    return out


def stats_summary(played: list[Match]) -> StatsSummary:
    """Mean team figures a match over the played matches that carry "stats",
    and each robot's heat map summed over them: (matches, {team: {...}},
    {(team, robot): 9 x 13 array}); None when no match has statistics."""
    import numpy as np
    with_stats = [m for m in played if m.get("stats")]
    if not with_stats:
        return None
    k = len(with_stats)
    teams: dict[int, Any] = {}
    for team in (1, 2):
        rows = [m["stats"]["teams"][team - 1] for m in with_stats]
        teams[team] = {key: sum(r[key] for r in rows) / k
                       for key in ("possession", "shots", "shots_on_target", "passes",
                                   "interceptions", "touches")}
    heat: dict[tuple[int, int], Any] = {}
    for m in with_stats:
        for r in m["stats"]["robots"]:
            key = (r["team"], r["robot"])
            heat[key] = heat.get(key, 0) + np.array(r["heat"], dtype=np.int64)
    return k, teams, heat


def stats_plots(summary: StatsSummary,
                names: Mapping[int, str]) -> list[tuple[str, str]]:
    """The figures of the statistics (title, PNG data URI): possession and shots per team, and the
    robots' heat maps on the field's 13 x 9 grid."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    assert summary is not None
    _, teams, heat = summary
    out = []
    fig, axes = plt.subplots(1, 2, figsize=(7, 3.2))
    for k, team in enumerate((1, 2)):
        axes[0].bar(k, 100 * teams[team]["possession"], 0.7, color=COLORS[team])
        axes[1].bar(k - 0.2, teams[team]["shots"], 0.4, color=COLORS[team])
        axes[1].bar(k + 0.2, teams[team]["shots_on_target"], 0.4, color=COLORS[team], alpha=0.5)
    axes[0].set_ylim(0, 100)
    axes[0].set_title("possession (%)", fontsize=10)
    axes[1].set_title("shots / on target a match", fontsize=10)
    for ax in axes:
        ax.set_xticks([0, 1], [names[1], names[2]], fontsize=8)
    fig.suptitle("Possession and shots per team")
    fig.tight_layout()
    out.append(("Possession and shots", _png(fig)))

    fig, axes = plt.subplots(2, 3, figsize=(9, 4.6))
    for (team, robot), grid in sorted(heat.items()):
        ax = axes[team - 1][robot - 1]
        # Row 0 is y = 0, the top of the field as the desktop draws it.
        ax.imshow(grid, cmap="magma", extent=(0, 1300, 900, 0), aspect="equal")
        ax.set_title("%s robot %d" % (names[team], robot), fontsize=9)
        ax.set_xticks([0, 650, 1300])
        ax.set_yticks([0, 450, 900])
        ax.tick_params(labelsize=7)
    fig.suptitle("Where each robot was (running ticks per 100 x 100 cell, all matches)")
    fig.tight_layout()
    out.append(("Heat maps", _png(fig)))
    return out


def stats_table(summary: StatsSummary,
                names: Mapping[int, str]) -> str:
    """The statistics' HTML table (empty without statistics)."""
    if summary is None:
        return ""
    k, teams, _ = summary
    rows = "".join(
        "<tr><th>%s</th><td>%.1f %%</td><td>%.2f</td><td>%.2f</td><td>%.2f</td><td>%.2f</td>"
        "<td>%.1f</td></tr>" % (
            html.escape(names[team]), 100 * t["possession"], t["shots"], t["shots_on_target"],
            t["passes"], t["interceptions"], t["touches"])
        for team, t in teams.items())
    return ("<table><thead><tr><th>team (%d matches with statistics)</th><th>possession</th>"
            "<th>shots a match</th><th>on target</th><th>passes</th><th>interceptions</th>"
            "<th>touches</th></tr></thead><tbody>%s</tbody></table>" % (k, rows))


def _pct(k: int, n: int) -> str:
    return "%.1f %%" % (100.0 * k / n) if n else "-"


def _ci(ci: tuple[float, float]) -> str:
    return "%.1f–%.1f %%" % (100 * ci[0], 100 * ci[1])


def render(played: list[Match], failed: list[Match], names: Mapping[int, str], source: str) -> str:
    """The whole HTML page."""
    s = summarise(played, failed)
    n = s["played"]
    rows = []
    for team in (1, 2):
        t = s[team]
        rows.append(
            "<tr><th>%s</th><td>%d (%s, %s)</td><td>%d (%s, %s)</td><td>%d (%s, %s)</td>"
            "<td>%d</td><td>%d</td><td>%d</td><td>%d</td></tr>" % (
                html.escape(names[team]),
                t["wins"], _pct(t["wins"], n), _ci(t["win_ci"]),
                t["draws"], _pct(t["draws"], n), _ci(t["draw_ci"]),
                t["losses"], _pct(t["losses"], n), _ci(t["loss_ci"]),
                t["goals"], t["fouls"], t["own_goals"], t["forfeits"]))
    summary = stats_summary(played)
    shown = (plots(played, s, names) if n else []) + (stats_plots(summary, names) if summary else [])
    figures = "".join(
        '<figure><img alt="%s" src="%s"><figcaption>%s</figcaption></figure>'
        % (html.escape(title), uri, html.escape(title))
        for title, uri in shown)
    notes = []
    if s["failed"]:
        notes.append("%d match(es) could not be played and are left out: %s" % (
            s["failed"], html.escape("; ".join("match %s: %s" % (m["match"], m.get("error", ""))
                                                for m in failed[:5]))))
    if s["left_out"]:
        notes.append("%d goals or fouls beyond 10,000 in a match were only counted, not listed."
                     % s["left_out"])
    if not n:
        notes.append("No match was played: nothing to plot.")
    seeds = sorted({int(m["seed"]) for m in played if m.get("seed") is not None})
    clock = ", ".join(sorted({m.get("clock", "wall") for m in played})) or "-"
    return TEMPLATE.format(
        title="TARVO match report",
        source=html.escape(source),
        matches=s["matches"], played=n, failed=s["failed"],
        seconds="%.1f" % (s["ticks"] / 2000.0 / n if n else 0),
        clock=html.escape(clock),
        seeds=html.escape(", ".join(str(x) for x in seeds[:3]) + (" …" if len(seeds) > 3 else "")) or "-",
        rows="".join(rows),
        stats=stats_table(summary, names),
        notes="".join("<p class=note>%s</p>" % x for x in notes),
        figures=figures)


TEMPLATE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: "Liberation Sans", Arial, sans-serif; margin: 2em auto; max-width: 60em; color: #222; }}
h1 {{ font-size: 1.5em; margin-bottom: 0.2em; }}
.meta {{ color: #555; margin-top: 0; }}
table {{ border-collapse: collapse; margin: 1em 0; }}
th, td {{ border: 1px solid #ccc; padding: 0.3em 0.6em; text-align: right; }}
thead th {{ background: #f0f0f0; }}
tbody th {{ text-align: left; }}
figure {{ display: inline-block; margin: 0.5em; vertical-align: top; }}
figure img {{ max-width: 100%; }}
figcaption {{ text-align: center; color: #555; }}
.note {{ color: #8a4b00; }}
</style></head>
<body>
<h1>{title}</h1>
<p class="meta">{source}: {matches} matches, {played} played, {failed} failed;
{seconds} s of match time each on average; clock: {clock}; seed: {seeds}</p>
<table>
<thead><tr><th>team</th><th>wins (share, 95 % CI)</th><th>draws</th><th>losses</th>
<th>goals</th><th>fouls</th><th>own goals</th><th>forfeits</th></tr></thead>
<tbody>{rows}</tbody>
</table>
<p class="meta">A team's goals are the goals its score counts (the other team's own goals
included); own goals are those a team's robot put into its own goal, the ball last touched by it.</p>
{stats}
{notes}
{figures}
</body></html>
"""


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: reads the lines and writes the page; the exit status."""
    ap = argparse.ArgumentParser(prog="python3 -m tarvo.report",
                                 description="An HTML report of a batch of TARVO matches.")
    ap.add_argument("input", help="JSON lines of tarvo-match --json (- for stdin)")
    ap.add_argument("-o", "--output", default="report.html", help="the HTML page to write")
    ap.add_argument("--team1", default="team 1", help="team 1's name on the page")
    ap.add_argument("--team2", default="team 2", help="team 2's name on the page")
    args = ap.parse_args(argv)
    try:
        if args.input == "-":
            lines, source = sys.stdin.readlines(), "stdin"
        else:
            with open(args.input, encoding="utf-8") as f:
                lines = f.readlines()
            source = os.path.basename(args.input)
        played, failed = read_matches(lines, source)
        if not played and not failed:
            raise BatchError("%s: no match results in it" % source)
        page = render(played, failed, {1: args.team1, 2: args.team2}, source)
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(page)
    except (OSError, BatchError) as e:
        print("tarvo.report: %s" % e, file=sys.stderr)
        return 1
    count = len(played) + len(failed)
    print("tarvo.report: %s (%d %s)" % (args.output, count, "match" if count == 1 else "matches"),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
