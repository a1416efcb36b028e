"""The Windows installer that `cmake --build build-windows --target package` makes beside the zip
(packaging/windows/msi.cmake): what it holds, and what it does under Wine. `msiexec /i file.msi
/qn` puts zol.exe under Program Files and its folder on the system Path, so that a new console
runs `zol version` by name; `msiexec /x` takes both away again.

It runs in a Wine prefix of its own, made for the test and removed after it (scripts/wine-env.sh
with ZOL_WINEPREFIX), so that the prefix the other Windows tests share never has zol installed.
Run by CTest in the Windows build, which passes ZOL_BUILD_DIR and ZOL_VERSION.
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
WINE_ENV = str(REPO / "scripts" / "wine-env.sh")
ENV_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
INSTALLDIR = "C:\\Program Files\\zol\\"
EPOCH = "1767225600"   # 2026-01-01T00:00:00Z


def run(args, **kwargs):
    kwargs.setdefault("timeout", 600)
    done = subprocess.run([str(a) for a in args], capture_output=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed with status %d:\n%s%s" % (
            " ".join(str(a) for a in args), done.returncode,
            done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")))
    return done


def msi_table(msi, table):
    """The rows of an MSI table, as lists of strings (msiinfo export, without the 3 head lines)."""
    text = run(["msiinfo", "export", msi, table]).stdout.decode()
    return [line.split("\t") for line in text.splitlines()[3:]]


class MsiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not VERSION:
            raise AssertionError("ZOL_VERSION is not set (CTest passes it)")
        for tool in ("msiinfo", "msiextract", "wixl", "msibuild"):
            if shutil.which(tool) is None:
                raise AssertionError("%s is missing: apt-get install wixl msitools" % tool)
        cls.tmp = Path(tempfile.mkdtemp(prefix="zol-msi-"))
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        out = cls.tmp / "out"
        env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
        run(["cpack", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", out], env=env)
        cls.name = "zol-%s-windows-x86_64" % VERSION
        cls.msi = out / (cls.name + ".msi")
        cls.zip = out / (cls.name + ".zip")
        if not cls.msi.is_file():
            raise AssertionError("cpack made no %s: configure the build with wixl, msitools and "
                                 "python3-olefile installed" % cls.msi.name)

    # --- What it holds ------------------------------------------------------------------------

    def test_holds_the_files_of_the_zip(self):
        extracted = self.tmp / "extracted"
        run(["msiextract", "-C", extracted, self.msi])
        with zipfile.ZipFile(self.zip) as z:
            for name in ("zol.exe", "README.md", "LICENSE.txt"):
                with self.subTest(name=name):
                    self.assertEqual((extracted / "zol" / name).read_bytes(),
                                     z.read(self.name + "/" + name))
        self.assertEqual(sorted(p.name for p in (extracted / "zol").iterdir()),
                         ["LICENSE.txt", "README.md", "zol.exe"])

    def test_tables_put_the_folder_on_the_system_path(self):
        self.assertEqual(msi_table(self.msi, "Environment"),
                         [["PATH", "=-*PATH", "[~];[INSTALLDIR]", "ZolExe"]])
        sequence = {row[0]: int(row[2]) for row in msi_table(self.msi, "InstallExecuteSequence")}
        # Where Windows Installer's own sequences have them: the old value goes before the files
        # are removed, the new one after they are installed.
        self.assertEqual(sequence["RemoveEnvironmentStrings"], 3300)
        self.assertEqual(sequence["WriteEnvironmentStrings"], 5200)
        self.assertLess(sequence["InstallValidate"], 3300)
        self.assertLess(sequence["RemoveFiles"], sequence["InstallFiles"])
        self.assertLess(sequence["InstallFiles"], 5200)
        self.assertLess(5200, sequence["InstallFinalize"])
        directories = {row[0]: row for row in msi_table(self.msi, "Directory")}
        self.assertEqual(directories["INSTALLDIR"][1:], ["ProgramFiles64Folder", "zol"])
        properties = dict(row[:2] for row in msi_table(self.msi, "Property"))
        self.assertEqual(properties["ProductVersion"], VERSION)
        self.assertEqual(properties["ALLUSERS"], "1")

    def test_summary_is_the_same_for_every_build(self):
        summary = run(["msiinfo", "suminfo", self.msi]).stdout.decode()
        self.assertIn("Template: x64;1033\n", summary)
        # The dates are SOURCE_DATE_EPOCH's, not the time of the build.
        self.assertIn("Created: Thu Jan  1 00:00:00 2026\n", summary)
        self.assertIn("Last saved: Thu Jan  1 00:00:00 2026\n", summary)
        # And a second package of the same files is the same file.
        again = self.tmp / "again"
        run(["cpack", "--config", BUILD_DIR / "CPackConfig.cmake", "-B", again],
            env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
        self.assertEqual((again / self.msi.name).read_bytes(), self.msi.read_bytes())

    # --- Installed under Wine -----------------------------------------------------------------

    def wine(self, script):
        """Runs a bash script with the test's own Wine prefix set up (its server started by
        wine-env.sh); returns its standard output."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "ZOL_WINE"))}
        env["ZOL_WINEPREFIX"] = str(self.prefix)
        env["MSI"] = str(self.msi)
        done = subprocess.run([WINE_ENV, "bash", "-c", "set -euo pipefail\n" + script],
                              env=env, capture_output=True, timeout=600,
                              stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError("the Wine script failed with status %d:\n%s\n%s%s" % (
                done.returncode, script, done.stdout.decode(errors="replace"),
                done.stderr.decode(errors="replace")))
        return done.stdout.decode(errors="replace").replace("\r\n", "\n")

    def system_path(self):
        out = self.wine('wine reg query "%s" /v PATH' % ENV_KEY)
        line = [l for l in out.splitlines() if l.strip().startswith("PATH")][0]
        return line.split("REG_EXPAND_SZ", 1)[1].strip()

    def test_installs_onto_the_path_and_goes_away_again(self):
        self.prefix = self.tmp / "wine-prefix"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "ZOL_WINE"))}
        env["ZOL_WINEPREFIX"] = str(self.prefix)
        self.addCleanup(subprocess.run, [WINE_ENV, "--stop"], env=env, capture_output=True,
                        timeout=120)
        before = self.system_path()
        self.assertNotIn("zol", before.lower())
        program = self.prefix / "drive_c" / "Program Files" / "zol" / "zol.exe"

        self.wine('wine msiexec /i "$(winepath -w "$MSI")" /qn')
        self.assertTrue(program.is_file())
        with zipfile.ZipFile(self.zip) as z:
            self.assertEqual(program.read_bytes(), z.read(self.name + "/zol.exe"))
        after_install = self.system_path()
        self.assertEqual(after_install.rstrip(";").split(";"),
                         before.rstrip(";").split(";") + [INSTALLDIR])
        # A new console finds zol by its name alone.
        out = self.wine('cd /; wine cmd /c "zol version"')
        self.assertEqual(out.strip(), "zol %s" % VERSION)

        self.wine('wine msiexec /x "$(winepath -w "$MSI")" /qn')
        self.assertFalse(program.exists())
        self.assertFalse(program.parent.exists())
        after_removal = self.system_path()
        # Wine's Windows Installer leaves the separator it added at the end.
        self.assertEqual(after_removal.rstrip(";"), before.rstrip(";"))
        out = self.wine('cd /; wine cmd /c "zol version" || true')
        self.assertNotIn("zol %s" % VERSION, out)


if __name__ == "__main__":
    unittest.main()
