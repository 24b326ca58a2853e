"""python3 -m tarvo_server: the league server on this machine."""

import argparse
import os
import sys


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m tarvo_server",
                                 description="A TARVO league as a web service: uploads, ranked rounds, standings "
                                             "and every match in the browser viewer.")
    ap.add_argument("--data", default="tarvo-league", help="the league's folder: store, modules, records "
                                                           "(default ./tarvo-league)")
    ap.add_argument("--database", help="an SQLAlchemy URL for the store (default: SQLite in the data folder; "
                                       "postgresql://... for PostgreSQL)")
    ap.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1, this machine only)")
    ap.add_argument("--port", type=int, default=8080, help="port (default 8080)")
    ap.add_argument("--jobs", type=int, help="worker processes playing matches (default: processors - 1)")
    ap.add_argument("--seconds", type=float, default=60.0, help="match time of each match (default 60)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the match clock (default 1)")
    ap.add_argument("--pairs", type=int, default=4, help="pairs a pairing each ranked round, until the organiser "
                                                       "changes it (default 4)")
    ap.add_argument("--round-interval", type=float, default=300.0,
                    help="seconds between ranked rounds (default 300)")
    ap.add_argument("--web-processes", type=int, default=min(4, os.cpu_count() or 1),
                    help="processes serving the pages and the API (default: 4, or the processors if fewer)")
    ap.add_argument("--dask", metavar="SCHEDULER",
                    help="play the matches on the Dask cluster of this scheduler (tcp://127.0.0.1:8786 on this "
                         "machine; off it tls://HOST:PORT with the three --dask-tls files) instead of local workers")
    ap.add_argument("--dask-tls-ca", metavar="FILE", help="the CA that signed the scheduler's certificate")
    ap.add_argument("--dask-tls-cert", metavar="FILE", help="this server's client certificate for the scheduler")
    ap.add_argument("--dask-tls-key", metavar="FILE", help="the key of that certificate")
    ap.add_argument("--build-jobs", type=int, default=2,
                    help="uploads compiled at once, apart from the matches (default 2)")
    ap.add_argument("--viewer", help="the built browser viewer (build/web)")
    ap.add_argument("--header", help="the strategy header uploads compile against")
    ap.add_argument("--https-only", action="store_true",
                    help="session cookies only over HTTPS (behind a TLS proxy; needed off loopback)")
    args = ap.parse_args(argv)
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    header = args.header or os.path.join(root, "strategy-interface", "tarvo_strategy.h")
    if not os.path.isfile(header):
        ap.error("no strategy header at %s: give --header" % header)
    if args.host not in ("127.0.0.1", "localhost", "::1") and not args.https_only:
        ap.error("off this machine sessions must go over HTTPS: put the server behind a TLS proxy and give "
                 "--https-only")
    if args.jobs is not None and args.jobs < 1:
        ap.error("--jobs must be 1 or more")
    if args.web_processes < 1:
        ap.error("--web-processes must be 1 or more")
    if args.seconds <= 0 or args.pairs < 1:
        ap.error("--seconds must be more than 0 and --pairs 1 or more")
    if args.build_jobs < 1:
        ap.error("--build-jobs must be 1 or more")
    tls = None
    if args.dask_tls_ca or args.dask_tls_cert or args.dask_tls_key:
        tls = {"ca": args.dask_tls_ca, "cert": args.dask_tls_cert, "key": args.dask_tls_key}
        if not args.dask:
            ap.error("--dask-tls-* go with --dask")
    if args.dask:
        from .cluster import ClusterError, check_address
        try:
            args.dask = check_address(args.dask, tls)
        except ClusterError as e:
            ap.error(str(e))
    from .serving import listening_socket, serve
    os.umask(0o077)  # the store holds password hashes, the folder the session key
    # The options every process makes its Config of: the web processes
    # never build or play, but read the same settings (the SPRT bounds,
    # the upload limit) as the scheduler.
    options = dict(data=args.data, database=args.database, viewer=args.viewer, header=header, jobs=args.jobs,
                   seconds=args.seconds, seed=args.seed, pairs_per_round=args.pairs,
                   round_interval=args.round_interval, https_only=args.https_only, dask=args.dask, dask_tls=tls,
                   build_jobs=args.build_jobs)
    try:
        sock = listening_socket(args.host, args.port)
    except OSError as e:
        ap.error("cannot listen on %s port %d: %s" % (args.host, args.port, e.strerror))
    base = "http://%s:%d" % ("[%s]" % args.host if ":" in args.host else args.host, args.port)

    def announce(server):
        print("tarvo-server: the league at %s/ (data in %s)" % (base, server.cfg.data), flush=True)
        if server.setup_link:
            # Printed on this console only, never logged elsewhere: whoever
            # opens it first becomes the organiser.
            print("tarvo-server: first start: make the organiser's account at %s%s (this link works once)" % (
                base, server.setup_link), flush=True)

    return serve(options, sock, args.web_processes, announce)


if __name__ == "__main__":
    sys.exit(main())
