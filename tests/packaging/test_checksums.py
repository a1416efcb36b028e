"""The README's line that checks one downloaded release file against SHA256SUMS, run with GNU
coreutils and with BusyBox (Alpine's sha256sum, which has no --ignore-missing), on a SHA256SUMS
made the way scripts/release.sh makes it, in a folder that holds only some of the files."""

import os
import re
import shutil
import subprocess
import unittest

import support

RELEASE_FILES = ["zol-0.1.0-1.aarch64.rpm", "zol-0.1.0-1.x86_64.rpm",
                 "zol-0.1.0-linux-aarch64.tar.gz", "zol-0.1.0-linux-x86_64.tar.gz",
                 "zol-0.1.0-windows-x86_64.msi", "zol-0.1.0-windows-x86_64.zip",
                 "zol_0.1.0_amd64.deb", "zol_0.1.0_arm64.deb"]


def readme_check_line():
    """The README's checking line, as a format with {} for the file name."""
    readme = (support.REPO / "README.md").read_text()
    lines = re.findall(r"(?m)^grep ' (\S+)\$' SHA256SUMS \| sha256sum -c$", readme)
    if len(lines) != 1:
        raise AssertionError("the README has %d checking lines (grep ' FILE$' SHA256SUMS | "
                             "sha256sum -c), not one" % len(lines))
    return "grep ' {}$' SHA256SUMS | sha256sum -c", lines[0]


class ChecksumLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.line, cls.named = readme_check_line()
        cls.tools = {"GNU coreutils": None}
        busybox = shutil.which("busybox")
        if busybox is None:
            raise AssertionError("busybox is missing: apt-get install busybox")
        # A folder in which sh, grep and sha256sum are BusyBox's applets and nothing else is.
        cls.busybox_bin = support.temp_dir()
        for applet in ("sh", "grep", "sha256sum"):
            os.symlink(busybox, cls.busybox_bin / applet)
        cls.tools["BusyBox"] = cls.busybox_bin

    def check(self, tool_dir, downloaded, sums, name):
        """Runs the README's line for name in a folder holding the files downloaded and sums."""
        folder = support.temp_dir(self)
        for file_name, content in downloaded.items():
            (folder / file_name).write_bytes(content)
        (folder / "SHA256SUMS").write_text(sums)
        line = self.line.format(name)
        if tool_dir is None:
            argv, env = ["sh", "-c", line], {"PATH": "/usr/bin:/bin"}
        else:
            argv, env = [tool_dir / "sh", "-c", line], {"PATH": str(tool_dir)}
        done = subprocess.run([str(a) for a in argv], cwd=folder, env=env, capture_output=True,
                              timeout=60)
        return done.returncode, done.stdout.decode()

    def sums(self):
        """SHA256SUMS over every release file, as scripts/release.sh writes it."""
        folder = support.temp_dir(self)
        for name in RELEASE_FILES:
            (folder / name).write_bytes(name.encode() * 1000)
        listed = sorted(os.listdir(folder))
        done = support.run(["sha256sum", *listed], cwd=folder, env={"LC_ALL": "C",
                                                                   "PATH": "/usr/bin:/bin"})
        return done.stdout.decode()

    def test_the_readme_names_a_release_file(self):
        self.assertIn(self.named, RELEASE_FILES)

    def test_each_tool(self):
        sums = self.sums()
        for tool, tool_dir in self.tools.items():
            for name in RELEASE_FILES:
                with self.subTest(tool=tool, file=name):
                    # Only that file downloaded: the other lines of SHA256SUMS do not matter.
                    status, out = self.check(tool_dir, {name: name.encode() * 1000}, sums, name)
                    self.assertEqual((status, out), (0, "%s: OK\n" % name))
            with self.subTest(tool=tool, case="changed file"):
                name = RELEASE_FILES[0]
                status, out = self.check(tool_dir, {name: b"something else"}, sums, name)
                self.assertNotEqual(status, 0)
                self.assertEqual(out, "%s: FAILED\n" % name)
            with self.subTest(tool=tool, case="file not in SHA256SUMS"):
                status, out = self.check(tool_dir, {"zol-9.tar.gz": b"x"}, sums, "zol-9.tar.gz")
                self.assertNotEqual(status, 0)
                self.assertNotIn("OK", out)


if __name__ == "__main__":
    unittest.main()
