"""The release zip that CPack makes from the Windows build: its name, what it holds, and that the
zol.exe in it runs.

Run by CTest in the Windows build, which passes ZOL_BUILD_DIR, ZOL_EXE, ZOL_VERSION, ZOL_OBJDUMP
and ZOL_WINE (the launcher that runs a Windows program under Wine).
"""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("ZOL_BUILD_DIR") or REPO / "build-windows")
VERSION = os.environ.get("ZOL_VERSION", "")
OBJDUMP = os.environ.get("ZOL_OBJDUMP") or "x86_64-w64-mingw32-objdump"
WINE = os.environ.get("ZOL_WINE") or str(REPO / "tests" / "windows" / "zol-wine")


class ZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not VERSION:
            raise AssertionError("ZOL_VERSION is not set (CTest passes it)")
        cls.tmp = tempfile.mkdtemp(prefix="zol-zip-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        out = os.path.join(cls.tmp, "out")
        # Made the way `cmake --build build-windows --target package` makes it, into a folder
        # of its own so the build's own package is not touched.
        done = subprocess.run(["cpack", "--config", str(BUILD_DIR / "CPackConfig.cmake"),
                               "-B", out], capture_output=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError("cpack failed:\n%s%s" % (done.stdout.decode(errors="replace"),
                                                         done.stderr.decode(errors="replace")))
        cls.made = sorted(n for n in os.listdir(out) if os.path.isfile(os.path.join(out, n)))
        cls.top = "zol-%s-windows-x86_64" % VERSION
        cls.zip_path = os.path.join(out, cls.top + ".zip")

    def test_one_zip_named_for_version_and_platform(self):
        # Beside the installer of test_msi.py, when the build found the tools that make it.
        self.assertIn(self.top + ".zip", self.made)
        self.assertLessEqual(set(self.made), {self.top + ".zip", self.top + ".msi"})

    def test_contents(self):
        with zipfile.ZipFile(self.zip_path) as z:
            self.assertIsNone(z.testzip())
            files = sorted(i.filename for i in z.infolist() if not i.is_dir())
            self.assertEqual(files, [self.top + "/LICENSE.txt", self.top + "/README.md",
                                     self.top + "/zol.exe"])
            for packed, source in (("README.md", "README.md"), ("LICENSE.txt", "LICENSE")):
                with self.subTest(name=packed):
                    self.assertEqual(z.read(self.top + "/" + packed), (REPO / source).read_bytes())

    def test_packed_zol_exe_runs_and_carries_no_debug_information(self):
        unpacked = os.path.join(self.tmp, "unpacked")
        with zipfile.ZipFile(self.zip_path) as z:
            z.extractall(unpacked)
        exe = os.path.join(unpacked, self.top, "zol.exe")
        with open(exe, "rb") as f:
            self.assertEqual(f.read(2), b"MZ")
        sections = subprocess.run([OBJDUMP, "-h", exe], capture_output=True, check=True,
                                  timeout=120).stdout.decode(errors="replace")
        self.assertNotIn(".debug_", sections)
        self.assertLess(os.path.getsize(exe), os.path.getsize(os.environ.get("ZOL_EXE") or exe) + 1)
        done = subprocess.run([WINE, exe, "version"], capture_output=True, timeout=120,
                              stdin=subprocess.DEVNULL)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"zol %s\n" % VERSION.encode(), b""))


if __name__ == "__main__":
    unittest.main()
