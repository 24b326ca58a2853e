"""A team's own actions: a new version, a new API token, a scrimmage, a
sequential test."""

import hashlib
import os
import time

from fastapi import APIRouter, Depends, File, Form, HTTPException, Request, UploadFile
from fastapi.responses import RedirectResponse
from sqlalchemy import func, select

from .. import builds, security, sprts
from ..site import account_of, check_csrf, db_session, need_team, read_upload, server_of
from ..store import Blob, Round, Team, Version, get_setting

router = APIRouter(include_in_schema=False)


def check_upload(db, cfg, filename, data, side):
    """The upload's kind and cleaned file name; refused with a clear
    message when it breaks a limit."""
    if get_setting(db, "frozen", "0") == "1":
        raise HTTPException(403, "submissions are frozen by the organiser")
    limit = float(get_setting(db, "upload_mib", cfg.upload_mib))
    if len(data) > limit * 1024 * 1024:
        raise HTTPException(413, "the upload is %.2f MiB; this league takes %.2f MiB at most" % (
            len(data) / 1048576, limit))
    if not data:
        raise HTTPException(400, "the upload is empty")
    if side not in (1, 2):
        raise HTTPException(400, "side must be 1 or 2 (the side the strategy was written for)")
    filename = os.path.basename((filename or "upload").replace("\\", "/"))[:200] or "upload"
    try:
        return builds.kind_of(filename, data), filename
    except builds.BuildRefused as e:
        raise HTTPException(400, str(e))


def upload(server, db, acc, filename, data, side):
    """A new version of the team's strategy (or the one it already has
    for these bytes)."""
    cfg = server.cfg
    kind, filename = check_upload(db, cfg, filename, data, side)
    sha = hashlib.sha256(data).hexdigest()
    known = db.scalar(select(Version).where(Version.team_id == acc.team_id, Version.sha256 == sha,
                                            Version.side == side))
    if known:
        return known
    quota = int(get_setting(db, "uploads_per_day", cfg.uploads_per_day))
    today = db.scalar(select(func.count()).select_from(Version).where(
        Version.team_id == acc.team_id, Version.created > time.time() - 86400))
    if today >= quota:
        raise HTTPException(429, "this team has uploaded %d versions in the last 24 hours, the league's "
                                 "quota; try again later" % today)
    if db.get(Blob, sha) is None:
        db.add(Blob(sha256=sha, data=data))
    v = Version(team_id=acc.team_id, sha256=sha, kind=kind, filename=filename, size=len(data),
                state="queued", log="", side=side)
    db.add(v)
    db.commit()
    server.wake()
    return v


def scrimmage(server, db, acc, opponent):
    cfg = server.cfg
    quota = int(get_setting(db, "scrimmages_per_day", cfg.scrimmages_per_day))
    asked = db.scalar(select(func.count()).select_from(Round).where(
        Round.kind == "scrimmage", Round.requested_by == acc.team_id, Round.started > time.time() - 86400))
    if asked >= quota:
        raise HTTPException(429, "this team has asked for %d scrimmages in the last 24 hours, the quota" % asked)
    if opponent == acc.team_id:
        raise HTTPException(400, "a scrimmage is against another team")
    if db.get(Team, opponent) is None:
        raise HTTPException(404, "no such team")
    try:
        rid = server.worker.plan_scrimmage(acc.team_id, opponent,
                                           int(get_setting(db, "scrimmage_pairs", cfg.scrimmage_pairs)))
    except ValueError as e:
        raise HTTPException(409, str(e))
    server.wake()
    return rid


@router.post("/team/upload")
def team_upload(request: Request, file: UploadFile = File(...), side: int = Form(1), csrf: str = Form(""),
                db=Depends(db_session)):
    check_csrf(request, csrf)
    acc = need_team(account_of(request, db))
    upload(server_of(request), db, acc, file.filename, read_upload(request, file, db), side)
    return RedirectResponse("/teams/%d" % acc.team_id, 303)


@router.post("/team/token")
def team_token(request: Request, csrf: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    acc = need_team(account_of(request, db))
    token, digest = security.new_token()
    acc.token_hash = digest
    db.commit()
    request.session["new_token"] = token  # shown once, on the team's own page
    return RedirectResponse("/teams/%d" % acc.team_id, 303)


@router.post("/team/scrimmage")
def team_scrimmage(request: Request, opponent: int = Form(...), csrf: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    acc = need_team(account_of(request, db))
    scrimmage(server_of(request), db, acc, opponent)
    return RedirectResponse("/teams/%d" % acc.team_id, 303)


@router.post("/team/sprt")
def team_sprt(request: Request, new: str = Form(""), old: str = Form(""), csrf: str = Form(""),
              db=Depends(db_session)):
    check_csrf(request, csrf)
    acc = need_team(account_of(request, db))
    try:
        ids = [int(x) if x.strip() else None for x in (new, old)]
    except ValueError:
        raise HTTPException(400, "a version is given by its number")
    sprts.ask(server_of(request), db, acc, *ids)
    return RedirectResponse("/teams/%d" % acc.team_id, 303)
