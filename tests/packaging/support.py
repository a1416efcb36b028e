"""Shared pieces of the packaging tests: where the build is, a staged install, the usage text.

The tests run from CTest, which passes the build directory (ZOL_BUILD_DIR) and the binary
(ZOL_BIN); they use Debian's tools (man-db, bash-completion, zsh, fish, dpkg-dev, lintian),
which scripts/test.sh installs.
"""

import atexit
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("ZOL_BUILD_DIR") or REPO / "build").resolve()
ZOL_BIN = Path(os.environ.get("ZOL_BIN") or BUILD_DIR / "zol").resolve()
# A cross-built zol runs under the build's emulator (qemu-user-static for arm64).
EMULATOR = [os.environ["ZOL_EMULATOR"]] if os.environ.get("ZOL_EMULATOR") else []
ZOL_CMD = EMULATOR + [ZOL_BIN]

# Every environment variable zol reads, whether or not the source scan below finds it.
KNOWN_ENV_VARS = {
    "ZOL_API_KEY", "ZOL_BASE_URL", "XDG_CONFIG_HOME", "HOME", "AppData",
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
    "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR",
}

# Debian package to install for each tool the tests run.
_TOOL_PACKAGES = {
    "man": "man-db", "lexgrog": "man-db", "scdoc": "scdoc", "zsh": "zsh", "fish": "fish",
    "dpkg-deb": "dpkg", "dpkg-shlibdeps": "dpkg-dev", "lintian": "lintian", "file": "file",
    "readelf": "binutils", "nm": "binutils", "cpack": "cmake", "hardening-check": "devscripts",
    "rpm": "rpm", "rpmbuild": "rpm", "rpmlint": "rpmlint", "debootstrap": "debootstrap",
    "unshare": "util-linux", "nsenter": "util-linux", "chroot": "coreutils",
    "qemu-aarch64-static": "qemu-user-static",
}

_temp_dirs = []


def temp_dir(test_case=None):
    """A fresh directory, removed when the test (or else the process) ends."""
    path = Path(tempfile.mkdtemp(prefix="zol-packaging-"))
    if test_case is not None:
        test_case.addCleanup(shutil.rmtree, path, True)
    else:
        _temp_dirs.append(path)
    return path


@atexit.register
def _remove_temp_dirs():
    for path in _temp_dirs:
        shutil.rmtree(path, ignore_errors=True)


def require_tools(*tools):
    """Fails (rather than skips) when a tool is missing, naming the package that brings it."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        raise AssertionError(
            "missing tools: %s; install the Debian packages %s (scripts/test.sh does)" % (
                ", ".join(missing),
                ", ".join(sorted({_TOOL_PACKAGES.get(t, t) for t in missing}))))


def run(args, **kwargs):
    """Runs a command, failing with its output when it fails."""
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("timeout", 600)
    done = subprocess.run([str(a) for a in args], **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed with status %d:\n%s%s" % (
            " ".join(str(a) for a in args), done.returncode,
            _text(done.stdout), _text(done.stderr)))
    return done


def _text(data):
    if data is None:
        return ""
    return data.decode(errors="replace") if isinstance(data, bytes) else data


def man_page_built():
    """The gzipped manual page of the build; fails when the build could not make it."""
    page = BUILD_DIR / "doc" / "zol.1.gz"
    if not page.is_file():
        raise AssertionError("%s is missing: the build makes the manual page only when scdoc "
                             "is found (apt-get install scdoc, then configure again)" % page)
    return page


def staged_install():
    """Installs the build into a new prefix with `cmake --install` and returns the prefix."""
    man_page_built()
    prefix = temp_dir()
    run(["cmake", "--install", BUILD_DIR, "--prefix", prefix])
    return prefix


def zol_version():
    """The version that `zol version` prints, such as 0.1.0."""
    out = run(ZOL_CMD + ["version"], env={}).stdout.decode()
    match = re.fullmatch(r"zol (\S+)\n", out)
    if not match:
        raise AssertionError("unexpected version line %r" % out)
    return match.group(1)


def usage_lines():
    """The lines of zol's usage text after "Usage:", such as "zol list [--limit N]"."""
    done = subprocess.run([str(a) for a in ZOL_CMD], env={}, capture_output=True, timeout=60)
    text = done.stderr.decode()
    if done.returncode != 1 or not text.startswith("Usage:\n"):
        raise AssertionError("zol without arguments printed %r" % text)
    lines = [line.strip() for line in text.splitlines()[1:] if line.startswith("  zol ")]
    if len(lines) < 5:
        raise AssertionError("too few usage lines in %r" % text)
    return lines


def env_vars_in_sources():
    """Names of the environment variables the sources look up, as far as a scan can tell:
    string literals passed to an environment lookup (env("X"), getenv("X"), a function taking
    env and a name, or env and a list of names). The unit tests beside the sources, and what they
    share in src/testing/, are no sources of zol."""
    name = r'"([A-Za-z_][A-Za-z0-9_]*)"'
    patterns = [
        re.compile(r"\b(?:get)?env\w*\s*\(\s*" + name),
        re.compile(r"\(\s*env\w*\s*,\s*" + name),
    ]
    list_pattern = re.compile(r"\(\s*env\w*\s*,\s*\{([^}]*)\}")
    found = set()
    for path in sorted((REPO / "src").rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
            continue
        if path.stem.endswith("_test") or "testing" in path.relative_to(REPO / "src").parts[:1]:
            continue
        text = path.read_text(errors="replace")
        for pattern in patterns:
            found.update(m.group(1) for m in pattern.finditer(text))
        for m in list_pattern.finditer(text):
            found.update(re.findall(name, m.group(1)))
    return found


def cpack(test_case=None):
    """Makes the build's packages with cpack, as `cmake --build BUILD --target package` does,
    into a new directory (not the build's own), and returns that directory."""
    require_tools("cpack")
    out = temp_dir(test_case)
    env = dict(os.environ)
    # As scripts/release.sh makes them: every date inside is the commit's.
    if "SOURCE_DATE_EPOCH" not in env:
        done = subprocess.run(["git", "-C", REPO, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True)
        if done.returncode == 0 and done.stdout.strip():
            env["SOURCE_DATE_EPOCH"] = done.stdout.strip()
    run(["cpack", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", out], cwd=BUILD_DIR,
        env=env)
    return out


def machine_of(binary):
    """The architecture of an ELF program as the portable packages name it: x86_64, aarch64."""
    machine = re.search(r"Machine:\s+(.*)", run(["readelf", "-h", binary]).stdout.decode())
    return {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64"}[machine.group(1).strip()]


DEBIAN_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}


def tool(name):
    """The full path of a tool, looked for in the system's folders too (chroot lives in
    /usr/sbin, which a user's PATH may not name)."""
    path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin:/usr/bin:/bin")
    if path is None:
        require_tools(name)
    return path


def _die_with_parent():
    # PR_SET_PDEATHSIG (1): the child gets SIGKILL when the test process ends, however it ends;
    # it stays set across exec.
    import ctypes
    import signal
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0)


def namespace_holder(script, userns=False):
    """Starts sh running script in a mount namespace of its own (unshare), as a process that
    dies with the test process; the script must print "up" once its mounts are made, then
    sleep. The mounts exist only in that namespace and go away with it."""
    argv = ["unshare", *(["--map-root-user"] if userns else []), "--mount", "--propagation",
            "private", "sh", "-c", script]
    holder = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, preexec_fn=_die_with_parent)
    if holder.stdout.readline() != b"up\n":
        holder.wait(timeout=30)
        err = holder.stderr.read().decode(errors="replace")
        holder.stdout.close()
        holder.stderr.close()
        raise AssertionError("could not make the mounts: " + err)
    return holder


def stop_holder(holder):
    """Ends a namespace_holder process, and with it its namespace and mounts."""
    try:
        os.killpg(holder.pid, 9)
    except ProcessLookupError:
        pass
    holder.wait()
    holder.stdout.close()
    holder.stderr.close()
