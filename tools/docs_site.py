#!/usr/bin/python3
"""Renders README.md and docs/ as a static site with MkDocs, offline.

    docs_site.py CHECKOUT OUT_DIR

The README becomes the site's first page (its links into docs/ made
relative to it); every other page is taken as it is, save that a link to a
file of the checkout outside docs/ (../strategy-interface/tarvo_strategy.h)
points at a copy of that file in the site's source/ folder. Pages of the
site's nav (mkdocs.yml) that do not exist yet are left out of it, and a page
missing from the nav is added at its end, so a new page is never lost. The
site is built strictly: a link that resolves nowhere fails it.
"""
import os
import re
import shutil
import subprocess
import sys

import yaml


def copied(checkout, stage, relative):
    """A checkout file's copy in the site (source/PATH), as a link target."""
    source = os.path.join(checkout, relative)
    if not os.path.isfile(source):
        return "../" + relative  # left as it was: the strict build names it
    target = os.path.join(stage, "source", relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    return "source/" + relative


def main():
    checkout, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    stage = out + "-src"
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(os.path.join(checkout, "docs"), stage)
    readme = open(os.path.join(checkout, "README.md"), encoding="utf-8").read()
    readme = re.sub(r"\]\(docs/", "](", readme)
    open(os.path.join(stage, "index.md"), "w", encoding="utf-8").write(readme)
    for page in (p for p in os.listdir(stage) if p.endswith(".md")):
        path = os.path.join(stage, page)
        text = open(path, encoding="utf-8").read()
        open(path, "w", encoding="utf-8").write(
            re.sub(r"\]\(\.\./([^)#\s]+)", lambda m: "](" + copied(checkout, stage, m.group(1)), text))

    config = yaml.safe_load(open(os.path.join(checkout, "mkdocs.yml"), encoding="utf-8"))
    nav, listed = [], set()
    for item in config.get("nav", []):
        (title, page), = item.items()
        if os.path.exists(os.path.join(stage, page)):
            nav.append(item)
            listed.add(page)
    for page in sorted(p for p in os.listdir(stage) if p.endswith(".md") and p not in listed):
        nav.append({page[:-3].replace("-", " ").capitalize(): page})
    config.update(nav=nav, docs_dir=stage, site_dir=out)
    staged = os.path.join(stage, "..", os.path.basename(stage) + ".yml")
    with open(staged, "w", encoding="utf-8") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    done = subprocess.run(["mkdocs", "build", "--clean", "--quiet", "--strict", "-f", staged])
    if done.returncode != 0:
        sys.exit(done.returncode)
    print(f"tarvo: the documentation is in {out}/index.html", file=sys.stderr)


if __name__ == "__main__":
    main()
