"""scripts/apt.sh against apt's real locks: apt_get waits for them instead of failing.

Each case points apt-get at a private package-lists directory, dpkg state and cache (no
sources, so nothing is fetched) and holds one of their locks the way apt does (fcntl), from
another process, for a while. The machine's own apt state is never touched.
"""

import os
import shutil
import sys
import subprocess
import tempfile
import textwrap
import time
import unittest

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
APT_SH = os.path.join(REPO, "scripts", "apt.sh")

HOLDER = textwrap.dedent("""\
    import fcntl, os, sys, time
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    print("held", flush=True)
    time.sleep(float(sys.argv[2]))
    """)


@unittest.skipUnless(shutil.which("apt-get"), "apt-get is not installed")
class AptGetWaitsForLocks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zol-apt-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        for sub in ("lists/partial", "cache/archives/partial", "dpkg", "parts"):
            os.makedirs(os.path.join(self.dir, sub))
        open(os.path.join(self.dir, "dpkg", "status"), "w").close()
        d = self.dir
        self.private = [
            "-o", "Dir::State::Lists=%s/lists" % d, "-o", "Dir::Cache=%s/cache" % d,
            "-o", "Dir::State::status=%s/dpkg/status" % d,
            "-o", "Dir::Etc::SourceList=/dev/null", "-o", "Dir::Etc::SourceParts=%s/parts" % d,
        ]

    def hold(self, lock, seconds):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(self.dir, lock),
                                   str(seconds)], stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def apt_get(self, *args, wait=30):
        # as_root runs the command itself: these directories need no root, and the test must
        # not ask sudo for anything.
        script = 'as_root() { "$@"; }; . "$1"; shift; apt_get "$@"'
        env = dict(os.environ, ZOL_APT_LOCK_WAIT=str(wait), ZOL_APT_LOCK_INTERVAL="0.2")
        start = time.monotonic()
        run = subprocess.run(["bash", "-c", script, "bash", APT_SH, *self.private, *args],
                             stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
        return run, time.monotonic() - start

    def test_update_waits_for_the_package_lists_lock(self):
        self.hold("lists/lock", 2)
        run, took = self.apt_get("update")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertGreaterEqual(took, 1.5)
        self.assertIn(b"Could not get lock", run.stderr)
        self.assertIn(b"another package manager holds a lock", run.stderr)

    def test_install_waits_for_dpkgs_lock(self):
        self.hold("dpkg/lock-frontend", 2)
        run, took = self.apt_get("install")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertGreaterEqual(took, 1.5)

    def test_gives_up_after_the_wait(self):
        self.hold("lists/lock", 30)
        run, took = self.apt_get("update", wait=1)
        self.assertEqual(run.returncode, 100, run.stderr)
        self.assertLess(took, 15)
        self.assertIn(b"Could not get lock", run.stderr)

    def test_other_failures_are_not_tried_again(self):
        run, took = self.apt_get("install", "zol-no-such-package")
        self.assertEqual(run.returncode, 100)
        self.assertIn(b"Unable to locate package", run.stderr)
        self.assertNotIn(b"another package manager", run.stderr)
        self.assertLess(took, 10)

    def test_a_lock_that_cannot_be_taken_is_not_waited_for(self):
        # A lock file that cannot be opened fails with the same "Unable to lock" line as a held
        # one, but nobody is going to let go of it.
        os.mkdir(os.path.join(self.dir, "lists", "lock"))
        run, took = self.apt_get("update")
        self.assertEqual(run.returncode, 100)
        self.assertIn(b"Unable to lock directory", run.stderr)
        self.assertNotIn(b"another package manager", run.stderr)
        self.assertLess(took, 10)

    def test_output_goes_to_standard_error(self):
        run, _ = self.apt_get("update")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertIn(b"Reading package lists", run.stderr)


class PackageList(unittest.TestCase):
    def packages(self, *groups):
        run = subprocess.run(["bash", "-c", '. "$1"; shift; packages_in "$@"', "bash", APT_SH,
                              *groups], capture_output=True, check=True)
        return run.stdout.decode().split()

    def test_groups_read_from_the_one_file(self):
        build = self.packages("build")
        self.assertIn("cmake", build)
        self.assertIn("scdoc", build)  # the quick start makes the Debian package, man page included
        self.assertEqual(self.packages("build", "demo")[:len(build)], build)
        arm64 = self.packages("arm64")
        self.assertTrue(arm64 and all(p.endswith(":arm64") for p in arm64), arm64)
        everything = self.packages("build", "demo", "test", "arm64")
        self.assertEqual(len(everything), len(set(everything)), "a package is listed twice")
        self.assertEqual(self.packages("no-such-group"), [])


if __name__ == "__main__":
    unittest.main()
