"""A team's sequential test (SPRT) of its new version against its old one:
asked for from the team page or the API (routes/), within the organiser's
quota; played by the scheduler process between rounds, on this machine,
with the league engine's test (the same run as tarvo-match --sprt); its
verdict, Elo interval and pairs shown to the team (and the organiser)."""

import concurrent.futures
import json
import math
import multiprocessing
import os
import time
from typing import Optional

from fastapi import HTTPException
from sqlalchemy import func, select

from tarvo import _core
from tarvo.league import Entry
from tarvo.pairs_text import elo_text, json_safe

from .store import SprtTest, Team, Version, get_setting

VERDICTS = {"H1": "the new version is stronger (H1 accepted)",
            "H0": "the new version is not stronger (H0 accepted)",
            "undecided": "no verdict within the pairs allowed",
            "continue": "no verdict within the pairs allowed"}


def settings_of(db, cfg):
    """The organiser's settings of the tests: quota, pairs, Elo bounds."""
    return {"sprts_per_day": int(get_setting(db, "sprts_per_day", cfg.sprts_per_day)),
            "sprt_max_pairs": int(get_setting(db, "sprt_max_pairs", cfg.sprt_max_pairs)),
            "sprt_elo0": float(get_setting(db, "sprt_elo0", cfg.sprt_elo0)),
            "sprt_elo1": float(get_setting(db, "sprt_elo1", cfg.sprt_elo1))}


def test_json(t):
    out = {"id": t.id, "team_id": t.team_id, "new_version": t.new_version, "old_version": t.old_version,
           "state": t.state, "elo0": t.elo0, "elo1": t.elo1, "max_pairs": t.max_pairs, "requested": t.requested,
           "finished": t.finished, "verdict": t.verdict, "pairs": t.pairs, "elo": t.elo, "low": t.low,
           "high": t.high, "error": t.error}
    if t.result:
        r = json.loads(t.result)
        out.update(llr=r.get("llr"), lower=r.get("lower"), upper=r.get("upper"), pentanomial=r.get("pentanomial"))
    return json_safe(out)


def ask(server, db, acc, new=None, old=None):
    """A new test for the asker's team, queued; refused with a clear
    message (and the HTTP status) where it cannot be."""
    cfg = server.cfg
    s = settings_of(db, cfg)
    built = db.scalars(select(Version).where(Version.team_id == acc.team_id, Version.state == "built")
                       .order_by(Version.id)).all()
    mine = {v.id: v for v in built}
    for given in (new, old):
        if given is not None and given not in mine:
            v = db.get(Version, given)
            if v is None or v.team_id != acc.team_id:
                raise HTTPException(404, "no such version of your team")
            raise HTTPException(409, "version %d does not build (it is %s)" % (given, v.state))
    if new is None:
        if not built:
            raise HTTPException(409, "a test needs two versions of your team that build: there is none yet")
        new = built[-1].id
    if old is None:
        older = [v.id for v in built if v.id < new]
        if not older:
            raise HTTPException(409, "a test needs an older version that builds to test v%d against" % new)
        old = older[-1]
    if new == old:
        raise HTTPException(400, "the new and the old version are the same version")
    asked = db.scalar(select(func.count()).select_from(SprtTest).where(
        SprtTest.team_id == acc.team_id, SprtTest.requested > time.time() - 86400))
    if asked >= s["sprts_per_day"]:
        raise HTTPException(429, "this team has asked for %d tests in the last 24 hours, the league's quota; try "
                                 "again later" % asked)
    t = SprtTest(team_id=acc.team_id, new_version=new, old_version=old, state="queued", elo0=s["sprt_elo0"],
                 elo1=s["sprt_elo1"], max_pairs=s["sprt_max_pairs"])
    db.add(t)
    db.commit()
    server.wake()
    return t


# --- playing -------------------------------------------------------------
def _play(new_path, new_side, old_path, old_side, kw):
    """In a process of its own: the league engine's test of the two modules."""
    from tarvo.league.sprt import sprt
    return sprt(Entry(new_path, new_side), Entry(old_path, old_side), **kw)


def play_next(worker):
    """Plays the oldest test asked for (or one a stopped server left
    playing); returns whether there was one."""
    server, cfg = worker.server, worker.cfg
    with server.session() as db:
        t = db.scalars(select(SprtTest).where(SprtTest.state.in_(("queued", "playing")))
                       .order_by(SprtTest.id)).first()
        if t is None:
            return False
        t.state = "playing"
        db.commit()
        new, old = db.get(Version, t.new_version), db.get(Version, t.old_version)
        tid, args = t.id, (worker.module_path(new.module_sha256), new.side, worker.module_path(old.module_sha256),
                           old.side)
        kw = {"elo0": t.elo0, "elo1": t.elo1, "max_pairs": t.max_pairs, "seconds": cfg.ticks / _core.TICKS_PER_SECOND,
              "seed": cfg.seed, "jobs": cfg.jobs, "isolated": True, "budget_ms": cfg.budget_ms,
              "hard_limit_ms": cfg.hard_limit_ms}
    from tarvo.league.pools import _worker_start
    # Forked from this thread, at the match workers' priority, ended with
    # the server.
    pool = concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("fork"),
                                                  initializer=_worker_start, initargs=(os.getpid(), 10))
    result: Optional[dict] = None
    error = None
    try:
        fut = pool.submit(_play, *args, kw)
        while True:
            try:
                result = fut.result(timeout=0.5)
                break
            except concurrent.futures.TimeoutError:
                if worker.stopping.is_set():
                    return True  # played again from the start when the server starts again
            except concurrent.futures.process.BrokenProcessPool:
                error = "the test's process died"
                break
            except Exception as e:  # a module that cannot play, a setting the test refuses
                error = str(e).replace(args[0], "v%d" % new.id).replace(args[2], "v%d" % old.id)
                break
    finally:
        for p in list((getattr(pool, "_processes", None) or {}).values()):
            try:
                p.kill()
            except (OSError, ValueError, AttributeError):
                pass
        pool.shutdown(wait=True, cancel_futures=True)
    with server.session() as db:
        t = db.get(SprtTest, tid)
        t.finished = time.time()
        if result is None:
            t.state, t.error = "failed", error
        else:
            e = result["elo"]
            t.state, t.verdict, t.pairs = "done", result["verdict"], result["pairs"]
            t.elo, t.low, t.high = (None if v is None or math.isnan(v) else v for v in (e["elo"], e["low"], e["high"]))
            t.result = json.dumps(json_safe({k: result[k] for k in ("llr", "lower", "upper", "pentanomial", "elo",
                                                                    "sides", "warnings", "failed_pairs")}))
        db.commit()
    return True


# --- what the pages show ------------------------------------------------------
def team_tests(db, team_id):
    """The team's last 20 tests, newest first, with their captions."""
    return [dict(test_json(t), verdict_text=VERDICTS.get(t.verdict, ""),
                 elo_text="%s (%s .. %s)" % (elo_text(t.elo), elo_text(t.low), elo_text(t.high)))
            for t in db.scalars(select(SprtTest).where(SprtTest.team_id == team_id)
                                .order_by(SprtTest.id.desc()).limit(20))]


def recent_tests(db):
    """Every team's last 20 tests, for the organiser."""
    names = dict(db.execute(select(Team.id, Team.name)).all())
    return [dict(test_json(t), team=names.get(t.team_id, "?"), verdict_text=VERDICTS.get(t.verdict, ""))
            for t in db.scalars(select(SprtTest).order_by(SprtTest.id.desc()).limit(20))]
