"""Every reader of records opens every file of the hostile corpus under a
memory limit, and each either refuses it with one line naming the file and
the fault, or reads it, within the bound stated for that reader.

    hostile_readers.py --maker BIN --frozen DIR --match BIN --python-dir DIR [--desktop BIN]

The corpus is made at test time by tests/record/hostile_records.cpp. Each
reader runs as a process of its own under RLIMIT_AS (prlimit); its peak
resident memory comes from the kernel's accounting of the child (wait4).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

MIB = 1 << 20

# Each reader: its command for a file, its address-space limit and the peak
# resident memory it may reach on any file of the corpus.
# The largest honest record (at-the-cap: 64 MiB of drawings that do not
# pack, some 47 MB of file) costs the most: the bounds are set above it.
READERS = {
    "tarvo-match --replay": (lambda a, f, o: [a.match, "--replay", f, "--json"], 1024 * MIB, 128 * MIB),
    "tarvo-match --export-html": (lambda a, f, o: [a.match, "--export-html", o, f], 1024 * MIB, 384 * MIB),
    "tarvo.read_record": (lambda a, f, o: [sys.executable, "-c",
                                           "import sys, tarvo; tarvo.read_record(sys.argv[1])", f],
                          2048 * MIB, 384 * MIB),
    "tarvo.replay": (lambda a, f, o: [sys.executable, "-c",
                                      "import sys, tarvo; print(tarvo.replay(sys.argv[1]))", f],
                     2048 * MIB, 384 * MIB),
    "desktop --replay": (lambda a, f, o: [a.desktop, "--replay", f, "--autostart", "--quit-after-seconds", "0.1"],
                         4096 * MIB, 384 * MIB),
}

# What becomes of each file: None, it is read; else the refusal says this.
# A reader that only reads (read_record, the export) does not re-play, so a
# forged record reads there; every reader that re-plays refuses it.
REFUSED = {
    "forfeit-bomb": "a second forfeit of team 1",
    "drawing-bomb": "drawings take more than 64 MiB",
    "entry-bomb": "entries, more than this program reads",
    "v1-declared": "said to hold 1073741824 bytes",
    "zstd-frames": "the entries do not unpack",
    "zero-tail": None,
    "forged-drawings": "diverges from its record at tick 2000",
    "forged-drawings-v2": None,
    "honest-drawings": None,
    "at-the-cap": None,
}
REPLAYS = {"tarvo-match --replay", "tarvo.replay", "desktop --replay"}


def run(cmd, limit, env):
    """The exit status, stderr, stdout and peak resident bytes of cmd run under RLIMIT_AS."""
    with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as out:
        limited = ["prlimit", f"--as={limit}", "--"] if limit else []
        p = subprocess.Popen(limited + cmd, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = 0  # reaped here
        err.seek(0)
        out.seek(0)
        return (os.waitstatus_to_exitcode(status), err.read().decode("utf-8", "replace"),
                out.read().decode("utf-8", "replace"), usage.ru_maxrss * 1024)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maker", required=True)
    ap.add_argument("--frozen", required=True)
    ap.add_argument("--match", required=True)
    ap.add_argument("--python-dir", required=True)
    ap.add_argument("--desktop")
    # Built with the sanitizers, which reserve terabytes of address space
    # and double what a process holds: no limit and no bound, the native
    # readers only, for the sanitizers' own findings.
    ap.add_argument("--sanitized", action="store_true")
    a = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=a.python_dir, QT_QPA_PLATFORM="offscreen")
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([a.maker, d, a.frozen], check=True)
        for name, says in REFUSED.items():
            f = os.path.join(d, name + ".tarvo")
            for reader, (cmd, limit, bound) in READERS.items():
                if reader.startswith("desktop") and not a.desktop:
                    continue
                if a.sanitized and not reader.startswith("tarvo-match"):
                    continue
                if a.sanitized:
                    limit, bound = None, float("inf")
                out_html = os.path.join(d, "page.html")
                if os.path.exists(out_html):
                    os.remove(out_html)
                code, err, out, peak = run(cmd(a, f, out_html), limit, env)
                lines = [l for l in err.splitlines() if l.strip()]
                refuse = says if (reader in REPLAYS or not says or "diverges" not in says) else None
                if refuse is None:
                    ok = code == 0
                    what = "read"
                    if ok and name == "zero-tail" and reader == "tarvo-match --replay":
                        ok = '"complete":false' in out
                        what = "read as a cut record" if ok else "read, but not as a cut record"
                    if ok and name == "at-the-cap" and reader == "tarvo-match --replay":
                        ok = '"drawings_left_out":[' in out
                        what = "read, drawings left out counted" if ok else "read, but no count of drawings left out"
                    if ok and name == "forged-drawings-v2" and reader in REPLAYS:
                        ok = "drawings not proven" in out + err or '"drawings_proven":false' in out + err
                        what = "read, drawings not proven" if ok else "read without saying its drawings are unproven"
                else:
                    last = lines[-1] if lines else ""
                    ok = code != 0 and says in last and f in last and (
                        len(lines) == 1 or reader.startswith("tarvo.") or reader.startswith("desktop"))
                    what = "refused: " + last.replace(f, name)[:150]
                ok = ok and peak <= bound
                print(f"{'ok  ' if ok else 'FAIL'} {name:20} {reader:26} peak {peak / MIB:7.1f} MiB "
                      f"(bound {bound // MIB if bound != float('inf') else '-'}) {what}")
                if not ok:
                    failures += 1
                    if code != 0 and refuse is None:
                        print("     " + "\n     ".join(lines[-3:]))
    print("hostile readers:", "passed" if failures == 0 else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
