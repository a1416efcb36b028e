"""The portable Linux build: one static program that needs nothing from the system it runs on,
hardened as Debian's build flags ask, and the tarball CPack makes of it."""

import os
import re
import subprocess
import tarfile
import unittest

import support

TARBALL_FILES = {
    "bin/zol": 0o755,
    "share/man/man1/zol.1.gz": 0o644,
    "share/bash-completion/completions/zol": 0o644,
    "share/zsh/site-functions/_zol": 0o644,
    "share/fish/vendor_completions.d/zol.fish": 0o644,
    "share/doc/zol/README.md": 0o644,
    "share/doc/zol/LICENSE": 0o644,
}


class PortableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("file", "readelf", "nm", "cpack", "hardening-check")
        cls.binary = str(support.ZOL_BIN)

    def test_static_without_any_shared_library(self):
        described = support.run(["file", "-b", self.binary]).stdout.decode()
        self.assertRegex(described, r"static(ally|-pie) linked")
        self.assertNotIn("interpreter", described)
        dynamic = support.run(["readelf", "--dynamic", "--program-headers", self.binary]).stdout.decode()
        self.assertNotIn("(NEEDED)", dynamic)
        self.assertNotIn("INTERP", dynamic)
        # glibc's ldd, asked about a program it cannot load, lists nothing.
        done = subprocess.run(["ldd", self.binary], capture_output=True, text=True, timeout=60)
        self.assertNotRegex(done.stdout, r"=>|\.so")

    def test_hardened(self):
        # PIE (static-pie: the program relocates itself, then makes those pages read-only) and
        # full RELRO. hardening-check judges a static program's relocations only: it takes a PIE
        # without a program interpreter for a shared library and finds no imported
        # __stack_chk_fail, so PIE and BIND_NOW are read from the dynamic section, and the stack
        # canaries from zol's own objects. musl has no checked variants of its functions, so
        # _FORTIFY_SOURCE does not apply; CET (cf-protection) is not among Debian 12's defaults.
        done = subprocess.run(["hardening-check", "--nofortify", "--nocfprotection",
                               "--nostackprotector", self.binary],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for line in ("Read-only relocations: yes", "Immediate binding: yes"):
            self.assertIn(line, done.stdout)
        header = support.run(["readelf", "--file-header", "--dynamic", self.binary]).stdout.decode()
        self.assertRegex(header, r"Type:\s+DYN")
        self.assertRegex(header, r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")
        self.assertRegex(header, r"\(FLAGS\)\s+.*\bBIND_NOW\b")
        # The rooms' libraries under src/ hold zol's own code, the libcurl transport among them
        # (its error buffer is an array on the stack).
        rooms = sorted((support.BUILD_DIR / "src").glob("**/libzol_*.a"))
        self.assertTrue(rooms)
        symbols = support.run(["nm", *rooms]).stdout.decode()
        self.assertRegex(symbols, r"(?m)^\s+U __stack_chk_fail$")

    def test_tarball(self):
        support.man_page_built()
        version = support.zol_version()
        machine = re.search(r"Machine:\s+(.*)", support.run(["readelf", "-h", self.binary])
                            .stdout.decode()).group(1)
        arch = {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64"}[machine.strip()]
        out = support.temp_dir()
        support.run(["cpack", "--config", support.BUILD_DIR / "CPackConfig.cmake", "-B", out],
                    cwd=support.BUILD_DIR)
        name = "zol-%s-linux-%s" % (version, arch)
        self.assertEqual(sorted(p.name for p in out.glob("*.tar.gz")), [name + ".tar.gz"])
        with tarfile.open(out / (name + ".tar.gz")) as tar:
            files = {m.name[len(name) + 1:]: m.mode & 0o777 for m in tar.getmembers()
                     if m.isfile()}
            self.assertTrue(all(m.name == name or m.name.startswith(name + "/")
                                for m in tar.getmembers()))
            packed = tar.extractfile(name + "/bin/zol").read()
        self.assertEqual(files, TARBALL_FILES)
        # The packed program is the build's, stripped of its symbols and debug data.
        self.assertLessEqual(len(packed), os.path.getsize(self.binary))
        self.assertEqual(packed[:4], b"\x7fELF")


if __name__ == "__main__":
    unittest.main()
