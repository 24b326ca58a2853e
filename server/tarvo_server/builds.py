"""Turning an upload into a module: C or C++ source (one file or an
archive) compiled against the strategy header in a sandbox of its own, or a
built module checked as it is.

The compiler runs in an empty folder that holds only the upload's sources
and the header, with no network (a user and network namespace of its own),
under CPU-time, memory, file-size and wall-clock limits; what it prints is
the build log, cut to LOG_LIMIT. Before it runs, every source is read for
what would reach outside the upload: an include of an absolute path, of a
path through "..", a computed include, the assembler's .incbin/.include and
GCC's dependency pragma are refused with the line that asked for them."""

import io
import os
import re
import resource
import shutil
import signal
import subprocess
import tarfile
import tempfile
import zipfile

SOURCE_SUFFIXES = {".c": "c", ".cc": "cpp", ".cpp": "cpp", ".cxx": "cpp"}
HEADER_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".inc"}
LOG_LIMIT = 64 * 1024
ARCHIVE_FILES = 64
ARCHIVE_BYTES = 4 * 1024 * 1024


class BuildRefused(ValueError):
    """An upload refused before any compiler ran: the message says why."""


def kind_of(filename, data):
    """c, cpp, archive or so, from the name and the first bytes."""
    name = filename.lower()
    if data[:4] == b"\x7fELF":
        return "so"
    if name.endswith((".zip", ".tar", ".tar.gz", ".tgz")):
        return "archive"
    for suffix, kind in SOURCE_SUFFIXES.items():
        if name.endswith(suffix):
            return kind
    raise BuildRefused("%s is neither C or C++ source (.c, .cc, .cpp, .cxx), an archive of them (.zip, .tar, "
                       ".tar.gz) nor a built module (an ELF shared library)" % filename)


def _safe_name(name):
    parts = name.replace("\\", "/").split("/")
    if name.startswith("/") or any(p in ("", ".", "..") for p in parts) or "\0" in name or len(name) > 200:
        raise BuildRefused("the archive holds a file named %r: only plain relative names are taken" % name)
    if not re.fullmatch(r"[A-Za-z0-9_.+/-]+", name):
        raise BuildRefused("the archive holds a file named %r: names of letters, digits and _.+- only" % name)
    return "/".join(parts)


def unpack(filename, data):
    """{relative name: bytes} of an upload's sources and headers."""
    kind = kind_of(filename, data)
    if kind in ("c", "cpp"):
        base = os.path.basename(filename)
        return {_safe_name(base if re.fullmatch(r"[A-Za-z0-9_.+-]+", base) else "module" +
                           os.path.splitext(base)[1].lower()): data}
    files = {}
    total = 0

    def take(name, size, read):
        nonlocal total
        name = _safe_name(name)
        suffix = os.path.splitext(name)[1].lower()
        if suffix not in SOURCE_SUFFIXES and suffix not in HEADER_SUFFIXES:
            raise BuildRefused("the archive holds %s: only C and C++ sources and headers are taken" % name)
        total += size
        if len(files) >= ARCHIVE_FILES or total > ARCHIVE_BYTES:
            raise BuildRefused("the archive holds more than %d files or %d MiB unpacked" % (
                ARCHIVE_FILES, ARCHIVE_BYTES // (1024 * 1024)))
        body = read()
        if len(body) != size:
            raise BuildRefused("the archive's entry %s is not the size it says" % name)
        files[name] = body

    try:
        if filename.lower().endswith(".zip"):
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                for info in z.infolist():
                    if info.is_dir():
                        continue
                    if (info.external_attr >> 16) & 0o170000 not in (0, 0o100000):
                        raise BuildRefused("the archive holds %s, which is not a plain file" % info.filename)
                    take(info.filename, info.file_size, lambda info=info: z.open(info).read(ARCHIVE_BYTES + 1))
        else:
            with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as t:
                for member in t:
                    if member.isdir():
                        continue
                    if not member.isreg():
                        raise BuildRefused("the archive holds %s, which is not a plain file" % member.name)
                    take(member.name, member.size, lambda m=member: t.extractfile(m).read(ARCHIVE_BYTES + 1))
    except (zipfile.BadZipFile, tarfile.TarError, EOFError, OSError) as e:
        raise BuildRefused("%s is not a readable archive: %s" % (filename, e)) from None
    if not any(os.path.splitext(n)[1].lower() in SOURCE_SUFFIXES for n in files):
        raise BuildRefused("the archive holds no C or C++ source")
    return files


_INCLUDE = re.compile(r"^[ \t]*#[ \t]*(include_next|include|import)\b[ \t]*(.*)$", re.M)
_REACHING = re.compile(r"\.incbin\b|\.include\b|#[ \t]*pragma[ \t]+GCC[ \t]+dependency|_Pragma\b[^\n]*dependency",
                       re.I)


def _plain(text):
    """The source as the preprocessor will see it, for reading its
    directives: line splices joined, comments gone, %: read as #."""
    text = text.replace("\\\r\n", "").replace("\\\n", "")
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return text.replace("%:", "#").replace("??=", "#")


def check_sources(files):
    """Refuses what would make the compiler read outside the upload."""
    for name, body in files.items():
        text = _plain(body.decode("utf-8", "replace"))
        for m in _INCLUDE.finditer(text):
            target = m.group(2).strip()
            q = re.fullmatch(r'"([^"]*)"|<([^>]*)>', target.split("//")[0].strip())
            if not q:
                raise BuildRefused("%s: '#%s %s' is not a plain \"file\" or <file> include: refused" % (
                    name, m.group(1), target[:80]))
            path = q.group(1) if q.group(1) is not None else q.group(2)
            if path.startswith("/") or ".." in path.split("/") or "\\" in path:
                raise BuildRefused("%s: '#%s %s' reaches outside the upload: refused" % (
                    name, m.group(1), target[:80]))
        found = _REACHING.search(text)
        if found:
            raise BuildRefused("%s: '%s' would read a file outside the upload: refused" % (name, found.group(0)))


class Limits:
    def __init__(self, cpu_seconds=60, memory_mib=1536, wall_seconds=120, file_mib=64):
        self.cpu_seconds, self.memory_mib = cpu_seconds, memory_mib
        self.wall_seconds, self.file_mib = wall_seconds, file_mib


def _sandboxed(limits):
    def start():
        os.setsid()
        # Below the web processes (pages stay quick while uploads build) and
        # above the matches (a team waits for its build's log).
        os.nice(5)
        resource.setrlimit(resource.RLIMIT_CPU, (limits.cpu_seconds, limits.cpu_seconds))
        mem = limits.memory_mib * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (mem, mem))
        size = limits.file_mib * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return start


def _network_cut():
    """The command prefix that leaves the compiler without a network: a
    user and network namespace of its own."""
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-rn", "true"], capture_output=True).returncode == 0:
        return [unshare, "-rn", "--"]
    raise RuntimeError("cannot make a namespace without network for the compiler (unshare -rn fails here); "
                       "the server does not compile uploads without one")


def compile_module(files, header, limits=None, workdir=None):
    """Compiles the sources into a module. Returns (module bytes or None,
    log). The log holds the compiler's own output, cut to LOG_LIMIT."""
    limits = limits or Limits()
    check_sources(files)
    cut = _network_cut()
    tmp = tempfile.mkdtemp(prefix="tarvo-build-", dir=workdir)
    log_path = os.path.join(tmp, ".log")
    try:
        src = os.path.join(tmp, "src")
        os.mkdir(src)
        with open(os.path.join(src, "tarvo_strategy.h"), "wb") as f:
            f.write(header)
        for name, body in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(body)
        sources = sorted(n for n in files if os.path.splitext(n)[1].lower() in SOURCE_SUFFIXES)
        cxx = any(SOURCE_SUFFIXES[os.path.splitext(n)[1].lower()] == "cpp" for n in sources)
        steps = []
        objects = []
        for k, name in enumerate(sources):
            obj = "%d.o" % k
            objects.append(obj)
            if SOURCE_SUFFIXES[os.path.splitext(name)[1].lower()] == "c":
                steps.append(["gcc", "-std=gnu17"])
            else:
                steps.append(["g++", "-std=gnu++20"])
            steps[-1] += ["-O2", "-fPIC", "-fvisibility=default", "-iquote", ".", "-c", name, "-o", obj,
                          "-fmax-errors=50"]
        steps.append(["g++" if cxx else "gcc", "-shared", "-o", "module.so", *objects])
        log = open(log_path, "wb")
        ok = True
        try:
            for step in steps:
                log.write(("$ %s\n" % " ".join(step)).encode())
                log.flush()
                proc = subprocess.Popen(cut + step, cwd=src, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT, preexec_fn=_sandboxed(limits),
                                        env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": src,
                                             "TMPDIR": src})
                try:
                    code = proc.wait(timeout=limits.wall_seconds)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    log.write(("the build took longer than %d s and was stopped\n" % limits.wall_seconds).encode())
                    ok = False
                    break
                if code != 0:
                    reason = {-signal.SIGXCPU: "it used more than %d s of processor time" % limits.cpu_seconds,
                              -signal.SIGKILL: "it was killed (processor time or memory limit)",
                              -signal.SIGXFSZ: "its output grew past %d MiB" % limits.file_mib}.get(code)
                    log.write(("the build failed%s\n" % (": " + reason if reason else " (exit status %d)" % code))
                              .encode())
                    ok = False
                    break
        except OSError as e:
            log.write(("the build could not run: %s\n" % e.strerror).encode())
            ok = False
        finally:
            log.close()
        module = None
        if ok:
            with open(os.path.join(src, "module.so"), "rb") as f:
                module = f.read()
        return module, read_log(log_path)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def read_log(path):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        text = f.read(LOG_LIMIT).decode("utf-8", "replace")
    if size > LOG_LIMIT:
        text += "\n... (the log is cut here: %d bytes in all)\n" % size
    return text
