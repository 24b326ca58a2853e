"""The JSON API: everything the pages show, and a team's actions with
its token (`Authorization: Bearer TOKEN`)."""

from typing import Optional

from fastapi import APIRouter, Depends, File, Form, HTTPException, Request, UploadFile
from fastapi.responses import Response
from pydantic import BaseModel
from sqlalchemy import or_, select

from tarvo.league.common import TICKS_PER_SECOND

from .. import sprts
from ..scheduler import current_entries
from ..site import (account_of, check_csrf, db_session, league_name, match_json, may_see, need_team, own_version,
                    read_upload, server_of, setting, standings, version_json, version_names)
from ..store import Blob, Match, Round, SprtTest, Team, Version, get_setting
from .submissions import scrimmage, upload

router = APIRouter(prefix="/api")


class Scrimmage(BaseModel):
    opponent_team: int


class SprtAsk(BaseModel):
    new_version: Optional[int] = None
    old_version: Optional[int] = None


def check_session_csrf(request):
    # A token is not a cookie, so only a session's request needs the check.
    if "authorization" not in request.headers:
        check_csrf(request, request.headers.get("x-csrf-token"))


@router.get("/standings", tags=["league"], summary="The standings, head to head and the league's settings")
def api_standings(request: Request, db=Depends(db_session)):
    server = server_of(request)
    cfg = server.cfg
    st = standings(server, db)
    return {"league": league_name(db), "standings": st.rows, "head_to_head": st.h2h,
            "settings": {"seconds": cfg.ticks / TICKS_PER_SECOND, "seed": cfg.seed,
                         "pairs_per_round": setting(db, "pairs_per_round", cfg.pairs_per_round),
                         "frozen": get_setting(db, "frozen", "0") == "1"}}


@router.get("/teams", tags=["league"], summary="Every team and its current entry")
def api_teams(db=Depends(db_session)):
    entries = current_entries(db)
    return [{"id": t.id, "name": t.name, "entry": entries[t.id].id if t.id in entries else None}
            for t in db.scalars(select(Team).order_by(Team.id))]


@router.get("/teams/{team_id}", tags=["league"], summary="A team: its versions (logs only for its own)")
def api_team(team_id: int, request: Request, db=Depends(db_session)):
    t = db.get(Team, team_id)
    if t is None:
        raise HTTPException(404, "no such team")
    own = may_see(account_of(request, db), team_id)
    versions = db.scalars(select(Version).where(Version.team_id == team_id).order_by(Version.id)).all()
    return {"id": t.id, "name": t.name, "versions": [version_json(v, own) for v in versions]}


@router.get("/me", tags=["team"], summary="Who the token or session is")
def api_me(request: Request, db=Depends(db_session)):
    acc = account_of(request, db)
    if acc is None:
        raise HTTPException(401, "not signed in")
    return {"name": acc.name, "role": acc.role, "team_id": acc.team_id}


@router.get("/versions", tags=["team"], summary="Your team's versions, with build logs")
def api_versions(request: Request, db=Depends(db_session)):
    acc = need_team(account_of(request, db))
    return [version_json(v, True) for v in db.scalars(select(Version).where(
        Version.team_id == acc.team_id).order_by(Version.id))]


@router.post("/versions", tags=["team"], status_code=201,
             summary="Upload a version: C/C++ source, a .zip/.tar(.gz) of sources, or a built .so")
def api_upload(request: Request, file: UploadFile = File(...), side: int = Form(1), db=Depends(db_session)):
    acc = need_team(account_of(request, db))
    check_session_csrf(request)
    v = upload(server_of(request), db, acc, file.filename, read_upload(request, file, db), side)
    return version_json(v, True)


@router.get("/versions/{version_id}", tags=["team"], summary="One of your team's versions, with its log")
def api_version(version_id: int, request: Request, db=Depends(db_session)):
    return version_json(own_version(request, db, version_id), True)


@router.get("/versions/{version_id}/upload", tags=["team"], summary="The bytes you uploaded")
def api_version_upload(version_id: int, request: Request, db=Depends(db_session)):
    v = own_version(request, db, version_id)
    return Response(db.get(Blob, v.sha256).data, media_type="application/octet-stream",
                    headers={"Content-Disposition": "attachment; filename=\"upload-%d\"" % v.id})


@router.get("/matches", tags=["league"], summary="Recent matches (newest first)")
def api_matches(limit: int = 50, team: int = None, db=Depends(db_session)):
    q = select(Match).order_by(Match.id.desc()).limit(max(1, min(limit, 500)))
    if team is not None:
        vids = [v.id for v in db.scalars(select(Version).where(Version.team_id == team))]
        q = q.where(or_(Match.a.in_(vids), Match.b.in_(vids)))
    matches = db.scalars(q).all()
    names = version_names(db, matches)
    return [match_json(m, names) for m in matches]


@router.get("/matches/{match_id}", tags=["league"], summary="One match (its record under /records/ID.tarvo)")
def api_match(match_id: int, db=Depends(db_session)):
    m = db.get(Match, match_id)
    if m is None:
        raise HTTPException(404, "no such match")
    return match_json(m, version_names(db, [m]))


@router.post("/scrimmages", tags=["team"], status_code=202,
             summary="Ask for a scrimmage of your entry against another team's (not rated)")
def api_scrimmage(body: Scrimmage, request: Request, db=Depends(db_session)):
    acc = need_team(account_of(request, db))
    check_session_csrf(request)
    return {"round": scrimmage(server_of(request), db, acc, body.opponent_team)}


@router.post("/sprt", tags=["team"], status_code=202,
             summary="Ask for a sequential test of your new version against your old one (default: your "
                     "entry against the version that built before it)")
def api_sprt_ask(body: SprtAsk, request: Request, db=Depends(db_session)):
    acc = need_team(account_of(request, db))
    check_session_csrf(request)
    return sprts.test_json(sprts.ask(server_of(request), db, acc, body.new_version, body.old_version))


@router.get("/sprt", tags=["team"], summary="Your team's sequential tests, newest first (the organiser: all)")
def api_sprt_list(request: Request, db=Depends(db_session)):
    acc = account_of(request, db)
    if acc is None:
        raise HTTPException(401, "not signed in")
    q = select(SprtTest).order_by(SprtTest.id.desc()).limit(200)
    if acc.role != "organiser":
        q = q.where(SprtTest.team_id == acc.team_id)
    return [sprts.test_json(t) for t in db.scalars(q)]


@router.get("/sprt/{test_id}", tags=["team"], summary="One of your team's sequential tests")
def api_sprt_one(test_id: int, request: Request, db=Depends(db_session)):
    t = db.get(SprtTest, test_id)
    if t is None or not may_see(account_of(request, db), t.team_id):
        raise HTTPException(404, "no such test of your team")
    return sprts.test_json(t)


@router.get("/rounds", tags=["league"], summary="The schedule: rounds played and playing")
def api_rounds(db=Depends(db_session)):
    return [{"id": r.id, "kind": r.kind, "state": r.state, "started": r.started, "finished": r.finished}
            for r in db.scalars(select(Round).order_by(Round.id.desc()).limit(100))]
