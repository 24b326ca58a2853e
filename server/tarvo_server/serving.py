"""The server as processes: one scheduler (it holds the data folder, builds
the uploads on its build queue's threads, plays the rounds and the teams'
sequential tests on its pool of match workers or a Dask cluster, and
makes the set-up link) and a
few web processes that accept on one listening socket and serve the pages
and the API from the shared store. Python runs one thread at a time a
process, so pages stay quick only when the scheduler's work and the pages
are not in the same process."""

import ctypes
import multiprocessing
import multiprocessing.connection
import os
import signal
import socket
import threading
import time

_PR_SET_PDEATHSIG = 1
# A web process that ends sooner than this after its start could not start.
START_SECONDS = 10.0


def listening_socket(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    # IPPROTO_TCP named, so that the event loop sets TCP_NODELAY on each
    # connection: without it a response written in two parts waits for the
    # client's delayed acknowledgement (40 ms a request).
    sock = socket.socket(family, socket.SOCK_STREAM, socket.IPPROTO_TCP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    # Listening from here on: a client that comes before the web processes
    # are up waits in the backlog instead of being refused.
    sock.listen(2048)
    return sock


def _web_process(options, sock, parent):
    """A web process: it ends with the scheduler, however that ends (the
    store's transactions make a kill safe), and wakes it with SIGUSR1."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)
    import uvicorn
    from .app import Config, create_app
    app = create_app(Config(**options, threads=False), role="web", scheduler_pid=parent)
    # No access log: addresses can carry one-time links.
    uvicorn.Server(uvicorn.Config(app, log_level="warning", access_log=False)).run(sockets=[sock])


def serve(options, sock, processes, announce):
    """Runs the league until SIGTERM or SIGINT: the scheduler in this
    process, `processes` web processes on `sock`."""
    from .app import Config, Server
    try:
        server = Server(Config(**options), role="scheduler")
    except RuntimeError as e:  # another server on this data folder
        raise SystemExit("tarvo-server: %s" % e) from None
    announce(server)
    stopping = threading.Event()
    def wake(*_):
        server.worker.wake.set()
        server.builder.wake.set()

    signal.signal(signal.SIGUSR1, wake)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.set())
    spawn = multiprocessing.get_context("spawn")

    def start():
        p = spawn.Process(target=_web_process, args=(options, sock, os.getpid()), name="tarvo-web", daemon=True)
        p.start()
        p.started = time.monotonic()
        return p

    web = [start() for _ in range(processes)]
    server.worker.start()
    server.builder.start()
    status = 0
    try:
        while not stopping.is_set():
            multiprocessing.connection.wait([p.sentinel for p in web], timeout=1.0)
            for k, p in enumerate(web):
                if p.exitcode is None or stopping.is_set():
                    continue
                if time.monotonic() - p.started < START_SECONDS:
                    # Not a passing fault: starting another would end alike.
                    server.log("a web process could not start (exit status %s; its output is above): the server "
                               "stops" % p.exitcode)
                    stopping.set()
                    status = 1
                    break
                server.log("a web process ended (exit status %s): starting another" % p.exitcode)
                web[k] = start()
    finally:
        for p in web:
            p.terminate()
        for p in web:
            p.join(10)
            if p.exitcode is None:
                p.kill()
        server.close()
    return status
