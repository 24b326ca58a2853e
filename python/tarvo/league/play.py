"""One part of a pairing (consecutive pairs of two entries), played where
a worker runs it, and what a module needs to be able to play at all."""

import hashlib
import json
import os
from typing import Any, Optional

from .common import LeagueError
from .entries import PythonEntry

__all__ = ["set_machine_jobs", "play_part", "play_part_sending_records", "record_of"]

# The matches played at once on this machine, by this league's local pool;
# 0: as each part says (a Dask worker knows only its own).
_machine_jobs = 0


def set_machine_jobs(jobs: int) -> None:
    """The matches the local pool's workers play at once on this machine:
    their module hosts share its processors by that."""
    global _machine_jobs
    _machine_jobs = jobs


class _Across:
    """A Python team on the side it was not written for: the core shows it
    the field turned round, as it does a module on its other side."""
    played_across = True

    def __init__(self, team: Any) -> None:
        self.team = team

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> Any:
        return self.team.place(robot, kind, x, y, heading)

    def decide(self, robot: int, view: Any) -> Any:
        return self.team.decide(robot, view)


def _play_python_part(a, own_a, b, own_b, s, first_pair, count, records):
    """Pairs where a side is a Python team: each match played by tarvo.Match
    in this process, one after another (a Python team's calls need this
    interpreter), numbered and clocked as the module pairs are. A Python
    team that raises forfeits the match, as a module that crashes does."""
    import tarvo

    def side_of(entry, own, slot):
        if isinstance(entry, PythonEntry):
            return entry.team if own == slot else _Across(entry.team)
        path = entry.local_path() if hasattr(entry, "local_path") else entry
        return "%s:%d" % (path, own)

    lines = []
    for pair in range(first_pair + 1, first_pair + count + 1):
        for leg in (1, 2):
            number = 2 * pair - 2 + leg
            first, second = ((a, own_a), (b, own_b)) if leg == 1 else ((b, own_b), (a, own_a))
            m = tarvo.Match(side_of(*first, 1), side_of(*second, 2), seed=s["seed"], clock=s["clock"],
                            kickoff=s["kickoff"], match=pair, record=bool(records),
                            isolated=s["isolated"], budget_ms=s["budget_ms"],
                            hard_limit_ms=s["hard_limit_ms"])
            try:
                m.step(s["ticks"])
                result = m.result(number)
                if records:
                    os.makedirs(records, exist_ok=True)
                    m.record(os.path.join(records, "match-%d.tarvo" % number))
            except tarvo.TeamError as e:
                left, right = m.score
                result = {"match": number, "score_left": left, "score_right": right,
                          "forfeit": {"team": e.team, "tick": e.tick, "reason": str(e)}}
            result.update(pair=pair, leg=leg)
            lines.append((json.dumps(result, separators=(",", ":")), True))
    return lines


def _pair_points(line: str, leg: int) -> int:
    """Half points of module A (team 1 in leg 1, team 2 in leg 2) from a
    match line; a forfeit loses."""
    m = json.loads(line)
    slot = 1 if leg == 1 else 2
    f = m.get("forfeit")
    if f:
        return 0 if f["team"] == slot else 2
    mine, theirs = (m["score_left"], m["score_right"]) if slot == 1 else (m["score_right"], m["score_left"])
    return 2 if mine > theirs else 1 if mine == theirs else 0


def play_part(a: Any, own_a: int, b: Any, own_b: int, settings: dict[str, Any], first_pair: int,
              count: int) -> list[tuple[str, bool]]:
    """On a worker (or in a local process): pairs first_pair+1 .. +count of
    A against B. a and b are Entries (played from their sealed copies),
    PythonEntries, tournament Shipments or plain paths; own_a and own_b the
    sides they were written for (1 or 2). Returns each match's JSON line
    and whether it was played, in match order."""
    from .. import _core
    s = settings
    python = isinstance(a, PythonEntry) or isinstance(b, PythonEntry)
    pa = a if isinstance(a, PythonEntry) else a.local_path() if hasattr(a, "local_path") else a
    pb = b if isinstance(b, PythonEntry) else b.local_path() if hasattr(b, "local_path") else b
    records = ""
    if s.get("records"):
        records = os.path.join(s["records"], _record_folder(getattr(a, "sha256", None) or _digest(pa), own_a,
                                                            getattr(b, "sha256", None) or _digest(pb), own_b))
    if python:
        return _play_python_part(a, own_a, b, own_b, s, first_pair, count, records)
    out = _core.play_pairs(pa, own_a, pb, own_b, s["ticks"], s["kickoff"], s["clock"], s["seed"],
                           first_pair, count, 1, s["isolated"], s["budget_ms"], s["hard_limit_ms"],
                           record_dir=records, name_a=os.path.basename(getattr(a, "path", a)),
                           name_b=os.path.basename(getattr(b, "path", b)), machine_jobs=_machine_jobs,
                           # The league's run holds the records folder; its
                           # parts write disjoint matches into a pairing's.
                           claim_record_folder=False)
    # A forfeit's reason names the file the user gave, not a worker's copy
    # (the longer copy path first: /proc/self/fd/7 is a part of .../fd/70).
    names = sorted({pa: getattr(a, "path", a), pb: getattr(b, "path", b)}.items(), key=lambda kv: -len(kv[0]))
    lines = []
    for line, ok in out["lines"]:
        for copy, given in names:
            if copy != given:
                line = line.replace(json.dumps(copy)[1:-1], json.dumps(given)[1:-1])
        lines.append((line, ok))
    return lines


def play_part_sending_records(a: Any, own_a: int, b: Any, own_b: int, settings: dict[str, Any], first_pair: int,
                              count: int) -> tuple[list[tuple[str, bool]], dict[int, bytes]]:
    """play_part on a worker that cannot write into the caller's records
    folder (another machine's): the records are made in a temporary folder
    of the worker's and sent back with the lines, {match number: bytes}."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix="tarvo-records-") as folder:
        lines = play_part(a, own_a, b, own_b, dict(settings, records=folder), first_pair, count)
        kept = {}
        for name in os.listdir(folder):
            for number in range(2 * first_pair + 1, 2 * (first_pair + count) + 1):
                path = os.path.join(folder, name, "match-%d.tarvo" % number)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        kept[number] = f.read()
    return lines, kept


def _digest(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _record_folder(sha_a: str, side_a: int, sha_b: str, side_b: int) -> str:
    """Where a pairing's records go under the records folder: named by both
    modules' content, so a changed file never writes over another's."""
    return "%s-%d-%s-%d" % (sha_a[:16], side_a, sha_b[:16], side_b)


def record_of(records: str, a_sha: str, a_side: int, b_sha: str, b_side: int, match: int) -> str:
    """The record file of match number `match` of a pairing."""
    return os.path.join(records, _record_folder(a_sha, a_side, b_sha, b_side), "match-%d.tarvo" % match)


def clear_unfinished_records(records, a_sha, a_side, b_sha, b_side, first_pair, count):
    """Removes what a run killed mid-match left of these pairs' records (a
    match-N.tarvo.part, which would stop the match being recorded again).
    Only for a caller that holds the records folder."""
    folder = os.path.join(records, _record_folder(a_sha, a_side, b_sha, b_side))
    for number in range(2 * first_pair + 1, 2 * (first_pair + count) + 1):
        try:
            os.unlink(os.path.join(folder, "match-%d.tarvo.part" % number))
        except FileNotFoundError:
            pass


def _record_kept(records, keys, a_id, b_id, number):
    """The match's record file, or None when none was written (a Python team
    that raised stops its match part-way through a tick, which no record
    can hold)."""
    path = record_of(records, *keys[a_id], *keys[b_id], number)
    return path if os.path.exists(path) else None


def _load_error(entry, settings):
    """Why a module cannot play, or None."""
    from .. import _core
    if entry.error:
        return entry.error
    if isinstance(entry, PythonEntry):
        return None
    try:
        path = entry.local_path()
        _core.play_pairs(path, entry.side, path, entry.side, 1, False, "wall", None, 0, 0,
                         1, settings["isolated"], settings["budget_ms"], settings["hard_limit_ms"])
    except (OSError, ValueError) as e:
        return str(e).replace(path, entry.path)
    except LeagueError as e:
        return str(e)
    return None
