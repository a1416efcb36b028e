"""The launcher tests/windows/zol-wine starts Wine with the kernel's address-space randomisation
off, and a program that Wine starts in turn (CreateProcessW) inherits that.

With it on, Debian's Wine loader (a program at a fixed address, with no preloader) gets its heap
anywhere in the gigabyte above it, and about one start in a few thousand that heap covers the
page Wine maps at 0x7ffe0000 for every Windows process: Wine then ends with status 1 before the
program runs, printing nothing under WINEDEBUG=-all, and from CreateProcessW the start fails with
ERROR_INTERNAL_ERROR. The cases look at a running zol.exe and at one started by zol_spawn.exe.

Run by CTest in the Windows build, in a shell that has sourced scripts/wine-env.sh; CTest passes
ZOL_EXE, ZOL_WINE and ZOL_WINE_SPAWN.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

ZOL_EXE = os.environ.get("ZOL_EXE", "")
WINE = os.environ.get("ZOL_WINE", "")
SPAWN = os.environ.get("ZOL_WINE_SPAWN", "")
# personality(2): the flag that turns address-space randomisation off.
ADDR_NO_RANDOMIZE = 0x0040000


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def marked(mark):
    """The process ids whose environment holds mark (Wine starts a program's process apart from
    the one that asked for it, not as its child, with the program's environment)."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(name))
            except OSError:
                pass
    return found


def running_zol(pid):
    """Whether pid is zol.exe itself: Wine's loader gives the process the program's name (before
    that its first word is setarch, the wine script or the loader; a child not yet started is a
    copy of its parent)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")[0].endswith(b"zol.exe")
    except OSError:
        return False


def personality(pid):
    with open("/proc/%d/personality" % pid) as f:
        return int(f.read(), 16)


def wait_for(find, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.05)
    raise AssertionError("no zol.exe showed up within %d s" % timeout)


class LauncherTest(unittest.TestCase):
    def setUp(self):
        for name, value in (("ZOL_EXE", ZOL_EXE), ("ZOL_WINE", WINE), ("ZOL_WINE_SPAWN", SPAWN)):
            if not value or not os.path.isfile(value):
                self.fail("%s does not name a file: %r (CTest passes it)" % (name, value))
        if subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode != 0:
            self.skipTest("this system refuses to turn address-space randomisation off")
        self.appdata = tempfile.mkdtemp(prefix="zol-launcher-")
        self.mark = os.path.basename(self.appdata)
        self.addCleanup(shutil.rmtree, self.appdata, True)

    def start(self, *args):
        """Starts args through the launcher with zol.exe waiting for its standard input (a
        summary to send); returns the process."""
        env = dict(os.environ, AppData=win_path(self.appdata), ZOL_API_KEY="zol_live_launcher",
                   ZOL_BASE_URL="http://127.0.0.1:9", ZOL_LAUNCHER_TEST=self.mark)
        env.pop("ZOL_WINE_EXE", None)
        proc = subprocess.Popen([WINE, *args], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            proc.stdin.close()
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.addCleanup(end)
        return proc

    def assertNotRandomised(self, pid):
        self.assertTrue(personality(pid) & ADDR_NO_RANDOMIZE,
                        "pid %d runs with personality %#x" % (pid, personality(pid)))

    def test_wine_runs_without_address_randomisation(self):
        proc = self.start(ZOL_EXE, "summary", "set", "x")
        # setarch, the wine script and the loader each exec the next: one process.
        wait_for(lambda: running_zol(proc.pid))
        self.assertNotRandomised(proc.pid)

    def test_a_program_started_by_a_windows_program_inherits_it(self):
        line = '"%s" summary set x' % win_path(ZOL_EXE).replace("\\", "\\\\")
        proc = self.start(SPAWN, line)
        mark = b"ZOL_LAUNCHER_TEST=" + self.mark.encode()
        child = wait_for(lambda: [p for p in marked(mark) if p != proc.pid and running_zol(p)])[0]
        self.assertNotRandomised(child)


if __name__ == "__main__":
    unittest.main()
