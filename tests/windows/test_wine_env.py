"""scripts/wine-env.sh --stop against a Wine server that several runs share: it ends the server
only when no other run holds the prefix, since ending it ends every Windows program of theirs.

Each case has a prefix of its own, empty, with a bare Wine server (no wineboot, no services):
the lock on "<prefix>.users" and the server are all that --stop looks at. Run by CTest in the
Windows build.
"""

import fcntl
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
WINE_ENV = str(REPO / "scripts" / "wine-env.sh")


class StopTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zol-wine-env-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = os.path.join(self.tmp, "prefix")
        os.mkdir(self.prefix)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.tmp,
                    "ZOL_WINEPREFIX": self.prefix, "WINEPREFIX": self.prefix}
        self.assertEqual(self.server("-p"), 0, "no server could be started")
        self.addCleanup(self.server, "-k")

    def server(self, *args):
        """Runs wineserver for this prefix; with -p its status is 0 when it started a server
        and 2 when one was up already."""
        return subprocess.run(["setsid", "-w", "wineserver", *args], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode

    def server_is_up(self):
        # Starting a second one fails while the first serves the prefix; one started here
        # instead goes at cleanup.
        return self.server("-p") == 2

    def stop(self, shell_prefix=""):
        """Runs wine-env.sh --stop, after shell_prefix (shell commands) in the same shell."""
        return subprocess.run(["bash", "-c", shell_prefix + 'exec "$0" --stop', WINE_ENV],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)

    def test_another_run_keeps_the_server_up(self):
        # Another run, as a shell that sourced wine-env.sh holds it: a shared lock on the file.
        with open(self.prefix + ".users", "a") as users:
            fcntl.flock(users, fcntl.LOCK_SH)
            for _ in range(2):
                done = self.stop()
                self.assertEqual(done.returncode, 0, done)
                self.assertIn(b"another run uses", done.stderr)
                self.assertTrue(self.server_is_up())
        done = self.stop()
        self.assertEqual((done.returncode, done.stderr), (0, b""), done)
        self.assertFalse(self.server_is_up())

    def test_the_callers_own_lock_does_not_keep_it_up(self):
        # The shell that sourced wine-env.sh passes its lock down; --stop run from it stops.
        hold = ('exec {ZOL_WINE_USERS_FD}>>"$ZOL_WINEPREFIX.users" && '
                'flock -s "$ZOL_WINE_USERS_FD" && export ZOL_WINE_USERS_FD && ')
        done = self.stop(hold)
        self.assertEqual((done.returncode, done.stderr), (0, b""), done)
        self.assertFalse(self.server_is_up())


if __name__ == "__main__":
    unittest.main()
