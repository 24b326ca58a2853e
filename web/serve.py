#!/usr/bin/python3
"""Serves the built viewer on this machine only and prints its address.

    serve.py [VIEWER_DIR] [--port N] [--records DIR]

VIEWER_DIR is the build's web/ folder; without it, the folder this script
stands in, as an installed TARVO has it (/usr/share/tarvo/web). With --records, the records in DIR
are served under /records/, so ?replay=records/NAME.tarvo opens one.
Port 0 (the default is 8765) takes any free port; a busy port is an error.
"""
import argparse
import functools
import http.server
import os
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript", ".tarvo": "application/octet-stream"}
    records = None

    def translate_path(self, path):
        parts = urllib.parse.urlsplit(path).path.split("/")
        if self.records and len(parts) > 2 and parts[1] == "records":
            # One level only, and never outside the records folder.
            name = urllib.parse.unquote(parts[2])
            if len(parts) == 3 and name and "/" not in name and name not in (".", ".."):
                return os.path.join(self.records, name)
            return os.path.join(self.records, "\0missing")
        return super().translate_path(path)

    def log_message(self, format, *args):
        if os.environ.get("TARVO_WEB_LOG"):
            super().log_message(format, *args)


def main():
    parser = argparse.ArgumentParser(description="Serve the TARVO viewer on localhost.")
    parser.add_argument("viewer_dir", nargs="?", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--records")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.viewer_dir, "index.html")):
        sys.exit(f"serve.py: {args.viewer_dir} holds no built viewer (index.html); build first")
    Handler.records = os.path.abspath(args.records) if args.records else None
    handler = functools.partial(Handler, directory=os.path.abspath(args.viewer_dir))
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        sys.exit(f"serve.py: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    print(f"TARVO viewer at http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
