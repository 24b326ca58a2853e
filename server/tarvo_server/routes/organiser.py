"""The organiser's page: settings, invitations, the schedule, the teams'
sequential tests."""

from fastapi import APIRouter, Depends, Form, HTTPException, Request
from fastapi.responses import HTMLResponse, RedirectResponse
from sqlalchemy import select

from tarvo import _core
from tarvo.league.common import TICKS_PER_SECOND

from .. import security, sprts
from ..site import account_of, check_csrf, db_session, league_name, need_organiser, page, server_of, setting
from ..store import Account, Invite, Round, Team, get_setting, set_setting

router = APIRouter(include_in_schema=False)


def organiser_settings(db, cfg):
    return {"league_name": league_name(db),
            "pairs_per_round": setting(db, "pairs_per_round", cfg.pairs_per_round),
            "round_interval": setting(db, "round_interval", float(cfg.round_interval)),
            "upload_mib": setting(db, "upload_mib", float(cfg.upload_mib)),
            "uploads_per_day": setting(db, "uploads_per_day", cfg.uploads_per_day),
            "scrimmages_per_day": setting(db, "scrimmages_per_day", cfg.scrimmages_per_day),
            "scrimmage_pairs": setting(db, "scrimmage_pairs", cfg.scrimmage_pairs),
            "frozen": get_setting(db, "frozen", "0") == "1", "paused": get_setting(db, "paused", "0") == "1",
            "signup_closed": get_setting(db, "signup_closed", "0") == "1",
            "seconds": cfg.ticks / TICKS_PER_SECOND, "seed": cfg.seed, "jobs": cfg.jobs}


@router.get("/organiser", response_class=HTMLResponse)
def organiser_page(request: Request, db=Depends(db_session)):
    need_organiser(account_of(request, db))
    server = server_of(request)
    rounds = db.scalars(select(Round).order_by(Round.id.desc()).limit(30)).all()
    invite = request.session.pop("new_invite", None)
    return page(request, "organiser.html", db, rounds=rounds, accounts=db.scalars(select(Account)).all(),
                settings=organiser_settings(db, server.cfg), code=get_setting(db, "league_code"), invite=invite,
                teams={t.id: t.name for t in db.scalars(select(Team))}, error=server.worker.last_error,
                sprt_settings=sprts.settings_of(db, server.cfg), sprt_recent=sprts.recent_tests(db))


@router.post("/organiser/settings")
def organiser_save(request: Request, csrf: str = Form(""), league_name: str = Form("", max_length=80),
                   pairs_per_round: int = Form(..., ge=1, le=1000), round_interval: float = Form(..., ge=0),
                   upload_mib: float = Form(..., gt=0, le=64), uploads_per_day: int = Form(..., ge=0, le=10000),
                   scrimmages_per_day: int = Form(..., ge=0, le=10000),
                   scrimmage_pairs: int = Form(..., ge=1, le=1000), frozen: str = Form(""),
                   paused: str = Form(""), signup_closed: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    need_organiser(account_of(request, db))
    for k, v in (("pairs_per_round", pairs_per_round), ("round_interval", round_interval),
                 ("upload_mib", upload_mib), ("uploads_per_day", uploads_per_day),
                 ("scrimmages_per_day", scrimmages_per_day), ("scrimmage_pairs", scrimmage_pairs),
                 ("frozen", "1" if frozen else "0"), ("paused", "1" if paused else "0"),
                 ("signup_closed", "1" if signup_closed else "0")):
        set_setting(db, k, v)
    if league_name.strip():
        set_setting(db, "league_name", league_name.strip())
    db.commit()
    return RedirectResponse("/organiser", 303)


@router.post("/organiser/invite")
def organiser_invite(request: Request, csrf: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    need_organiser(account_of(request, db))
    token, digest = security.new_token()
    db.add(Invite(token_hash=digest))
    db.commit()
    request.session["new_invite"] = "/signup?invite=%s" % token
    return RedirectResponse("/organiser", 303)


@router.post("/organiser/round")
def organiser_round(request: Request, csrf: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    need_organiser(account_of(request, db))
    server = server_of(request)
    if server.worker.plan_ranked() is None:
        raise HTTPException(409, "a ranked round needs two teams with an entry that builds (and rounds "
                                 "not paused)")
    server.wake()
    return RedirectResponse("/organiser", 303)


@router.post("/organiser/sprt")
def organiser_sprt(request: Request, csrf: str = Form(""), sprts_per_day: int = Form(..., ge=0, le=10000),
                   sprt_max_pairs: int = Form(..., ge=1, le=_core.SPRT_DEFAULTS["max_pairs"]),
                   sprt_elo0: float = Form(..., ge=-1000, le=1000), sprt_elo1: float = Form(..., ge=-1000, le=1000),
                   db=Depends(db_session)):
    check_csrf(request, csrf)
    need_organiser(account_of(request, db))
    if not sprt_elo0 < sprt_elo1:
        raise HTTPException(400, "the test's Elo bounds need elo0 below elo1")
    for k, v in (("sprts_per_day", sprts_per_day), ("sprt_max_pairs", sprt_max_pairs),
                 ("sprt_elo0", sprt_elo0), ("sprt_elo1", sprt_elo1)):
        set_setting(db, k, v)
    db.commit()
    return RedirectResponse("/organiser", 303)
