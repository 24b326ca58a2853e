"""Passwords, tokens, CSRF and the sign-in rate limit."""

import hashlib
import hmac
import secrets
import time

from argon2 import PasswordHasher
from argon2.exceptions import InvalidHash, VerificationError
from sqlalchemy import delete, func, select

from .store import SignInFailure

# argon2id with the library's defaults (memory-hard: 64 MiB, 3 passes).
_hasher = PasswordHasher()
# A hash to check against when the account does not exist, so that a
# sign-in takes as long for a name that is unknown.
_DUMMY = _hasher.hash(secrets.token_urlsafe(16))

PASSWORD_MIN, PASSWORD_MAX = 10, 128


def hash_password(password):
    return _hasher.hash(password)


def check_password(stored, password):
    try:
        return _hasher.verify(stored or _DUMMY, password) and stored is not None
    except (VerificationError, InvalidHash):
        return False


def new_token():
    """A random token and the SHA-256 the store keeps in its place."""
    token = secrets.token_urlsafe(32)
    return token, token_hash(token)


def token_hash(token):
    return hashlib.sha256(token.encode("utf-8", "replace")).hexdigest()


def same(a, b):
    return bool(a) and bool(b) and hmac.compare_digest(str(a).encode(), str(b).encode())


class SignInLimit:
    """At most `attempts` failed sign-ins a `window` seconds, for each
    client address and for each account name. The failures are rows of
    the store, so that the limit holds across the server's web processes."""

    def __init__(self, session, attempts=5, window=60.0, clock=time.time):
        self.session, self.attempts, self.window, self.clock = session, attempts, window, clock

    def blocked(self, *keys):
        since = self.clock() - self.window
        with self.session() as db:
            return any(db.scalar(select(func.count()).select_from(SignInFailure).where(
                SignInFailure.key == k, SignInFailure.at > since)) >= self.attempts for k in keys)

    def failed(self, *keys):
        now = self.clock()
        with self.session() as db:
            db.execute(delete(SignInFailure).where(SignInFailure.at <= now - self.window))
            db.add_all(SignInFailure(key=k[:160], at=now) for k in keys)
            db.commit()
