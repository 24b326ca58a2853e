"""Matches on a Dask cluster instead of the local pool: each part a task,
the modules sent by content, the records sent back with the lines (a
worker on another machine cannot write into this server's folder).

The results come back pickled, and a pickle runs code where it is read:
a scheduler this server talks to must be its own. Off this machine only
TLS with a client certificate is taken (tls://, with --dask-tls-ca,
--dask-tls-cert and --dask-tls-key); a plain tcp:// scheduler must be on
the loopback."""

import ipaddress
import os
import urllib.parse

from tarvo.league.play import play_part_sending_records, record_of
from tarvo.tournament import resubmitting


class ClusterError(ValueError):
    """A scheduler address or TLS setting this server does not take."""


def _loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def check_address(address, tls=None):
    """The scheduler's address, refused (ClusterError, saying why) where its
    peer would go unchecked: tcp:// off the loopback, or tls:// without
    the CA, certificate and key files."""
    u = urllib.parse.urlsplit(address if "://" in address else "tcp://" + address)
    if u.scheme not in ("tcp", "tls") or not u.hostname or u.port is None:
        raise ClusterError("a Dask scheduler's address is tcp://HOST:PORT or tls://HOST:PORT, not %r" % address)
    if u.scheme == "tcp" and not _loopback(u.hostname):
        raise ClusterError("a scheduler off this machine needs tls:// with --dask-tls-ca, --dask-tls-cert and "
                           "--dask-tls-key (over plain tcp:// anyone on the network could hand this server "
                           "results that run code in it)")
    if u.scheme == "tls":
        missing = [k for k in ("ca", "cert", "key") if not (tls or {}).get(k)]
        if missing:
            raise ClusterError("tls:// needs --dask-tls-%s" % ", --dask-tls-".join(missing))
        for k in ("ca", "cert", "key"):
            if not os.path.isfile(tls[k]):
                raise ClusterError("no file %s (--dask-tls-%s)" % (tls[k], k))
    return "%s://%s" % (u.scheme, u.netloc)


def security_of(tls):
    if not tls:
        return None
    from distributed.security import Security
    return Security(tls_ca_file=tls["ca"], tls_client_cert=tls["cert"], tls_client_key=tls["key"],
                    require_encryption=True)


class DaskPool:
    """Parts played on the cluster of a Dask scheduler."""

    def __init__(self, address, records, tls=None, timeout=30):
        from distributed import Client
        self.records = records
        self.client = Client(address, timeout=timeout, security=security_of(tls), set_as_default=False)
        self.shipped = {}
        workers = self.client.scheduler_info().get("workers", {}).values()
        self.jobs = max(1, sum(w.get("nthreads", 1) for w in workers))

    def ship(self, entry):
        # Each module once to every worker (by content; each plays its own
        # sealed copy), not once a part.
        if entry.key not in self.shipped:
            [self.shipped[entry.key]] = self.client.scatter([entry], broadcast=True)
        return self.shipped[entry.key]

    def play(self, tasks):
        """(task, lines) of each (part, a, b, args) as its part comes back;
        a part Dask cancels as its worker dies is asked for again."""
        def submit(task):
            ea, side_a, eb, side_b, settings, first, count = task[3]
            return self.client.submit(play_part_sending_records, self.ship(ea), side_a, self.ship(eb), side_b,
                                      settings, first, count, key="tarvo-server-%s" % os.urandom(8).hex(),
                                      retries=2)

        def name(task):
            return "the part of pairs %d..%d" % (task[0].first + 1, task[0].first + task[0].count)

        for task, (lines, records) in resubmitting(submit, tasks, name):
            _, a, b, args = task
            first, count = args[5], args[6]
            for number, data in records.items():
                if not 2 * first < number <= 2 * (first + count):
                    continue  # only the part's own matches
                path = record_of(self.records, a.module_sha256, a.side, b.module_sha256, b.side, number)
                os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
                tmp = path + ".%d.tmp" % os.getpid()
                with open(tmp, "wb") as f:
                    f.write(data)
                os.replace(tmp, path)
            yield task, lines

    def close(self):
        try:
            self.client.close(timeout=10)
        except Exception:  # a scheduler already gone: nothing to let go of
            pass
