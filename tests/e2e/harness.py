"""Shared pieces of the end-to-end tests: the stand-in service, running zol, config files.

Every e2e test runs the real zol binary (ZOL_BIN) in a minimal environment against the
stand-in service of standin.py, which records each request exactly as it came off the wire.

The same tests drive the Windows build when ZOL_WINE_EXE names zol.exe and ZOL_BIN is
tests/windows/zol-wine, which runs it under Wine (CTest sets both in the Windows build). Then
WINDOWS is true: paths reach zol as Windows paths (win_path), the configuration directory is
given as AppData, and the cases that hold on one system only are skipped with the reason.
"""

import atexit
import base64
import contextlib
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
import zlib
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
ZOL_BIN = os.path.abspath(os.environ.get("ZOL_BIN") or str(REPO / "build" / "zol"))
STANDIN_SCRIPT = str(Path(__file__).with_name("standin.py"))
DEFAULT_TOKEN = "zol_live_standin_token"

# Variables that a sanitizer build reads; passing them on keeps its reports useful.
_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "MSAN_OPTIONS")

WINDOWS = bool(os.environ.get("ZOL_WINE_EXE"))
# Whether zol links a libcurl built with the changes in scripts/patches (the Windows and the
# portable Linux builds build their own); the Debian build links Debian's, which has none.
PATCHED_LIBCURL = WINDOWS or os.environ.get("ZOL_PATCHED_LIBCURL") == "1"
# A cross-built zol runs under qemu-user-static through tests/qemu/zol-qemu, which needs these.
_QEMU_PASSED_THROUGH = ("ZOL_QEMU_EXE", "ZOL_QEMU")
# What the launcher and Wine need: the exe, the prepared prefix (scripts/wine-env.sh) and its
# settings. ZOL_WINE_READY lets the launcher skip the set-up that wine-env.sh has done.
_WINE_PASSED_THROUGH = ("ZOL_WINE_EXE", "ZOL_WINE_READY", "WINEPREFIX", "WINEARCH", "WINEDEBUG",
                        "WINEDLLOVERRIDES", "LC_ALL")



def _sanitized(path):
    """Whether the program at path was built with AddressSanitizer (the clang build)."""
    try:
        with open(path, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


# A sanitizer build needs more of its surroundings than zol does (/proc, a larger stack).
SANITIZED = not WINDOWS and _sanitized(ZOL_BIN)

# Reasons for the cases that hold on one system only.
POSIX_ONLY = "POSIX only: Windows has no such thing"
NO_CERT_DIR_ON_WINDOWS = "SSL_CERT_DIR is not supported by Windows' TLS layer and is ignored there"
UTF16_COMMAND_LINE = "a Windows command line carries UTF-16 text, so no byte that is not UTF-8"
ONE_NAME_ON_WINDOWS = "on Windows HTTP_PROXY and http_proxy (and so on) are one variable"
NO_LINKS_UNDER_WINE = ("only a real Windows machine shows this: Wine makes no Windows symbolic "
                       "links and shows a Linux one as the file it points to")

# The configuration directory's variables, as a mapping that unsets them all.
NO_CONFIG_DIR = {"AppData": None} if WINDOWS else {"XDG_CONFIG_HOME": None, "HOME": None}


def win_path(path):
    """path as zol sees it: on Windows the form Wine gives the Linux file system (drive Z:),
    elsewhere path itself. Relative paths and the empty path stay as they are."""
    if not WINDOWS:
        return path
    text = os.fsdecode(path)
    if text.startswith("/"):
        text = "Z:" + text.replace("/", "\\")
    return os.fsencode(text) if isinstance(path, bytes) else text


def linux_path(path):
    """The Linux path of a Windows path on Wine's Z: drive, or None for any other."""
    if len(path) >= 3 and path[0] in "Zz" and path[1] == ":" and path[2] in "\\/":
        return path[2:].replace("\\", "/")
    return None


def not_utf8(args):
    """Whether one of args is bytes that are not UTF-8: such an argument cannot reach a
    Windows program, whose command line is UTF-16 text."""
    for arg in args:
        if isinstance(arg, bytes):
            try:
                arg.decode("utf-8")
            except UnicodeDecodeError:
                return True
    return False


def wine_prefix():
    """The Wine prefix, where scripts/wine-env.sh puts it."""
    if os.environ.get("ZOL_WINEPREFIX"):
        return os.environ["ZOL_WINEPREFIX"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "zol", "wine-prefix")


def base_env():
    """PATH and, for the Windows build, what Wine needs to run zol.exe: the smallest environment
    zol is run with."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for name in _QEMU_PASSED_THROUGH:
        if name in os.environ:
            env[name] = os.environ[name]
    if WINDOWS:
        for name in _WINE_PASSED_THROUGH:
            if name in os.environ:
                env[name] = os.environ[name]
        # zol's HOME is a fresh directory, from which the launcher would not find the prefix.
        env["ZOL_WINEPREFIX"] = wine_prefix()
    return env

_active_lock = threading.Lock()
_active = []          # stand-ins that are up, oldest first
_bundle_dir = None    # holds the joined CA file when several stand-ins are up


class StandIn:
    """The local stand-in service, run as a subprocess; a context manager."""

    def __init__(self, token=DEFAULT_TOKEN):
        self.token = token
        self.http_url = self.https_url = self.ca_file = None
        self.http_port = self.https_port = None
        self._proc = None
        self._log = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        """Starts the subprocess and waits until both of its ports listen."""
        if self._proc is not None:
            return self
        self._log = tempfile.TemporaryFile()
        self._proc = subprocess.Popen(
            [sys.executable, STANDIN_SCRIPT, "--token", self.token, "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log)
        line = self._proc.stdout.readline()
        if not line:
            self._proc.wait(timeout=10)
            self._log.seek(0)
            raise RuntimeError("the stand-in did not start:\n" +
                               self._log.read().decode(errors="replace"))
        info = json.loads(line)
        self.http_port, self.https_port = info["http_port"], info["https_port"]
        self.http_url = "http://127.0.0.1:%d" % self.http_port
        self.https_url = "https://localhost:%d" % self.https_port
        self.ca_file = info["ca_file"]
        with _active_lock:
            _active.append(self)
        return self

    def stop(self):
        """Stops the subprocess; its certificates go with it."""
        if self._proc is None:
            return
        with _active_lock:
            if self in _active:
                _active.remove(self)
        proc, self._proc = self._proc, None
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout):
            stream.close()
        self._log.close()

    def _control(self, method, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(self.http_url + "/_standin/" + path, data=data, method=method)
        # The control API lives on loopback: a proxy from the environment must not see it.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=30) as answer:
            return json.loads(answer.read())

    def requests(self):
        """Every non-control request as it arrived, oldest first."""
        out = []
        for r in self._control("GET", "requests"):
            out.append({"method": r["method"], "target": r["target"], "version": r["version"],
                        "headers": [tuple(h) for h in r["headers"]],
                        "body": base64.b64decode(r["body_b64"]),
                        "chunked": r["chunked"], "tls": r["tls"]})
        return out

    def reset(self):
        """Forgets recorded requests and canned answers and restores the seed transcripts."""
        self._control("POST", "reset", {})

    def script(self, *answers):
        """Queues canned answers, consumed one per following request, in order."""
        specs = []
        for a in answers:
            unknown = set(a) - {"status", "headers", "body", "gzip", "stall_before_headers",
                                "stall_after_headers", "close_after_headers", "raw"}
            if unknown:
                raise TypeError("unknown canned answer fields: %s" % ", ".join(sorted(unknown)))
            body = a.get("body", b"")
            if isinstance(body, str):
                body = body.encode("utf-8")
            raw = a.get("raw")
            if isinstance(raw, str):
                raw = raw.encode("utf-8")
            specs.append({
                "status": a.get("status", 200),
                "headers": [list(h) for h in a.get("headers", [])],
                "body_b64": base64.b64encode(body).decode(),
                "gzip": a.get("gzip", False),
                "stall_before_headers": a.get("stall_before_headers", 0.0),
                "stall_after_headers": a.get("stall_after_headers", 0.0),
                "close_after_headers": a.get("close_after_headers", False),
                "raw_b64": None if raw is None else base64.b64encode(raw).decode(),
            })
        self._control("POST", "script", specs)


def _ca_bundle():
    """The CA file zol should trust: that of the stand-in that is up, or all of them joined."""
    global _bundle_dir
    with _active_lock:
        files = [s.ca_file for s in _active]
        if len(files) <= 1:
            return files[0] if files else None
        if _bundle_dir is None:
            _bundle_dir = tempfile.mkdtemp(prefix="zol-e2e-ca-")
            atexit.register(shutil.rmtree, _bundle_dir, True)
        path = os.path.join(_bundle_dir, "bundle-%d.pem" % os.getpid())
        with open(path, "wb") as out:
            for f in files:
                with open(f, "rb") as src:
                    out.write(src.read())
        return path


@dataclass
class ZolRun:
    rc: int
    out: bytes
    err: bytes


def zol_env(home, config_home, env=None):
    """The minimal environment zol runs with: PATH, LANG, HOME, XDG_CONFIG_HOME (AppData for
    the Windows build), the sanitizer options, SSL_CERT_FILE when a StandIn is up, then env (a
    value of None deletes a variable). For the Windows build the file names in SSL_CERT_FILE and
    SSL_CERT_DIR become Windows paths."""
    child_env = base_env()
    child_env.update({"LANG": "C.UTF-8", "HOME": str(home)})
    if WINDOWS:
        child_env["AppData"] = win_path(str(config_home))
    else:
        child_env["XDG_CONFIG_HOME"] = str(config_home)
    for name in _PASSED_THROUGH:
        if name in os.environ:
            child_env[name] = os.environ[name]
    ca = _ca_bundle()
    if ca:
        child_env["SSL_CERT_FILE"] = ca
    for name, value in (env or {}).items():
        if value is None:
            child_env.pop(name, None)
        else:
            child_env[name] = value
    if WINDOWS:
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
            if name in child_env:
                child_env[name] = win_path(child_env[name])
    return child_env


# Every run through run_zol or run_with_rusage checks that the configuration file is as it was,
# unless the command is `auth set`: no other command may write, replace, create or remove it.
# A file larger than this is compared by its metadata only (some tests make huge sparse ones).
_SNAPSHOT_READ_LIMIT = 8 << 20


def config_paths(env):
    """Where zol looks for its configuration file under env: $XDG_CONFIG_HOME/zol/config.json
    when that is an absolute path, else $HOME/.config/zol/config.json. Both are given when both
    can be named, so that a run writing to the wrong one is caught too."""
    paths = []
    xdg = env.get("XDG_CONFIG_HOME") or ""
    if isinstance(xdg, bytes):
        xdg = os.fsdecode(xdg)
    if os.path.isabs(xdg):
        paths.append(os.path.join(xdg, "zol", "config.json"))
    if WINDOWS:
        # %AppData%\zol\config.json, the name matched in any case, back on the Linux side.
        appdata = [v for n, v in env.items() if n.lower() == "appdata"]
        linux = linux_path(os.fsdecode(appdata[-1])) if appdata else None
        if linux:
            paths.append(os.path.join(os.path.normpath(linux), "zol", "config.json"))
    home = env.get("HOME") or ""
    if isinstance(home, bytes):
        home = os.fsdecode(home)
    if os.path.isabs(home):
        paths.append(os.path.join(home, ".config", "zol", "config.json"))
    return paths


def config_snapshot(paths):
    """What can change about each path: the link, the kind, mode, inode, size, modification time
    and content hash of the file it names, and the names beside it in its directory (leftover
    temporary files). Never opens anything but a regular file (a FIFO would block)."""
    out = []
    for path in paths:
        entry = [path]
        try:
            entry.append(os.readlink(path))
        except OSError as e:
            entry.append(e.errno)
        try:
            st = os.stat(path)
            entry.append((st.st_mode, st.st_ino, st.st_size, st.st_mtime_ns))
            if stat.S_ISREG(st.st_mode) and st.st_size <= _SNAPSHOT_READ_LIMIT:
                with open(path, "rb") as f:
                    entry.append(hashlib.sha256(f.read()).hexdigest())
        except OSError as e:
            entry.append(e.errno)
        try:
            entry.append(sorted(os.listdir(os.path.dirname(path))))
        except OSError as e:
            entry.append(e.errno)
        out.append(tuple(entry))
    return out


def _writes_config(argv):
    words = [os.fsdecode(a) if isinstance(a, bytes) else str(a) for a in argv[1:3]]
    return words == ["auth", "set"]


@contextlib.contextmanager
def config_unchanged(argv, env):
    """Fails (AssertionError) when a run of argv other than `auth set` changed the
    configuration file of env."""
    if _writes_config(argv):
        yield
        return
    paths = config_paths(env)
    before = config_snapshot(paths)
    yield
    after = config_snapshot(paths)
    if before != after:
        raise AssertionError("%s changed the configuration file:\n before %r\n after  %r"
                             % (argv[1:], before, after))


def run_zol(args, *, env=None, stdin=b"", config_home=None, timeout=120):
    """Runs zol with a minimal environment and returns its exit status and output."""
    if not os.path.exists(ZOL_BIN):
        raise FileNotFoundError("zol binary not found at %s (set ZOL_BIN or build into build/)"
                                % ZOL_BIN)
    with tempfile.TemporaryDirectory(prefix="zol-e2e-home-") as home, \
            tempfile.TemporaryDirectory(prefix="zol-e2e-cfg-") as fresh_config:
        child_env = zol_env(home, config_home if config_home is not None else fresh_config, env)
        argv = [ZOL_BIN] + [a if isinstance(a, (str, bytes)) else str(a) for a in args]
        with config_unchanged(argv, child_env):
            done = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=child_env, cwd=home,
                                  timeout=timeout)
        return ZolRun(done.returncode, done.stdout, done.stderr)


def run_with_rusage(argv, env, *, stdin=subprocess.DEVNULL, stdout=None, timeout=120):
    """Runs argv with env; returns its ZolRun and its own peak RSS in KiB. With stdout (an open
    file), the output goes there instead of into the result.

    A child's peak RSS counts the memory of the process that spawned it, so the program is forked
    by a small Python process rather than by the test process, which may have grown."""
    wrapper = ("import os, sys\n"
               "pid = os.fork()\n"
               "if pid == 0:\n"
               "    os.execve(sys.argv[2], sys.argv[2:], os.environ)\n"
               "_, status, usage = os.wait4(pid, 0)\n"
               "open(sys.argv[1], 'w').write(str(usage.ru_maxrss))\n"
               "sys.exit(os.waitstatus_to_exitcode(status))\n")
    with tempfile.TemporaryDirectory(prefix="zol-e2e-rusage-") as tmp, \
            config_unchanged(argv, env):
        rss_file = os.path.join(tmp, "maxrss")
        done = subprocess.run([sys.executable, "-c", wrapper, rss_file, *argv], env=env,
                              stdin=stdin, stdout=stdout or subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        with open(rss_file) as f:
            return ZolRun(done.returncode, done.stdout, done.stderr), int(f.read())


def gzip_of(data):
    z = zlib.compressobj(6, zlib.DEFLATED, 31)
    return z.compress(data) + z.flush()


def gzip_bomb(inflated_mib):
    """A gzip stream of inflated_mib MiB of zero bytes, made without holding them in memory."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(1 << 20)
    parts = [z.compress(chunk) for _ in range(inflated_mib)]
    parts.append(z.flush())
    return b"".join(parts)


def raw_answer(body, *headers, status=b"200 OK"):
    """A whole HTTP/1.1 answer in bytes, with Content-Length and Connection: close."""
    head = b"HTTP/1.1 " + status + b"\r\n" + b"".join(h + b"\r\n" for h in headers)
    return head + b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body


def write_config(config_home, content):
    """Writes <config_home>/zol/config.json and returns its path."""
    if isinstance(content, str):
        content = content.encode("utf-8")
    directory = os.path.join(str(config_home), "zol")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "config.json")
    with open(path, "wb") as f:
        f.write(content)
    return path


class E2ETestCase(unittest.TestCase):
    """One stand-in per test class, reset before each test, and a fresh config home per test."""

    standin = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.standin = StandIn()
        cls.standin.start()
        cls.addClassCleanup(cls.standin.stop)

    def setUp(self):
        super().setUp()
        self.standin.reset()
        self.config_home = tempfile.mkdtemp(prefix="zol-e2e-xdg-")
        self.addCleanup(shutil.rmtree, self.config_home, True)

    def zol(self, *args, env=None, stdin=b"", base_url=None, api_key=None):
        """Runs zol against the stand-in with its token, unless told otherwise."""
        child_env = {
            "ZOL_BASE_URL": self.standin.http_url if base_url is None else (base_url or None),
            "ZOL_API_KEY": self.standin.token if api_key is None else (api_key or None),
        }
        child_env.update(env or {})
        return run_zol(list(args), env=child_env, stdin=stdin, config_home=self.config_home)
