"""The public pages: standings, a team, a match and its record."""

import os

from fastapi import APIRouter, Depends, HTTPException, Request
from fastapi.responses import FileResponse, HTMLResponse, PlainTextResponse
from sqlalchemy import or_, select

from tarvo.league.common import TICKS_PER_SECOND

from .. import sprts
from ..site import (account_of, db_session, match_json, may_see, own_version, page, rating_plot, server_of,
                    standings, team_entry, version_names)
from ..store import Match, Rating, Team, Version

router = APIRouter(include_in_schema=False)


@router.get("/", response_class=HTMLResponse)
def index(request: Request, db=Depends(db_session)):
    body = standings(server_of(request), db).page_body(request.app.state.templates)
    return page(request, "index.html", db, body=body)


@router.get("/teams/{team_id}", response_class=HTMLResponse)
def team_page(team_id: int, request: Request, db=Depends(db_session)):
    team = db.get(Team, team_id)
    if team is None:
        raise HTTPException(404, "no such team")
    acc = account_of(request, db)
    versions = db.scalars(select(Version).where(Version.team_id == team_id).order_by(Version.id.desc())).all()
    vids = [v.id for v in versions]
    history = db.execute(select(Rating.round_id, Rating.elo).where(Rating.version_id.in_(vids))
                         .order_by(Rating.round_id)).all() if vids else []
    matches = db.scalars(select(Match).where(or_(Match.a.in_(vids), Match.b.in_(vids)))
                         .order_by(Match.id.desc()).limit(30)).all() if vids else []
    names = version_names(db, matches)
    others = [t for t in db.scalars(select(Team).order_by(Team.name)) if t.id != team_id]
    own = may_see(acc, team_id)
    token = request.session.pop("new_token", None) if own else None
    return page(request, "team.html", db, team=team, versions=versions, own=own,
                sprt_tests=sprts.team_tests(db, team_id) if own else [],
                plot=rating_plot([e for _, e in history if e is not None]), others=others,
                matches=[match_json(m, names) for m in matches], token=token, entry=team_entry(db, team_id))


@router.get("/versions/{version_id}/log", response_class=PlainTextResponse)
def version_log_page(version_id: int, request: Request, db=Depends(db_session)):
    v = own_version(request, db, version_id)
    return PlainTextResponse(v.log or "(no log yet: the version is %s)" % v.state)


@router.get("/matches/{match_id}", response_class=HTMLResponse)
def match_page(match_id: int, request: Request, db=Depends(db_session)):
    m = db.get(Match, match_id)
    if m is None:
        raise HTTPException(404, "no such match")
    cfg = server_of(request).cfg
    return page(request, "match.html", db, m=match_json(m, version_names(db, [m])),
                viewer=bool(cfg.viewer), seconds=cfg.ticks / TICKS_PER_SECOND)


@router.get("/records/{match_id}.tarvo")
def record_file(match_id: int, db=Depends(db_session)):
    m = db.get(Match, match_id)
    if m is None or not m.record or not os.path.isfile(m.record):
        raise HTTPException(404, "no record of this match")
    return FileResponse(m.record, media_type="application/octet-stream", filename="match-%d.tarvo" % match_id)
