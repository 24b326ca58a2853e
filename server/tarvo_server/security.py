"""Passwords, tokens, CSRF and the sign-in rate limit."""

import hashlib
import hmac
import secrets
import threading
import time

from argon2 import PasswordHasher
from argon2.exceptions import InvalidHash, VerificationError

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
    client address and for each account name."""

    def __init__(self, attempts=5, window=60.0, clock=time.monotonic):
        self.attempts, self.window, self.clock = attempts, window, clock
        self.failures = {}
        self.lock = threading.Lock()

    def _recent(self, key):
        now = self.clock()
        kept = [t for t in self.failures.get(key, []) if now - t < self.window]
        self.failures[key] = kept
        return kept

    def blocked(self, *keys):
        with self.lock:
            return any(len(self._recent(k)) >= self.attempts for k in keys)

    def failed(self, *keys):
        with self.lock:
            for k in keys:
                self._recent(k).append(self.clock())
            if len(self.failures) > 100000:  # forget the oldest rather than grow without end
                self.failures.clear()
