#!/usr/bin/python3
"""Serves the built viewer on this machine only and prints its address.

    serve.py [VIEWER_DIR] [--port N] [--records DIR] [--idle-timeout SECONDS]

VIEWER_DIR is the build's web/ folder; without it, the folder this script
stands in, as an installed TARVO has it (/usr/share/tarvo/web). With --records, the records in DIR
are served under /records/, so ?replay=records/NAME.tarvo opens one (and
records/FOLDER/NAME.tarvo one in a folder of DIR, as a league keeps them).
Port 0 (the default is 8765) takes any free port; a busy port is an error.

It listens on 127.0.0.1 and answers only requests addressed to 127.0.0.1 or
localhost (a page elsewhere that re-points its own name at this machine
still cannot read the records), serves only the files themselves (no folder
listings, no link inside the records folder followed out of it), and drops
a connection idle for --idle-timeout seconds (default 20).
"""
import argparse
import email.utils
import functools
import http.server
import os
import re
import stat
import sys
import urllib.parse
from http import HTTPStatus

LOCAL_HOST = re.compile(r"(?:127\.0\.0\.1|localhost)(?::([0-9]{1,5}))?", re.I)


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript", ".tarvo": "application/octet-stream"}
    records_fd = None  # the records folder, opened once
    timeout = 20       # seconds a connection may stay idle

    def parse_request(self):
        if not super().parse_request():
            return False
        host = self.headers.get("Host", "")
        m = LOCAL_HOST.fullmatch(host.strip())
        if not m or (m.group(1) is not None and int(m.group(1)) != self.server.server_address[1]):
            self.send_error(HTTPStatus.FORBIDDEN, "this server answers only requests for 127.0.0.1 or localhost")
            return False
        return True

    def send_head(self):
        parts = urllib.parse.urlsplit(self.path).path.split("/")
        if self.records_fd is not None and len(parts) > 2 and parts[1] == "records":
            return self.send_record(parts)
        return super().send_head()

    def send_record(self, parts):
        # records/NAME or records/FOLDER/NAME (a league keeps a folder a
        # pairing), never outside the records folder: each name is opened
        # in the folder above it, and no link is followed.
        names = [urllib.parse.unquote(p) for p in parts[2:]]
        if not 1 <= len(names) <= 2 or any(not n or "/" in n or "\0" in n or n in (".", "..") for n in names):
            self.send_error(HTTPStatus.NOT_FOUND, "no such record")
            return None
        folder = None
        try:
            at = self.records_fd
            if len(names) == 2:
                folder = os.open(names[0], os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                                 dir_fd=self.records_fd)
                at = folder
            name = names[-1]
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=at)
        except OSError:
            self.send_error(HTTPStatus.NOT_FOUND, "no such record")
            return None
        finally:
            if folder is not None:
                os.close(folder)
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            os.close(fd)
            self.send_error(HTTPStatus.NOT_FOUND, "no such record")
            return None
        f = os.fdopen(fd, "rb")
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-type", self.guess_type(name))
        self.send_header("Content-Length", str(st.st_size))
        self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        self.end_headers()
        return f

    def list_directory(self, path):
        self.send_error(HTTPStatus.NOT_FOUND, "no folder listings here")
        return None

    def log_message(self, format, *args):
        if os.environ.get("TARVO_WEB_LOG"):
            super().log_message(format, *args)


def main():
    parser = argparse.ArgumentParser(description="Serve the TARVO viewer on localhost.")
    parser.add_argument("viewer_dir", nargs="?", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--records")
    parser.add_argument("--idle-timeout", type=float, default=20.0)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.viewer_dir, "index.html")):
        sys.exit(f"serve.py: {args.viewer_dir} holds no built viewer (index.html); build first")
    if args.idle_timeout <= 0:
        sys.exit("serve.py: --idle-timeout must be more than 0 seconds")
    if args.records:
        try:
            Handler.records_fd = os.open(args.records, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as e:
            sys.exit(f"serve.py: cannot open the records folder {args.records}: {e.strerror}")
    Handler.timeout = args.idle_timeout
    handler = functools.partial(Handler, directory=os.path.abspath(args.viewer_dir))
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        sys.exit(f"serve.py: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    server.daemon_threads = True
    print(f"TARVO viewer at http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
