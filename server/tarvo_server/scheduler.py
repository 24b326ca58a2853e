"""Matches, played in the background: the scheduler plays ranked rounds
between the teams' current entries (the league engine's paired matches,
always in sandboxed module hosts, on the local pool or a Dask cluster) and
scrimmages on request, and re-fits the ratings after each ranked round.
Uploads are built apart (builder.py), so that a long compile never holds
up a round.

A round is planned first (its parts, in one transaction), then each part is
stored whole with its matches in one transaction; a match row is unique by
its pairing, pair and leg. A server stopped or killed mid-round plays, when
it starts again, only the parts not stored; a worker that dies has its
parts played again by a fresh pool."""

import concurrent.futures
import json
import os
import threading
import time
import traceback

from sqlalchemy import func, select

from tarvo.league import Entry
from tarvo.league.play import _pair_points, clear_unfinished_records, record_of
from tarvo.league.pools import _LocalPool
from tarvo.league.ratings import Ratings
from tarvo.league.rounds import split_work

from . import sprts
from .store import Match, Part, Rating, Round, Version, get_setting, set_setting

# Scrimmage pairs are numbered from here, so that their seeds and records
# never meet a ranked pair's.
SCRIMMAGE_BASE = 1_000_000


def current_entries(db):
    """{team id: version} of each team's newest version that builds."""
    out = {}
    # populate_existing: a version this session loaded earlier (still
    # building then) is read again as the store has it now.
    for v in db.scalars(select(Version).where(Version.state == "built").order_by(Version.id)
                        .execution_options(populate_existing=True)):
        out[v.team_id] = v
    return out


class LocalPool(_LocalPool):
    """The league engine's pool of local worker processes, as the server
    plays on it."""

    def play(self, tasks):
        """(task, lines) of each (part, a, b, args) as its part comes back;
        lines None for a part lost with a worker (the pool is broken)."""
        futures = {self.submit(*task[3]): task for task in tasks}
        for fut in concurrent.futures.as_completed(futures):
            try:
                yield futures[fut], fut.result()
            except concurrent.futures.process.BrokenProcessPool:
                yield futures[fut], None


class Worker:
    def __init__(self, server):
        self.server = server
        self.cfg = server.cfg
        self.wake = threading.Event()
        self.stopping = threading.Event()
        self.pool = None
        self.entries = {}  # version id -> Entry (its sealed copy)
        self.thread = None
        self.last_error = None

    # --- building -----------------------------------------------------
    def module_path(self, sha):
        return os.path.join(self.cfg.data, "modules", "%s.so" % sha)

    def build_pending(self):
        """Builds every queued version here and now (a server whose builder
        does not run on its own, as in tests); returns how many."""
        return self.server.builder.build_pending()

    # --- matches ------------------------------------------------------
    def match_settings(self):
        c = self.cfg
        return {"ticks": c.ticks, "kickoff": True, "clock": "match", "seed": c.seed, "isolated": True,
                "budget_ms": c.budget_ms, "hard_limit_ms": c.hard_limit_ms,
                "records": os.path.join(c.data, "records")}

    def entry(self, v):
        e = self.entries.get(v.id)
        if e is None:
            e = Entry(self.module_path(v.module_sha256), v.side)
            if e.error:
                raise RuntimeError(e.error)
            self.entries[v.id] = e
        return e

    def jobs(self):
        """The parts played at once: the local workers, or the cluster's
        threads as it last said."""
        jobs = getattr(self.pool, "jobs", None)
        if jobs is None and self.cfg.dask:
            # A web process plans an asked-for round without a pool of its
            # own: the threads the scheduler's cluster last had.
            with self.server.session() as db:
                jobs = int(get_setting(db, "cluster_jobs", "0")) or None
        return jobs or self.cfg.jobs

    def plan_ranked(self):
        """A new ranked round between the current entries, or None when
        fewer than two teams have one (or rounds are paused)."""
        with self.server.session() as db:
            if get_setting(db, "paused", "0") == "1":
                return None
            entries = sorted(current_entries(db).values(), key=lambda v: v.id)
            if len(entries) < 2:
                return None
            pairs = int(get_setting(db, "pairs_per_round", self.cfg.pairs_per_round))
            r = Round(kind="ranked", state="playing")
            db.add(r)
            db.flush()
            work = []
            for i, a in enumerate(entries):
                for b in entries[i + 1:]:
                    played = db.scalar(select(func.max(Match.pair)).where(
                        Match.kind == "ranked", Match.a == a.id, Match.b == b.id)) or 0
                    planned = db.scalar(select(func.max(Part.first + Part.count)).join(Round).where(
                        Round.kind == "ranked", Part.a == a.id, Part.b == b.id)) or 0
                    work.append((a.id, b.id, max(played, planned), pairs))
            for a, b, first, count in split_work(work, sum(w[3] for w in work), self.jobs()):
                db.add(Part(round_id=r.id, a=a, b=b, first=first, count=count))
            db.commit()
            return r.id

    def plan_scrimmage(self, team_id, opponent_team_id, pairs):
        """A scrimmage of a team's entry against another's: queued, played
        between ranked rounds, never rated."""
        with self.server.session() as db:
            entries = current_entries(db)
            if team_id not in entries or opponent_team_id not in entries:
                raise ValueError("both teams need an entry that builds")
            a, b = sorted((entries[team_id].id, entries[opponent_team_id].id))
            r = Round(kind="scrimmage", state="playing", requested_by=team_id)
            db.add(r)
            db.flush()
            planned = db.scalar(select(func.max(Part.first + Part.count)).join(Round).where(
                Round.kind == "scrimmage", Part.a == a, Part.b == b)) or SCRIMMAGE_BASE
            for a_, b_, first, count in split_work([(a, b, planned, pairs)], pairs, self.jobs()):
                db.add(Part(round_id=r.id, a=a_, b=b_, first=first, count=count))
            db.commit()
            rid = r.id
        self.wake.set()
        return rid

    def _pool(self):
        if self.pool is None:
            if self.cfg.dask:
                from .cluster import DaskPool
                self.pool = DaskPool(self.cfg.dask, os.path.join(self.cfg.data, "records"), self.cfg.dask_tls)
                with self.server.session() as db:
                    set_setting(db, "cluster_jobs", self.pool.jobs)
                    db.commit()
            else:
                # Below the web server's priority: pages stay quick while
                # every processor plays matches.
                self.pool = LocalPool(self.cfg.jobs, nice=10)
        return self.pool

    def _drop_pool(self):
        if self.pool is not None:
            self.pool.close()
            self.pool = None

    def play_round(self, round_id):
        """Plays the round's parts not yet stored; a pool that breaks (a
        worker died) is replaced and the parts it lost are played again."""
        for attempt in range(3):
            with self.server.session() as db:
                r = db.get(Round, round_id)
                kind = r.kind
                parts = db.scalars(select(Part).where(Part.round_id == round_id, Part.done.is_(None))).all()
                versions = {v.id: v for v in db.scalars(select(Version).where(
                    Version.id.in_({p.a for p in parts} | {p.b for p in parts})))}
            if not parts:
                break
            settings = self.match_settings()
            pool = self._pool()
            tasks = []
            for p in parts:
                a, b = versions[p.a], versions[p.b]
                # What a server killed mid-match left of its records.
                clear_unfinished_records(settings["records"], a.module_sha256, a.side, b.module_sha256, b.side,
                                         p.first, p.count)
                tasks.append((p, a, b, (self.entry(a), a.side, self.entry(b), b.side, settings, p.first,
                                        p.count)))
            broken = False
            for (p, a, b, _), lines in pool.play(tasks):
                if lines is None:  # the pool broke: a worker died
                    broken = True
                    continue
                self.store_part(p.id, kind, a, b, lines, settings)
                if self.stopping.is_set():
                    return
            if not broken:
                break
            self._drop_pool()
        with self.server.session() as db:
            left = db.scalar(select(func.count()).select_from(Part).where(Part.round_id == round_id,
                                                                          Part.done.is_(None)))
            r = db.get(Round, round_id)
            if left == 0 and r.state != "done":
                r.state, r.finished = "done", time.time()
                if r.kind == "ranked":
                    self._refit(db, round_id)
                db.commit()

    def store_part(self, part_id, kind, a, b, lines, settings):
        """One part's matches and the part marked done, in one transaction;
        a match already stored (a part played again) is not stored twice."""
        with self.server.session() as db:
            part = db.get(Part, part_id)
            if part.done is not None:
                return
            have = {(m.pair, m.leg) for m in db.scalars(select(Match).where(
                Match.kind == kind, Match.a == a.id, Match.b == b.id,
                Match.pair > part.first, Match.pair <= part.first + part.count))}
            for line, ok in lines:
                if not ok:
                    continue  # not played: the part is played again next time
                m = json.loads(line)
                number = m["match"]
                pair, leg = (number + 1) // 2, 1 if number % 2 else 2
                if (pair, leg) in have:
                    continue
                f = m.get("forfeit")
                rec = record_of(settings["records"], a.module_sha256, a.side, b.module_sha256, b.side, number)
                db.add(Match(round_id=part.round_id, kind=kind, a=a.id, b=b.id, pair=pair, leg=leg,
                             team1=a.id if leg == 1 else b.id, team2=b.id if leg == 1 else a.id,
                             score_left=m.get("score_left"), score_right=m.get("score_right"),
                             forfeit_team=f["team"] if f else None, forfeit_reason=f["reason"] if f else None,
                             half_points_a=_pair_points(line, leg),
                             record=rec if os.path.exists(rec) else None, line=line))
            if all(ok for _, ok in lines):
                part.done = time.time()
            db.commit()

    def _refit(self, db, round_id):
        entries = current_entries(db)
        ids = [v.id for v in entries.values()]
        for vid, r in standings_fit(db, ids)[0].items():
            db.add(Rating(round_id=round_id, version_id=vid, elo=r["elo"], low=r["low"], high=r["high"]))

    # --- the loop -----------------------------------------------------
    def step(self):
        """One pass: builds (unless the builder runs on its own), unfinished
        rounds, a team's test, then a new ranked round when one is due.
        Returns whether anything was played."""
        if not self.server.builder.running():
            self.build_pending()
        with self.server.session() as db:
            open_rounds = [r.id for r in db.scalars(select(Round).where(Round.state == "playing")
                                                     .order_by(Round.id))]
        for rid in open_rounds:
            self.play_round(rid)
            if self.stopping.is_set():
                return True
        if open_rounds:
            return True
        if sprts.play_next(self):  # a team's test, asked for: before the next ranked round
            return True
        with self.server.session() as db:
            last = db.scalar(select(func.max(Round.started)).where(Round.kind == "ranked")) or 0
            interval = float(get_setting(db, "round_interval", self.cfg.round_interval))
        if time.time() - last >= interval:
            rid = self.plan_ranked()
            if rid is not None:
                self.play_round(rid)
                return True
        return False

    def run(self):
        while not self.stopping.is_set():
            try:
                self.step()
                self.last_error = None
            except Exception:
                self.last_error = traceback.format_exc(limit=3)
                self.server.log("the scheduler: %s" % self.last_error)
                self._drop_pool()
            self.wake.wait(self.cfg.poll_seconds)
            self.wake.clear()
        self._drop_pool()

    def start(self):
        self.thread = threading.Thread(target=self.run, name="tarvo-scheduler", daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.wake.set()
        if self.thread is not None:
            self.thread.join(30)


def pair_scores(db, ids, kind="ranked"):
    """(a, b, score of a 0..1) of every whole pair between the versions."""
    rows = db.execute(select(Match.a, Match.b, func.sum(Match.half_points_a)).where(
        Match.kind == kind, Match.a.in_(ids), Match.b.in_(ids)).group_by(Match.a, Match.b, Match.pair)
        .having(func.count() == 2)).all()
    return [(a, b, hp / 4.0) for a, b, hp in rows]


def standings_fit(db, ids):
    """({version id: elo, low, high, prior_pull} for the rated, head to head
    {(a, b): points, pairs})."""
    scores = pair_scores(db, ids)
    ratings = Ratings(list(ids), scores)
    fitted = {i: ratings.of(i) for i in ids if ratings.of(i)}
    h2h = {}
    for a, b, s in scores:
        for x, y, v in ((a, b, s), (b, a, 1 - s)):
            d = h2h.setdefault((x, y), {"pairs": 0, "points": 0.0})
            d["pairs"] += 1
            d["points"] += 2 * v
    return fitted, h2h
