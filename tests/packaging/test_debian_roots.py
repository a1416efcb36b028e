"""The release .deb installed the way its users install it, with `apt-get install ./file.deb`,
into minimal roots of three Debian releases (11 bullseye, 12 bookworm, 13 trixie; the Ubuntu
releases are built from them), and run there: `zol version`, and `zol quota` over HTTPS against
the stand-in with the root's own CA bundle, to which the stand-in's CA is added the way an
administrator adds one (update-ca-certificates). Then `apt-get purge` leaves none of its files.

The roots come from scripts/debian-roots.sh (debootstrap, made once per machine and cached). Each
case mounts an overlay on its root, so the root stays as it was, in a mount namespace of its own
(unshare): the mounts go away with it however the test ends. Needs root, as chroot does.
"""

import os
import subprocess
import sys
import unittest

import support

sys.path.insert(0, str(support.REPO / "tests" / "e2e"))
from harness import StandIn  # noqa: E402

SUITES = ["bullseye", "bookworm", "trixie"]


class Root:
    """A Debian root with an overlay on top, mounted in a mount namespace held open by a
    sleeping process; commands run in it through nsenter and chroot."""

    def __init__(self, lower, work):
        self.dir = work / "root"
        for name in ("upper", "work", "root"):
            (work / name).mkdir()
        script = ("set -e; mount -t overlay overlay -o lowerdir={l},upperdir={u},workdir={w} {r};"
                  " mount --bind /dev {r}/dev; mount -t proc proc {r}/proc; echo up;"
                  " exec sleep 100000").format(l=lower, u=work / "upper", w=work / "work",
                                                r=self.dir)
        self.holder = support.namespace_holder(script)

    def run(self, *argv, env=None, check=True):
        """Runs argv in the root as root, with a clean environment."""
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LC_ALL": "C.UTF-8",
                "DEBIAN_FRONTEND": "noninteractive"}
        base.update(env or {})
        args = [support.tool("nsenter"), "--mount", "--target", str(self.holder.pid), "--root",
                support.tool("chroot"), self.dir,
                "env", "-i"] + ["%s=%s" % kv for kv in base.items()] + list(argv)
        if check:
            return support.run(args, timeout=600)
        return subprocess.run([str(a) for a in args], capture_output=True, timeout=600)

    def copy_in(self, source, inside):
        """Copies a file of this machine to a path in the root, through the namespace: only
        there is the overlay mounted."""
        support.run(["nsenter", "--mount", "--target", str(self.holder.pid), "--root", "cp", source,
                     str(self.dir) + inside])

    def close(self):
        support.stop_holder(self.holder)


@unittest.skipUnless(os.geteuid() == 0, "needs root: debootstrap, mount and chroot")
class DebianRootsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("cpack", "unshare", "nsenter")
        support.tool("debootstrap")
        support.man_page_built()
        cls.version = support.zol_version()
        cls.arch = support.DEBIAN_ARCH[support.machine_of(support.ZOL_BIN)]
        native = support.run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        # The roots are this machine's architecture. An arm64 package goes into them as a
        # foreign one, as multiarch allows for a package that depends on nothing, and its
        # program runs under qemu-user-static, copied into the root.
        cls.foreign = cls.arch != native
        cls.qemu = support.tool("qemu-aarch64-static") if cls.foreign else None
        made = support.run([support.REPO / "scripts" / "debian-roots.sh", *SUITES],
                           timeout=3600)
        cls.roots = dict(zip(SUITES, made.stdout.decode().split()))
        cls.deb = support.cpack() / ("zol_%s_%s.deb" % (cls.version, cls.arch))
        cls.standin = StandIn()
        cls.standin.start()
        cls.addClassCleanup(cls.standin.stop)

    def test_installs_runs_and_goes_away_on_each_release(self):
        for suite in SUITES:
            with self.subTest(suite=suite):
                self.check_suite(suite)

    def check_suite(self, suite):
        root = Root(self.roots[suite], support.temp_dir(self))
        self.addCleanup(root.close)
        root.copy_in(self.deb, "/tmp/" + self.deb.name)
        zol = ["zol"]
        if self.foreign:
            root.run("dpkg", "--add-architecture", self.arch)
            root.copy_in(self.qemu, "/usr/local/bin/qemu-aarch64-static")
            zol = ["/usr/local/bin/qemu-aarch64-static", "/usr/bin/zol"]
        done = root.run("apt-get", "install", "--yes", "-o", "Dpkg::Use-Pty=0",
                        "/tmp/" + self.deb.name)
        log = done.stdout.decode()
        # apt installs zol and nothing else: it depends on nothing, and the root has the
        # ca-certificates it recommends.
        self.assertRegex(log, r"(?m)^The following NEW packages will be installed:\n\s+zol(:%s)?\n"
                         % self.arch)
        self.assertRegex(log, r"(?m)^0 upgraded, 1 newly installed, 0 to remove")
        status = root.run("dpkg-query", "-W", "-f", "${Status} ${Version} ${Architecture}", "zol")
        self.assertEqual(status.stdout.decode(),
                         "install ok installed %s %s" % (self.version, self.arch))
        version = root.run(*zol, "version")
        self.assertEqual(version.stdout.decode(), "zol %s\n" % self.version)
        # man finds the page where the package put it, when the root has man-db (minbase has
        # not); the file is there either way.
        self.assertTrue(root.run("test", "-s", "/usr/share/man/man1/zol.1.gz", check=False)
                        .returncode == 0)

        # The root's own CA bundle, with the stand-in's CA added as a local authority.
        root.run("mkdir", "-p", "/usr/local/share/ca-certificates")
        root.copy_in(self.standin.ca_file, "/usr/local/share/ca-certificates/zol-test-ca.crt")
        root.run("update-ca-certificates")
        env = {"ZOL_API_KEY": self.standin.token,
               "ZOL_BASE_URL": "https://127.0.0.1:%d" % self.standin.https_port}
        quota = root.run(*zol, "quota", env=env, check=False)
        self.assertEqual((quota.returncode, quota.stderr.decode()), (0, ""))
        self.assertIn(b'"plan"', quota.stdout)
        # Without the CA in the bundle the same request fails: the bundle was what zol used.
        root.run("rm", "/usr/local/share/ca-certificates/zol-test-ca.crt")
        root.run("update-ca-certificates", "--fresh")
        refused = root.run(*zol, "quota", env=env, check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertRegex(refused.stderr.decode(), r"^zol: .*certificate")

        listed = root.run("dpkg-query", "-L", "zol").stdout.decode().split()
        files = [p for p in listed
                 if root.run("test", "-f", p, check=False).returncode == 0]
        self.assertIn("/usr/bin/zol", files)
        root.run("apt-get", "purge", "--yes", "-o", "Dpkg::Use-Pty=0", "zol")
        for path in files:
            self.assertNotEqual(root.run("test", "-e", path, check=False).returncode, 0, path)


if __name__ == "__main__":
    unittest.main()
