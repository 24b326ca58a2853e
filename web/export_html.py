#!/usr/bin/python3
"""Writes one self-contained HTML file: the viewer with a record inside.

    export_html.py OUT.html RECORD [--viewer DIR]

The file holds the page, its script, the WebAssembly core and the record
(the last two in base64), so it opens from disk with no network and plays
the record as the served viewer does. DIR is the built viewer (default:
build/web of this checkout).
"""
import argparse
import base64
import html
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = b"TARVOREC"


def fail(message):
    print(f"export_html.py: {message}", file=sys.stderr)
    sys.exit(1)


def read(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        fail(f"{path}: cannot read {what}: {e.strerror}")


def export(record_path, out_path, viewer_dir):
    record = read(record_path, "the record")
    if not record.startswith(MAGIC):
        fail(f"{record_path}: not a TARVO match record (it does not start with \"TARVOREC\")")
    page = read(os.path.join(viewer_dir, "index.html"), "the viewer (build it first)").decode("utf-8")
    script = read(os.path.join(viewer_dir, "viewer.js"), "the viewer (build it first)").decode("utf-8")
    wasm = read(os.path.join(viewer_dir, "tarvo.wasm"), "the viewer (build it first)")
    tag = '<script src="viewer.js"></script>'
    if tag not in page:
        fail(f"{viewer_dir}/index.html does not load viewer.js as the exporter expects")
    # Nothing in the script may end its element early.
    script = script.replace("</script", "<\\/script")
    embedded = (
        '<script type="application/octet-stream" id="tarvo-wasm">'
        + base64.b64encode(wasm).decode("ascii") + "</script>\n"
        + '<script type="application/octet-stream" id="tarvo-record" data-name="'
        + html.escape(os.path.basename(record_path), quote=True) + '">'
        + base64.b64encode(record).decode("ascii") + "</script>\n"
        + "<script>" + script + "</script>"
    )
    text = page.replace(tag, embedded)
    tmp = out_path + ".part"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, out_path)
    except OSError as e:
        fail(f"{out_path}: cannot write: {e.strerror}")


def main():
    parser = argparse.ArgumentParser(description="Write a TARVO record and its viewer as one HTML file.")
    parser.add_argument("out", metavar="OUT.html")
    parser.add_argument("record", metavar="RECORD")
    parser.add_argument("--viewer", default=os.path.join(os.path.dirname(HERE), "build", "web"))
    args = parser.parse_args()
    export(args.record, args.out, args.viewer)


if __name__ == "__main__":
    main()
