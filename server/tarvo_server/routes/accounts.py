"""Signing up, in and out, and the organiser's first start."""

import secrets
import time

from fastapi import APIRouter, Depends, Form, HTTPException, Request
from fastapi.responses import HTMLResponse, RedirectResponse
from sqlalchemy import func, select

from .. import security
from ..site import NAME, check_csrf, db_session, page, server_of
from ..store import Account, Invite, Team, get_setting, set_setting

router = APIRouter(include_in_schema=False)


def new_team(db, name, password, code, invite):
    name = (name or "").strip()
    if not NAME.fullmatch(name):
        raise HTTPException(400, "a team name is 1 to 40 letters, digits, spaces and _.- (starting with a "
                                 "letter or digit)")
    check_password_length(password)
    inv = None
    if invite:
        inv = db.scalar(select(Invite).where(Invite.token_hash == security.token_hash(invite),
                                             Invite.used.is_(None)))
        if inv is None:
            raise HTTPException(403, "that invitation is not valid (or was used)")
    elif not security.same(code, get_setting(db, "league_code")):
        raise HTTPException(403, "that league code is not this league's")
    if get_setting(db, "signup_closed", "0") == "1" and inv is None:
        raise HTTPException(403, "sign-up with the league code is closed; ask the organiser for an invitation")
    if db.scalar(select(Team).where(func.lower(Team.name) == name.lower())) or \
            db.scalar(select(Account).where(func.lower(Account.name) == name.lower())):
        raise HTTPException(409, "a team or account named %s exists" % name)
    team = Team(name=name)
    db.add(team)
    db.flush()
    db.add(Account(name=name, role="team", team_id=team.id, password_hash=security.hash_password(password)))
    if inv is not None:
        inv.used = time.time()
    db.commit()
    return team


def check_password_length(password):
    if not security.PASSWORD_MIN <= len(password or "") <= security.PASSWORD_MAX:
        raise HTTPException(400, "a password is %d to %d characters" % (security.PASSWORD_MIN,
                                                                      security.PASSWORD_MAX))


def sign_in(request, db, name, password):
    limit = server_of(request).limit
    client = request.client.host if request.client else "?"
    keys = ("ip:" + client, "name:" + (name or "").lower())
    if limit.blocked(*keys):
        raise HTTPException(429, "too many failed sign-ins; wait a minute and try again")
    acc = db.scalar(select(Account).where(func.lower(Account.name) == (name or "").lower()))
    if not security.check_password(acc.password_hash if acc else None, password or ""):
        limit.failed(*keys)
        raise HTTPException(401, "wrong name or password")
    request.session.clear()  # a new session on sign-in
    request.session["uid"] = acc.id
    request.session["csrf"] = secrets.token_urlsafe(24)
    return acc


@router.get("/login", response_class=HTMLResponse)
def login_page(request: Request, db=Depends(db_session)):
    return page(request, "login.html", db)


@router.post("/login")
def login(request: Request, name: str = Form(..., max_length=64), password: str = Form(..., max_length=256),
          csrf: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    acc = sign_in(request, db, name, password)
    return RedirectResponse("/organiser" if acc.role == "organiser" else "/teams/%d" % acc.team_id, 303)


@router.post("/logout")
def logout(request: Request, csrf: str = Form("")):
    check_csrf(request, csrf)
    request.session.clear()
    return RedirectResponse("/", 303)


@router.get("/signup", response_class=HTMLResponse)
def signup_page(request: Request, invite: str = "", db=Depends(db_session)):
    return page(request, "signup.html", db, invite=invite[:100])


@router.post("/signup")
def signup(request: Request, name: str = Form(..., max_length=64), password: str = Form(..., max_length=256),
           code: str = Form("", max_length=100), invite: str = Form("", max_length=100), csrf: str = Form(""),
           db=Depends(db_session)):
    check_csrf(request, csrf)
    team = new_team(db, name, password, code, invite)
    sign_in(request, db, name, password)
    return RedirectResponse("/teams/%d" % team.id, 303)


@router.get("/setup", response_class=HTMLResponse)
def setup_page(request: Request, token: str = "", db=Depends(db_session)):
    if not security.same(security.token_hash(token), get_setting(db, "setup_token")):
        raise HTTPException(404, "this set-up link is not valid (the organiser's account exists, or the link "
                                 "is another start's)")
    return page(request, "setup.html", db, token=token)


@router.post("/setup")
def setup(request: Request, token: str = Form(..., max_length=100), name: str = Form(..., max_length=64),
          password: str = Form(..., max_length=256), csrf: str = Form(""), db=Depends(db_session)):
    check_csrf(request, csrf)
    if not security.same(security.token_hash(token), get_setting(db, "setup_token")):
        raise HTTPException(404, "this set-up link is not valid")
    name = name.strip()
    if not NAME.fullmatch(name):
        raise HTTPException(400, "a name is 1 to 40 letters, digits, spaces and _.-")
    check_password_length(password)
    db.add(Account(name=name, role="organiser", password_hash=security.hash_password(password)))
    set_setting(db, "setup_token", "")  # the link works once
    db.commit()
    sign_in(request, db, name, password)
    return RedirectResponse("/organiser", 303)
