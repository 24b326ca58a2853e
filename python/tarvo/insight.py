"""Match statistics, the log over time and re-runs from Python
(``tarvo.stats``, ``tarvo.robot_stats``, ``tarvo.events``, ``tarvo.log``,
``tarvo.rerun``).

Statistics come from records: each is played again through the core with no
module, and gives the same figures and events as ``tarvo-match --replay FILE
--stats`` (docs/statistics.md defines them). They also come from the
``"stats"`` member of ``tarvo-match --stats --json`` lines.
"""

import glob as _glob
import json as _json
import os as _os
from typing import TYPE_CHECKING, Any, Iterable, Optional, Union

from . import _core

if TYPE_CHECKING:
    import pandas

__all__ = ["stats", "robot_stats", "events", "log", "rerun", "team_rows", "robot_rows", "event_rows", "TEAM_FIGURES",
           "ROBOT_FIGURES", "EVENT_COLUMNS", "LOG_COLUMNS"]

#: A record's path, a folder of records, or paths of records.
Records = Union[str, "_os.PathLike[str]", Iterable[Union[str, "_os.PathLike[str]"]]]

TEAM_FIGURES = ("possession", "possession_ticks", "touches", "contacts", "kicks",
                "contests", "passes", "passes_completed", "interceptions",
                "recoveries", "shots", "shots_on_target", "shots_saved",
                "shots_blocked", "shots_off_target", "clearances", "goals",
                "own_goals", "own_goals_last_touch", "fouls")
EVENT_COLUMNS = ("tick", "time", "kind", "team", "robot", "outcome")
ROBOT_FIGURES = ("distance", "own_third_ticks", "middle_third_ticks",
                 "attacking_third_ticks")


def _record_paths(records: Records) -> list[str]:
    """A path, a folder (its *.tarvo files, in name order) or an iterable of
    paths, as a list of paths."""
    if isinstance(records, (str, bytes, _os.PathLike)):
        records = [records]
    paths = []
    for r in records:
        p = _os.fsdecode(r)
        if _os.path.isdir(p):
            paths.extend(sorted(_glob.glob(_os.path.join(p, "*.tarvo"))))
        else:
            paths.append(p)
    return paths


def _replayed(path: str) -> tuple[dict[str, Any], tuple[str, str]]:
    """The result line of a record's re-play with its statistics, as a dict,
    with the record's module names."""
    line = _json.loads(_core.replay_stats_json(path))
    header = _core.read_record(path)["header"]
    names = (header["team1"]["name"], header["team2"]["name"])
    return line, names


def team_rows(line: dict[str, Any], source: Optional[str] = None,
              names: tuple[Optional[str], Optional[str]] = (None, None)) -> list[dict[str, Any]]:
    """The team rows of one result line (a dict with "stats"): one dict per
    team with the record or input it came from, the match, its seed, the team,
    its module's name and every team figure."""
    rows = []
    for t in line["stats"]["teams"]:
        row = {"source": source, "match": line.get("match"), "seed": line.get("seed"),
               "team": t["team"], "module": names[t["team"] - 1]}
        row.update({k: t[k] for k in TEAM_FIGURES})
        rows.append(row)
    return rows


def robot_rows(line: dict[str, Any], source: Optional[str] = None,
               names: tuple[Optional[str], Optional[str]] = (None, None)) -> list[dict[str, Any]]:
    """The robot rows of one result line: one dict per robot, its figures and
    its heat map as a 9 x 13 NumPy array (rows from y = 0, cells from x = 0)."""
    import numpy as np
    rows = []
    for r in line["stats"]["robots"]:
        row = {"source": source, "match": line.get("match"), "seed": line.get("seed"),
               "team": r["team"], "robot": r["robot"], "module": names[r["team"] - 1]}
        row.update({k: r[k] for k in ROBOT_FIGURES})
        row["heat"] = np.array(r["heat"], dtype=np.int64)
        rows.append(row)
    return rows


def stats(records: Records) -> "pandas.DataFrame":
    """Team statistics of one or many records as a pandas DataFrame: two rows
    per record (team 1, team 2) with the columns source (the record's path),
    match, seed, team, module and the figures of ``TEAM_FIGURES``.

    ``records`` is a path, a folder of records or an iterable of paths;
    ValueError names a file that is not a record or that no longer re-plays."""
    import pandas as pd
    rows = []
    for path in _record_paths(records):
        line, names = _replayed(path)
        rows.extend(team_rows(line, path, names))
    return pd.DataFrame(rows, columns=["source", "match", "seed", "team", "module", *TEAM_FIGURES])


def robot_stats(records: Records) -> "pandas.DataFrame":
    """Robot statistics of one or many records as a pandas DataFrame: six rows
    per record (team 1's robots 1..3, then team 2's) with source, match, seed,
    team, robot, module, the figures of ``ROBOT_FIGURES`` and ``heat``."""
    import pandas as pd
    rows = []
    for path in _record_paths(records):
        line, names = _replayed(path)
        rows.extend(robot_rows(line, path, names))
    return pd.DataFrame(rows, columns=["source", "match", "seed", "team", "robot", "module",
                                       *ROBOT_FIGURES, "heat"])


def event_rows(line: dict[str, Any], source: Optional[str] = None,
               names: tuple[Optional[str], Optional[str]] = (None, None)) -> list[dict[str, Any]]:
    """The events of one result line (a dict with "stats"), in tick order:
    one dict per event with source, match, seed, ``EVENT_COLUMNS`` (time in
    seconds of match time; outcome None where the kind has none) and the
    team's module."""
    rows = []
    for e in line["stats"]["events"]:
        rows.append({"source": source, "match": line.get("match"), "seed": line.get("seed"),
                     "tick": e["tick"], "time": e["tick"] / _core.TICKS_PER_SECOND,
                     "kind": e["kind"], "team": e["team"], "robot": e["robot"],
                     "outcome": e["outcome"], "module": names[e["team"] - 1]})
    return rows


def events(records: Records) -> "pandas.DataFrame":
    """The events of one or many records (touches, contests, passes, shots,
    interceptions, recoveries, clearances, goals, own goals, fouls) as a
    pandas DataFrame in tick order, with the columns source, match, seed,
    ``EVENT_COLUMNS`` and module."""
    import pandas as pd
    rows = []
    for path in _record_paths(records):
        line, names = _replayed(path)
        rows.extend(event_rows(line, path, names))
    return pd.DataFrame(rows, columns=["source", "match", "seed", *EVENT_COLUMNS, "module"])


LOG_COLUMNS = ("tick", "time", "kind", "team", "robot", "text", "action", "speed", "turn",
               "held_action", "held_speed", "held_turn", "held_from", "held_previous_cycle",
               "x", "y", "heading", "ball_x", "ball_y", "ball_vx", "ball_vy", "outcome", "values", "line")


def _log_row(r: dict[str, Any]) -> dict[str, Any]:
    """One row of the log as a flat dict of ``LOG_COLUMNS``."""
    me, ball = r.get("me", {}), r.get("ball", {})
    answer = r.get("answer") or r.get("place") or {}
    held = r.get("held", {})
    return {"tick": r["tick"], "time": r["tick"] / _core.TICKS_PER_SECOND, "kind": r["kind"],
            "team": r["team"], "robot": r["robot"], "text": r.get("text"),
            "action": answer.get("action"), "speed": answer.get("speed"), "turn": answer.get("turn"),
            "held_action": held.get("action"), "held_speed": held.get("speed"),
            "held_turn": held.get("turn"), "held_from": r.get("held_from"),
            "held_previous_cycle": r.get("held_previous_cycle"),
            "x": r["place"]["x"] if "place" in r else me.get("x"),
            "y": r["place"]["y"] if "place" in r else me.get("y"),
            "heading": r["place"]["heading"] if "place" in r else me.get("heading"),
            "ball_x": ball.get("x"), "ball_y": ball.get("y"), "ball_vx": ball.get("vx"),
            "ball_vy": ball.get("vy"), "outcome": r.get("outcome"), "values": r.get("values"),
            "line": r["line"]}


def log(record: Union[str, "_os.PathLike[str]"], team: Optional[int] = None, robot: Optional[int] = None,
        kinds: Optional[Iterable[str]] = None, text: Optional[str] = None) -> "pandas.DataFrame":
    """The match over time of one record as a pandas DataFrame, one row per
    line of ``tarvo-match --replay RECORD --log`` (the same rows from the same
    code), in the order of the match, with the columns of ``LOG_COLUMNS``:

    - kind "cycle": a robot's decision cycle: ``x``, ``y``, ``heading`` of the
      robot and ``ball_*`` as its view gave them, ``text`` its module's debug
      text, ``action``/``speed``/``turn`` its answer, and ``held_*`` the
      outputs its call started from, left by robot ``held_from``'s call (0:
      nobody's; ``held_previous_cycle``: robot 3's of the cycle before);
    - "place": a placement for a restart (``x``, ``y``, ``heading``, ``text``);
    - "goal" (``team``: the team it counts for, ``robot`` the scorer),
      "foul", "forfeit";
    - the play events of ``tarvo.events`` other than goals and fouls
      ("touch", "contest", "pass", ...; ``outcome``) and "possession" (the
      team that gained the ball, 0 when a restart left it loose);
    - "values": the named values a team's module gave in a cycle
      (``values``, a dict of name to number), after its robots' rows.

    ``team``, ``robot``, ``kinds`` (a list of kind names) and ``text`` (a
    part of the row's ``line``, case not minded) keep only those rows; the
    referee's rows stay with any team or robot. ValueError for a file that is
    not a record or no longer re-plays, or a kind that does not exist."""
    import pandas as pd
    rows = _json.loads(_core.log_json(_os.fsdecode(record), team or 0, robot or 0,
                                      list(kinds or []), text or ""))
    return pd.DataFrame([_log_row(r) for r in rows], columns=list(LOG_COLUMNS))


def rerun(record: Union[str, "_os.PathLike[str]"], team: int, module: Any, all: bool = True,
          isolated: bool = False, budget_ms: int = 50, hard_limit_ms: int = 1000) -> dict[str, Any]:
    """Plays a record again while ``module`` (a module path or a Python team)
    is asked for side ``team`` (1 or 2) everything the recorded team was
    asked, as ``tarvo-match --replay RECORD --rerun TEAM=MODULE``, and returns
    what it found as a dict: ``agrees``, ``cycles`` compared,
    ``differing_cycles``, ``placements``, ``differing_placements`` and
    ``differences``, the differing cycles and restarts in order (each with
    ``tick``, ``kind`` "decision" or "placement", ``robot``, ``answered`` and
    ``recorded``); ``failure`` when a module in a host failed. ``all=False``
    stops at the first difference. A module plays in this process unless
    ``isolated=True`` (a module host, as tarvo-match plays it). A module path
    may end in ``:1`` or ``:2``, the side the module was written for (a
    Python team says it with ``played_across``); by default it is the side
    the record says, and on its other side the module sees the field turned
    round as it did in the match (``own_side`` and ``recorded_own_side`` in
    the dict)."""
    if isinstance(module, (str, bytes, _os.PathLike)):
        module = _os.path.abspath(_os.fsdecode(module))
    found = _core.rerun_json(_os.fsdecode(record), team, module, all=all, isolated=isolated,
                             budget_ms=budget_ms, hard_limit_ms=hard_limit_ms)
    result: dict[str, Any] = _json.loads(found)["rerun"]
    return result
