"""Tournaments across machines: a batch of matches spread over a Dask cluster.

    python3 -m tarvo.tournament --team1 A.so --team2 B.so --matches 100000 \\
        [--scheduler tcp://HOST:8786] [--json] [--seed S] [--seconds S | --ticks N]

Writes the lines ``tarvo-match`` writes for the same options (``--json``:
one JSON object per match; otherwise one text line per match), in match
order, as soon as each is known. Match N of seed S is the match tarvo-match
plays as its N-th, whichever worker plays it and however the batch is cut
into chunks, so the same seed gives the same results whatever the number of
workers. Each match runs in a process of its own forked by the worker, as
in tarvo-match, and each module in a sandboxed module host of that match
(--in-process: in the match process), so a module that crashes or hangs
fails or forfeits only its match.

Without --scheduler a local cluster is started on this machine (one worker
process per core, or --workers). Modules go to the workers by content: the
client reads each file once, and every worker keeps a copy under its
temporary folder named by the file's SHA-256 and checked against it before
use. With --shared-path the workers load the same path instead (a shared
file system), after checking that the file there has the client's SHA-256.
A worker that dies has its chunk played again elsewhere by Dask; each
chunk's lines are taken once and checked to be exactly its matches.
"""

import argparse
import concurrent.futures
import hashlib
import os
import sys
import tempfile
from typing import Any, Callable, Iterator, Optional, Sequence, Union

__all__ = ["Shipment", "run_tournament", "play_chunk", "resubmitting", "main", "TournamentError"]


class TournamentError(RuntimeError):
    """A module that cannot be read or shipped, or a chunk that came back wrong."""


class Shipment:
    """A module file as the workers get it: its name, its SHA-256, and
    either its bytes or (shared) only the path they will find it at."""

    def __init__(self, path: Union[str, bytes, "os.PathLike[Any]"], shared: bool = False) -> None:
        path = os.fsdecode(path)
        self.given = path  # as the user wrote it, for messages
        self.path = os.path.abspath(path)
        self.name = os.path.basename(path)
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise TournamentError("cannot read the module %s: %s" % (path, e.strerror)) from None
        self.sha256 = hashlib.sha256(data).hexdigest()
        self.data: Optional[bytes] = None if shared else data

    def local_path(self) -> str:
        """On a worker: a path holding exactly the client's module."""
        if self.data is None:
            return _sealed_copy(self.path, self.sha256)
        if hashlib.sha256(self.data).hexdigest() != self.sha256:
            raise TournamentError("module %s arrived damaged (SHA-256 mismatch)" % self.name)
        folder = _module_folder()
        path = os.path.join(folder, self.sha256 + ".so")
        if os.path.exists(path):
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() == self.sha256:
                    return path
        # Written aside and renamed, so a worker never loads a half-written file.
        fd, tmp = tempfile.mkstemp(dir=folder, suffix=".part")
        with os.fdopen(fd, "wb") as f:
            f.write(self.data)
        os.chmod(tmp, 0o700)
        os.replace(tmp, path)
        return path


# Shared modules this worker process has read: (path, SHA-256) -> the path
# of its sealed copy. A copy stays open for the life of the process, so its
# /proc/self/fd path always names that content in this process.
_sealed_copies: dict[tuple[str, str], str] = {}


def _sealed_copy(path: str, sha256: str) -> str:
    """On a worker, for a module on a shared file system: its bytes read once
    into an in-memory file sealed against any change, checked against the
    client's SHA-256 and loaded from there, so that a file replaced between
    the check and the load cannot play under the checked digest."""
    known = _sealed_copies.get((path, sha256))
    if known is not None:
        return known
    import fcntl
    import stat
    try:
        # O_NONBLOCK: opening a named pipe put in its place must not hang.
        source = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        raise TournamentError("worker cannot read the shared module %s: %s"
                              % (path, e.strerror)) from None
    try:
        if not stat.S_ISREG(os.fstat(source).st_mode):
            raise TournamentError("the shared module %s on this worker is not a regular file"
                                  % path)
        with os.fdopen(source, "rb", closefd=False) as f:
            data = f.read()
    except OSError as e:
        raise TournamentError("worker cannot read the shared module %s: %s"
                              % (path, e.strerror)) from None
    finally:
        os.close(source)
    digest = hashlib.sha256(data).hexdigest()
    if digest != sha256:
        raise TournamentError("the module %s on this worker is not the client's "
                              "(SHA-256 %s, expected %s)" % (path, digest, sha256))
    copy = os.memfd_create("tarvo-module", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(copy, view):]
        fcntl.fcntl(copy, fcntl.F_ADD_SEALS, fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SHRINK
                    | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SEAL)
    except OSError as e:
        os.close(copy)
        raise TournamentError("worker cannot keep a copy of the shared module %s: %s"
                              % (path, e.strerror)) from None
    loaded = "/proc/self/fd/%d" % copy
    _sealed_copies[(path, sha256)] = loaded
    return loaded


def _module_folder():
    """Where this worker keeps shipped modules: a folder of its own user's
    that nobody else can write into (a module is checked, then loaded)."""
    base = None
    try:
        from distributed import get_worker
        base = get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        pass
    folder = os.path.join(base or tempfile.gettempdir(), "tarvo-modules-%d" % os.getuid())
    os.makedirs(folder, mode=0o700, exist_ok=True)
    st = os.lstat(folder)
    import stat
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o022:
        raise TournamentError("%s is not a private folder of this user: refusing to load "
                              "modules from it" % folder)
    return folder


def play_chunk(team1: Any, team2: Any, settings: dict[str, Any], first: int,
               count: int) -> list[tuple[str, bool]]:
    """On a worker: matches first+1 .. first+count, as (line, ok) pairs.
    settings: ticks, kickoff, clock, seed, isolated, budget_ms, hard_limit_ms,
    machine_jobs (the most workers on one machine: the module hosts spin
    while they wait only if the processors free there leave room for that
    many matches, as tarvo-match decides)."""
    from . import _core
    s = settings
    if not (isinstance(team1, Shipment) and isinstance(team2, Shipment)):
        return _play_python_chunk(team1, team2, s, first, count)
    p1, p2 = team1.local_path(), team2.local_path()
    try:
        lines = _core.play_matches(p1, p2, s["ticks"], s["kickoff"], s["clock"], s["seed"], first,
                                   count, 1, s["isolated"], s["budget_ms"], s["hard_limit_ms"],
                                   machine_jobs=s.get("machine_jobs", 1))
    except OSError as e:
        raise OSError(_naming_given(str(e), ((p1, team1.given), (p2, team2.given)))) from None
    return _named_as_given(lines, ((p1, team1), (p2, team2)))


def _named_as_given(lines, sides):
    """The lines with each (copy, shipment) side's local copy named as the
    user gave the module: a forfeit's reason reads as tarvo-match's."""
    import json

    def quoted(path):
        # As the runner's JSON writes a string: UTF-8 as is.
        return json.dumps(path, ensure_ascii=False)[1:-1]

    names = [(quoted(copy), quoted(given.given)) for copy, given in sides
             if isinstance(given, Shipment) and copy != given.given]
    if not names:
        return lines
    return [(_naming_given(line, names), ok) for line, ok in lines]


def _naming_given(text, names):
    """text with each of a worker's copies' paths replaced by the module's
    given path; the longest first, as /proc/self/fd/5 is the start of
    /proc/self/fd/57."""
    for copy, given in sorted(names, key=lambda n: -len(n[0])):
        if copy != given:
            text = text.replace(copy, given)
    return text


def _side(team):
    """What a Match takes for a tournament's team: a module's local path, or
    the Python team (or tarvo.Placed) itself."""
    return team.local_path() if isinstance(team, Shipment) else team


def _play_python_chunk(team1, team2, s, first, count):
    """A chunk where a side is a Python team: each match played by tarvo.Match
    in this worker process, one after another (a Python team's calls need
    this interpreter). A team's failure fails that match alone."""
    import tarvo
    out = []
    sides = [(_side(team), team) for team in (team1, team2)]
    for number in range(first + 1, first + count + 1):
        try:
            m = tarvo.Match(sides[0][0], sides[1][0], seed=s["seed"], clock=s["clock"],
                            kickoff=s["kickoff"], match=number, record=False,
                            isolated=s["isolated"], budget_ms=s["budget_ms"],
                            hard_limit_ms=s["hard_limit_ms"])
            m.step(s["ticks"])
            out.append((m.result_json(number), True))
        except tarvo.TeamError as e:
            import json
            out.append((json.dumps({"match": number, "error": str(e)}, separators=(",", ":")),
                        False))
    return _named_as_given(out, sides)


def _match_number(line):
    # Lines start with {"match":N, as the runner writes them.
    head = line[:32]
    if not head.startswith('{"match":'):
        return None
    digits = head[9:].split(",", 1)[0]
    return int(digits) if digits.isdigit() else None


def _workers_per_machine(client):
    """The most workers the cluster has on one machine: the matches a
    worker's machine may be playing at once."""
    try:
        info = client.scheduler_info().get("workers", {})
    except Exception:  # pragma: no cover - an unreachable scheduler fails later, plainly
        return 1
    hosts = {}
    for w in info.values():
        hosts[w.get("host")] = hosts.get(w.get("host"), 0) + 1
    return max(hosts.values(), default=1)


def run_tournament(client: Any, team1: Any, team2: Any, matches: int, ticks: int, kickoff: bool = True,
                   clock: str = "match", seed: Optional[int] = 0, chunk: Optional[int] = None,
                   play: Callable[..., list[tuple[str, bool]]] = play_chunk, shared: bool = False,
                   isolated: bool = True, budget_ms: Optional[int] = None,
                   hard_limit_ms: Optional[int] = None) -> Iterator[tuple[int, str, bool]]:
    """Plays matches 1..matches on the client's cluster; yields (number,
    json_line, ok) in match order. Module teams play isolated (each in a
    module host) unless isolated=False, as tarvo-match and --in-process. A
    team may be a Python team (or tarvo.Placed) that pickles: its matches
    are played by tarvo.Match on the workers, one at a time a worker."""
    from . import _core
    budget_ms = _core.DEFAULT_BUDGET_MS if budget_ms is None else budget_ms
    hard_limit_ms = _core.DEFAULT_HARD_LIMIT_MS if hard_limit_ms is None else hard_limit_ms

    def shipped(team: Any) -> Any:
        # A module goes by content; a Python team (or tarvo.Placed) as
        # itself, pickled by Dask.
        if isinstance(team, Shipment) or not isinstance(team, (str, bytes, os.PathLike)):
            return team
        return Shipment(team, shared)

    s1, s2 = shipped(team1), shipped(team2)
    if chunk is None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        chunk = max(1, min(1000, matches // (workers * 8) or 1))
    # One copy of each module per worker, not one per chunk.
    f1, f2 = client.scatter([s1, s2], broadcast=True)
    settings = {"ticks": ticks, "kickoff": kickoff, "clock": clock, "seed": seed,
                "isolated": isolated, "budget_ms": budget_ms, "hard_limit_ms": hard_limit_ms,
                "machine_jobs": _workers_per_machine(client)}
    counts = {first: min(chunk, matches - first) for first in range(0, matches, chunk)}

    def submit(job: tuple[int, int]) -> Any:
        first, count = job
        return client.submit(play, f1, f2, settings, first, count,
                             key="tarvo-chunk-%d-%d-%s" % (first, count, os.urandom(6).hex()),
                             retries=2)

    done: dict[int, list[tuple[str, bool]]] = {}
    next_first = 0
    for (first, count), lines in resubmitting(submit, list(counts.items()),
                                              lambda job: "the chunk from match %d" % (job[0] + 1)):
        numbers = [_match_number(line) for line, _ in lines]
        if numbers != list(range(first + 1, first + count + 1)):
            raise TournamentError("chunk from match %d came back with matches %s"
                                  % (first + 1, numbers[:5]))
        done[first] = lines
        while next_first in done:
            for i, (line, ok) in enumerate(done.pop(next_first)):
                yield next_first + i + 1, line, ok
            next_first += counts[next_first]


def resubmitting(submit: Callable[[Any], Any], jobs: Sequence[Any],
                 name: Callable[[Any], str] = lambda job: "a task") -> Iterator[tuple[Any, Any]]:
    """(job, result) of each job as it completes on a Dask cluster, where
    submit(job) hands the job to the cluster under a key of its own
    each call and gives its future. A job that fails raises its error here
    (Dask has retried it by then as the future's retries say). A worker that
    dies as its connection drops can leave its future cancelled instead of
    played again: that job is asked for anew, twice at most."""
    from distributed import as_completed
    futures = {submit(job): k for k, job in enumerate(jobs)}
    if not futures:
        return
    asked_again: dict[int, int] = {}
    # The futures' own client's loop: that client need not be the default.
    pending = as_completed(list(futures), loop=next(iter(futures)).client.loop)
    for fut in pending:
        k = futures.pop(fut)
        try:
            result = fut.result()
        except concurrent.futures.CancelledError:
            asked_again[k] = asked_again.get(k, 0) + 1
            if asked_again[k] > 2:
                raise TournamentError("%s was cancelled three times" % name(jobs[k])) from None
            again = submit(jobs[k])
            futures[again] = k
            pending.add(again)
            continue
        fut.release()
        yield jobs[k], result


def _text_line(number, line, ok):
    # The runner's one-line form of a match of several.
    import json
    m = json.loads(line)
    if not ok:
        return "match %d: failed" % number
    goals = len(m["goals"]) + m.get("goals_left_out", 0)
    fouls = len(m["fouls"]) + m.get("fouls_left_out", 0)
    ms = m["match_ms"]
    return "match %d: %d x %d, %d %s, %d %s, %d.%03d s" % (
        number, m["score_left"], m["score_right"], goals, "goal" if goals == 1 else "goals",
        fouls, "foul" if fouls == 1 else "fouls", ms // 1000, ms % 1000)


def _argument_parser():
    from . import shipped_module

    ap = argparse.ArgumentParser(prog="python3 -m tarvo.tournament",
                                 description="TARVO matches spread over a Dask cluster.")
    ap.add_argument("--team1", default=shipped_module("ZORVIK1"), help="team 1's module")
    ap.add_argument("--team2", default=shipped_module("ZORVIK2"), help="team 2's module")
    ap.add_argument("--matches", type=int, default=1, help="matches to play (default 1)")
    length = ap  # --ticks against --seconds: tarvo-match's rule (options.check)
    length.add_argument("--ticks", type=int, help="running ticks per match after the kick-off")
    length.add_argument("--seconds",
                        help="match time per match, %d ticks a second (default 60)"
                             % _ticks_per_second())
    ap.add_argument("--no-kickoff", action="store_true",
                    help="start from the initial positions, without a kick-off")
    ap.add_argument("--seed", type=int,
                    help="seed of the match clock, 0..4294967295 (default: drawn and printed)")
    ap.add_argument("--clock", choices=("match", "wall"), default="match",
                    help="the time of day the modules read: the match clock (default) "
                         "or the real one")
    ap.add_argument("--json", action="store_true", help="one JSON object per match per line")
    ap.add_argument("--scheduler", help="address of a Dask scheduler (tcp://HOST:8786); "
                                        "default: a local cluster on this machine")
    ap.add_argument("--workers", type=int, help="worker processes of the local cluster")
    ap.add_argument("--chunk", type=int, help="matches per task (default: from the cluster)")
    ap.add_argument("--shared-path", action="store_true",
                    help="workers load the module paths themselves (shared file system)")
    ap.add_argument("--in-process", action="store_true",
                    help="modules play inside the match processes, not in module hosts")
    ap.add_argument("--budget-ms", type=int, help="time a module's call may take (default 50)")
    ap.add_argument("--hard-limit-ms", type=int,
                    help="past this a module's host is killed and its team forfeits (default 1000)")
    return ap


def _ticks_per_second():
    from . import _core
    return _core.TICKS_PER_SECOND


def _clock_seed(args, seed):
    """The match clock's seed (drawn and said when none is given); None on the wall clock."""
    from . import _core
    if args.clock == "wall":
        return None
    if seed is None:
        seed = _core.seed_from_wall_clock()
    print("tarvo.tournament: seed %d" % seed, file=sys.stderr)
    return seed


def _parse_command_line(argv):
    """The options, checked: (args, ticks, seed); exits 2 on a bad command line."""
    from . import options
    ap = _argument_parser()
    args = ap.parse_args(argv)
    if args.chunk is not None and args.chunk < 1:
        ap.error("--chunk must be 1 or more")
    if args.workers is not None and args.workers < 1:
        ap.error("--workers must be 1 or more")
    # What tarvo-match shares, by tarvo-match's own rules and words.
    given = options.check(ap, matches=args.matches, ticks=args.ticks, seconds=args.seconds,
                          seed=args.seed, clock=args.clock if args.clock != "match" else None,
                          in_process=args.in_process, budget_ms=args.budget_ms,
                          hard_limit_ms=args.hard_limit_ms)
    args.budget_ms, args.hard_limit_ms = given["budget_ms"], given["hard_limit_ms"]
    return args, given["ticks"], _clock_seed(args, given["seed"])


def _shipments(args):
    """Both modules read for the workers, and loaded here first: a bad module
    fails before any cluster starts."""
    from . import _core
    s1 = Shipment(args.team1, args.shared_path)
    s2 = Shipment(args.team2, args.shared_path)
    _core.play_matches(s1.path, s2.path, 0, False, "wall", None, 0, 0, 1,
                       not args.in_process, args.budget_ms, args.hard_limit_ms)
    return s1, s2


def _connect(args):
    """A client of the given scheduler, or of a local cluster started for
    the run: (client, cluster or None)."""
    from distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler), None
    cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1,
                           threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    return Client(cluster), cluster


def _winner(m):
    """0 for a draw, else the team that won (a forfeit loses)."""
    f = m.get("forfeit")
    if f:
        return 2 if f["team"] == 1 else 1
    return 1 if m["score_left"] > m["score_right"] else 2 if m["score_left"] < m["score_right"] else 0


def _play_and_print(client, shipments, args, ticks, seed):
    """Prints each match's line in match order; returns the totals
    ([draws, team 1's wins, team 2's wins], failed)."""
    import json
    wins = [0, 0, 0]
    failed = 0
    for number, line, ok in run_tournament(client, shipments[0], shipments[1], args.matches,
                                           ticks, not args.no_kickoff, args.clock, seed,
                                           args.chunk, shared=args.shared_path,
                                           isolated=not args.in_process,
                                           budget_ms=args.budget_ms,
                                           hard_limit_ms=args.hard_limit_ms):
        print(line if args.json else _text_line(number, line, ok), flush=False)
        if not ok:
            failed += 1
            continue
        wins[_winner(json.loads(line))] += 1
    sys.stdout.flush()
    return wins, failed


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: plays the tournament and writes its lines; the exit
    status (0, or 1 with a line on stderr)."""
    args, ticks, seed = _parse_command_line(argv)
    try:
        shipments = _shipments(args)
    except (TournamentError, OSError, ValueError) as e:
        print("tarvo.tournament: %s" % e, file=sys.stderr)
        return 1
    cluster = None
    try:
        client, cluster = _connect(args)
        with client:
            wins, failed = _play_and_print(client, shipments, args, ticks, seed)
    except (TournamentError, OSError) as e:
        print("tarvo.tournament: %s" % e, file=sys.stderr)
        return 1
    finally:
        if cluster is not None:
            cluster.close()
    print("tarvo.tournament: %d %s: team 1 won %d, team 2 won %d, %d drawn, %d failed"
          % (args.matches, "match" if args.matches == 1 else "matches",
             wins[1], wins[2], wins[0], failed), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
