#!/usr/bin/python3
"""Keeps the README and the pages under docs/ true to the build.

    check_docs.py SOURCE_DIR BUILD_DIR [--only links|blocks|options] [PAGE ...]

- Every link and image to a file of the checkout resolves, and a link to a
  heading of a page (page.md#heading) names a heading that page has.
- Every fenced block marked runnable, by an HTML comment line `<!-- run -->`
  right before it (a blank line may stand between), runs and succeeds. A
  page's blocks run in order, in one fresh folder of their own that holds
  the checkout's top-level folders (as links) and `build`, the build being
  checked, so a block may use what an earlier block of its page made. A
  block whose lines start with `$ ` is a transcript: each command runs and
  what it prints on stdout must be the lines shown under it (stderr, where
  the programs put progress and notices that depend on the machine, is
  shown only when a command fails); a
  line `...` stands for any number of lines. A ```python block runs in
  Debian's python3 with the build's package on its path
  (PYTHONPATH=build/python, as the pages say).
- Every option `tarvo-match --help` lists appears in docs/headless-runner.md,
  and every option `tarvo --help` lists in docs/playing-and-watching.md.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^(\s*)(```+|~~~+)(.*)$")
RUN_MARK = re.compile(r"^<!--\s*run\s*-->\s*$")
BLOCK_TIMEOUT = 240


def slug(text):
    """A heading's anchor as MkDocs (Python-Markdown's toc) and GitHub make it
    for the headings these pages use."""
    text = re.sub(r"`|\*\*|\*", "", text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()
    text = re.sub(r"[^\w\s-]", "", text).strip().lower()
    return re.sub(r"[-\s]+", "-", text)


def parse(path):
    """The page's prose lines (with numbers), its headings' anchors and its
    fenced blocks as (line, info, body lines, marked runnable)."""
    prose, anchors, blocks = [], set(), []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m:
            fence, start = m.group(2), i
            body = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith(fence):
                body.append(lines[i])
                i += 1
            j = start - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            marked = j >= 0 and RUN_MARK.match(lines[j].strip()) is not None
            blocks.append((start + 1, m.group(3).strip(), body, marked))
        else:
            line = lines[i]
            if line.startswith("#"):
                anchors.add(slug(line.lstrip("#").strip()))
            prose.append((i + 1, line))
        i += 1
    return prose, anchors, blocks


def check_links(pages, source, errors):
    anchors = {}
    for page in pages:
        anchors[os.path.realpath(page)] = parse(page)[1]
    for page in pages:
        prose, own, _ = parse(page)
        # Indented code (four spaces) holds no links either.
        for number, line in prose:
            if line.startswith("    "):
                continue
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                where = f"{os.path.relpath(page, source)}:{number}"
                if not file:
                    if anchor and anchor not in own:
                        errors.append(f"{where}: no heading #{anchor} on this page")
                    continue
                resolved = os.path.realpath(os.path.join(os.path.dirname(page), file))
                if not os.path.exists(resolved):
                    errors.append(f"{where}: {target} does not exist")
                elif anchor and resolved.endswith(".md"):
                    known = anchors.get(resolved)
                    if known is None:
                        known = parse(resolved)[1]
                    if anchor not in known:
                        errors.append(f"{where}: {file} has no heading #{anchor}")


def workspace(source, build):
    """A fresh folder with the checkout's top-level entries and the build."""
    folder = tempfile.mkdtemp(prefix="tarvo-docs-")
    for name in os.listdir(source):
        if name == ".git" or name.startswith("build"):
            continue
        os.symlink(os.path.join(source, name), os.path.join(folder, name))
    os.symlink(build, os.path.join(folder, "build"))
    return folder


def matches(expected, got):
    """Whether the lines got are the lines expected, `...` standing for any run."""
    expected = [e.rstrip() for e in expected]
    got = [g.rstrip() for g in got]
    memo = {}

    def at(e, g):
        key = (e, g)
        if key not in memo:
            if e == len(expected):
                memo[key] = g == len(got)
            elif expected[e].strip() == "...":
                memo[key] = any(at(e + 1, k) for k in range(g, len(got) + 1))
            else:
                memo[key] = g < len(got) and expected[e] == got[g] and at(e + 1, g + 1)
        return memo[key]

    return at(0, 0)


def run(command, folder, python=False):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env["MPLBACKEND"] = "Agg"
    argv = ["bash", "-eo", "pipefail", "-c", command]
    if python:
        env["PYTHONPATH"] = os.path.join(folder, "build", "python")
        argv = ["/usr/bin/python3", "-c", command]
    return subprocess.run(argv, cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=BLOCK_TIMEOUT)


def check_blocks(pages, source, build, errors):
    for page in pages:
        name = os.path.relpath(page, source)
        blocks = [b for b in parse(page)[2] if b[3]]
        if not blocks:
            continue
        folder = workspace(source, build)
        try:
            run_page(name, blocks, folder, errors)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def run_page(name, blocks, folder, errors):
    """Runs a page's marked blocks in order, in its folder."""
    for number, info, body, _ in blocks:
        where = f"{name}:{number}"
        if body and body[0].startswith("$ "):
            # A transcript: commands and what each prints.
            steps, current = [], None
            for line in body:
                if line.startswith("$ "):
                    current = [line[2:], []]
                    steps.append(current)
                else:
                    current[1].append(line)
            for command, expected in steps:
                done = run(command, folder)
                got = done.stdout.rstrip("\n").split("\n") if done.stdout.strip() else []
                while expected and not expected[-1].strip():
                    expected.pop()
                if done.returncode != 0:
                    errors.append(f"{where}: `{command}` exited {done.returncode}:\n{done.stdout}{done.stderr}")
                elif not matches(expected, got):
                    errors.append(f"{where}: `{command}` printed\n{done.stdout}{done.stderr}\nnot what the page shows:\n"
                                  + "\n".join(expected))
        else:
            done = run("\n".join(body), folder, python=info.split()[0:1] == ["python"])
            if done.returncode != 0:
                errors.append(f"{where}: the block exited {done.returncode}:\n{done.stdout}{done.stderr}")
        print(f"ran {where}", flush=True)


def help_options(program):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # a sanitizer build's exit is not the help's
    text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, text=True, check=True, env=env).stdout
    found = set()
    for line in text.split("\n"):
        m = re.match(r"^\s+(?:-\w,)?(--[a-z0-9][a-z0-9-]*)", line)
        if m:
            found.add(m.group(1))
    if not found:
        raise SystemExit(f"{program} --help lists no option")
    return found


def check_options(source, build, errors):
    for program, page in (("tarvo-match", "docs/headless-runner.md"), ("tarvo", "docs/playing-and-watching.md")):
        binary = os.path.join(build, "bin", program)
        if not os.path.exists(binary):
            continue
        text = open(os.path.join(source, page), encoding="utf-8").read()
        for option in sorted(help_options(binary)):
            if not re.search(re.escape(option) + r"(?![a-z0-9-])", text):
                errors.append(f"{page}: `{program} --help` lists {option}, which the page never names")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("build")
    ap.add_argument("--only", choices=["links", "blocks", "options"])
    ap.add_argument("pages", nargs="*")
    args = ap.parse_args()
    source, build = os.path.realpath(args.source), os.path.realpath(args.build)
    pages = [os.path.realpath(p) for p in args.pages] or \
        [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    errors = []
    if args.only in (None, "links"):
        check_links(pages, source, errors)
    if args.only in (None, "options"):
        check_options(source, build, errors)
    if args.only in (None, "blocks"):
        check_blocks(pages, source, build, errors)
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        sys.exit(f"{len(errors)} fault(s) in the documentation")
    print("the documentation holds")


if __name__ == "__main__":
    main()
