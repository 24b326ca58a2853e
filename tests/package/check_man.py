#!/usr/bin/python3
"""Each man page says what its program's --help says.

    check_man.py PROGRAM PAGE.1

The page is made from --help at build time; this renders it as a reader
sees it and checks that its synopsis is --help's usage line, that every
option --help lists is a term of the page and that the rest of --help's
words appear in the page in the same order, so a page that was not remade,
or was edited by hand, fails.
"""
import re
import subprocess
import sys


def words(text):
    return re.findall(r"[\w.:/()%,+'\"<>=-]+", text.replace("\u2010", "-").replace("\u2212", "-"))


def main():
    program, page = sys.argv[1], sys.argv[2]
    helptext = subprocess.run([program, "--help"], stdout=subprocess.PIPE, text=True, check=True,
                              env={"QT_QPA_PLATFORM": "offscreen", "ASAN_OPTIONS": "detect_leaks=0",
                                   "PATH": "/usr/bin:/bin"}).stdout
    rendered = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-rHY=0", "-rLL=400n", "-P-cbou", page],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    rendered = rendered.decode("utf-8")
    faults = []
    options = sorted(set(re.findall(r"^\s+(?:-\w,)?(--[a-z0-9][a-z0-9-]*)", helptext, re.M)))
    if not options:
        faults.append("--help lists no option")
    for option in options:
        if not re.search(r"^\s+(?:-\w, ?)?" + re.escape(option) + r"\b", rendered, re.M):
            faults.append(f"{option} is not a term of the page")
    # The usage line is the page's synopsis; every other word of --help
    # must come in the page's description and options in --help's order.
    usage = [line for line in helptext.split("\n") if line.lower().startswith("usage:")]
    body = rendered
    if usage:
        synopsis = re.search(r"^SYNOPSIS\n(.*?)^DESCRIPTION\n", rendered, re.M | re.S)
        if not synopsis or words(usage[0][len("usage:"):]) != words(synopsis.group(1)):
            faults.append(f"the synopsis is not --help's usage line ({usage[0]!r})")
        else:
            body = rendered[synopsis.end():]
        helptext = "\n".join(line for line in helptext.split("\n") if line != usage[0])
    page_words = words(body)
    at = 0
    for w in words(helptext):
        try:
            at = page_words.index(w, at) + 1
        except ValueError:
            faults.append(f"the page lacks --help's text from {w!r} on")
            break
    for f in faults:
        print(f"{page}: {f}", file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"{page} says what {program} --help says ({len(options)} options)")


if __name__ == "__main__":
    main()
