"""The Debian package that CPack makes from the build: name, control fields, contents, the
binary in it, the copyright file and changelog, and what lintian says of it."""

import gzip
import os
import re
import subprocess
import unittest

import support

PACKAGE_FILES = {
    "./usr/bin/zol": "-rwxr-xr-x",
    "./usr/share/man/man1/zol.1.gz": "-rw-r--r--",
    "./usr/share/bash-completion/completions/zol": "-rw-r--r--",
    "./usr/share/zsh/vendor-completions/_zol": "-rw-r--r--",
    "./usr/share/fish/vendor_completions.d/zol.fish": "-rw-r--r--",
    "./usr/share/doc/zol/README.md": "-rw-r--r--",
    "./usr/share/doc/zol/copyright": "-rw-r--r--",
    "./usr/share/doc/zol/changelog.gz": "-rw-r--r--",
    "./usr/share/lintian/overrides/zol": "-rw-r--r--",
}


def control_fields(deb):
    """The fields of the package's control file, continuation lines joined with newlines."""
    text = support.run(["dpkg-deb", "--field", deb]).stdout.decode()
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and name:
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def gzip_header(path):
    """The time stamp, flags and extra flags of a gzip file's header."""
    with open(path, "rb") as f:
        head = f.read(10)
    assert head[:2] == b"\x1f\x8b", path
    return int.from_bytes(head[4:8], "little"), head[3], head[8]


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("cpack", "dpkg-deb", "dpkg-shlibdeps", "dpkg", "file", "readelf",
                              "lintian")
        support.man_page_built()
        cls.version = support.zol_version()
        native = support.run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        cls.arch = os.environ.get("ZOL_DEBIAN_ARCH") or native
        cls.cross = cls.arch != native
        out = support.temp_dir()
        support.run(["cpack", "--config", support.BUILD_DIR / "CPackConfig.cmake", "-B", out],
                    cwd=support.BUILD_DIR)
        debs = sorted(p.name for p in out.glob("*.deb"))
        expected = "zol_%s_%s.deb" % (cls.version, cls.arch)
        if debs != [expected]:
            raise AssertionError("cpack made %s, not %s" % (debs, expected))
        cls.deb = out / expected
        cls.fields = control_fields(cls.deb)
        cls.root = out / "root"
        support.run(["dpkg-deb", "--extract", cls.deb, cls.root])

    def test_control_fields(self):
        f = self.fields
        self.assertEqual(f["Package"], "zol")
        self.assertEqual(f["Version"], self.version)
        self.assertEqual(f["Architecture"], self.arch)
        self.assertEqual(f["Section"], "utils")
        self.assertEqual(f["Priority"], "optional")
        self.assertEqual(f["Homepage"], "https://zol.dev")
        self.assertRegex(f["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertEqual(f["Recommends"], "ca-certificates")
        synopsis, *long_lines = f["Description"].split("\n")
        self.assertEqual(synopsis, "command-line client for the zol transcription service")
        self.assertGreaterEqual(len(long_lines), 3)
        for line in long_lines:
            self.assertTrue(line.startswith(" ") and len(line) <= 80, line)
        self.assertIn(" .", long_lines)

    def test_depends_on_the_packages_of_the_linked_libraries(self):
        depends = {}
        for item in self.fields["Depends"].split(","):
            match = re.fullmatch(r"\s*([a-z0-9.+-]+)(?: \((>=) ([^)]+)\))?\s*", item)
            self.assertIsNotNone(match, item)
            depends[match.group(1)] = match.group(3)
        self.assertIn("libcurl4", depends)
        self.assertIn("libc6", depends)
        # Every shared library the binary names comes from a package it depends on, with a
        # minimum version.
        binary = self.root / "usr/bin/zol"
        dynamic = support.run(["readelf", "-d", binary]).stdout.decode()
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertIn("libcurl.so.4", needed)
        ldd = "" if self.cross else support.run(["ldd", binary]).stdout.decode()
        for soname in needed:
            with self.subTest(library=soname):
                if self.cross:
                    # The machine's ldd cannot load another architecture's program: the
                    # library is looked up where multiarch puts that architecture's.
                    path = self.multiarch_library(soname)
                else:
                    # The dynamic loader, when named, shows as its own path with no "=>".
                    match = re.search(r"^\s*(?:" + re.escape(soname) + r" => (\S+)|(/\S*/"
                                      + re.escape(soname) + r") \()", ldd, re.M)
                    self.assertIsNotNone(match, ldd)
                    path = match.group(1) or match.group(2)
                owner = subprocess.run(["dpkg", "-S", os.path.realpath(path)],
                                       capture_output=True, text=True)
                if owner.returncode != 0:   # /lib is a link to /usr/lib on Debian 12
                    owner = support.run(["dpkg", "-S", path], text=True)
                package = owner.stdout.split(":")[0]
                self.assertIn(package, depends)
                self.assertTrue(depends[package], "no minimum version for " + package)

    def multiarch_library(self, soname):
        """The path of the shared library soname of the package's architecture."""
        triplet = support.run(["dpkg-architecture", "-a", self.arch, "-qDEB_HOST_MULTIARCH"]
                              ).stdout.decode().strip()
        for directory in ("/lib/" + triplet, "/usr/lib/" + triplet, "/lib", "/usr/lib"):
            path = os.path.join(directory, soname)
            if os.path.exists(path):
                return path
        raise AssertionError("no %s for %s" % (soname, self.arch))

    def test_contents(self):
        listing = support.run(["dpkg-deb", "--contents", self.deb]).stdout.decode()
        files, dirs = {}, set()
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
                dirs.add(path)
            else:
                files[path] = mode
        self.assertEqual(files, PACKAGE_FILES)
        # Nothing but the directories that lead to those files.
        parents = {os.path.dirname(p.rstrip("/")) + "/" for p in files}
        needed = set()
        for p in parents:
            while p not in ("./", "/"):
                needed.add(p)
                p = os.path.dirname(p.rstrip("/")) + "/"
        self.assertEqual(dirs - {"./"}, needed)

    def test_binary_is_stripped_and_runs(self):
        binary = self.root / "usr/bin/zol"
        self.assertIn(", stripped", support.run(["file", binary]).stdout.decode())
        sections = support.run(["readelf", "-S", "-W", binary]).stdout.decode()
        for section in (".symtab", ".debug_info", ".comment"):
            self.assertNotIn(" %s " % section, sections)
        done = support.run(support.EMULATOR + [binary, "version"], env={})
        self.assertEqual(done.stdout.decode(), "zol %s\n" % self.version)

    def test_copyright_names_the_mit_licence(self):
        text = (self.root / "usr/share/doc/zol/copyright").read_text()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Files: *\nCopyright: 2026 The zol developers\nLicense: Expat",
                      paragraphs[1])
        licence = paragraphs[2].split("\n")
        self.assertEqual(licence[0], "License: Expat")
        self.assertIn("The MIT License", licence[1])
        # The licence text, unfolded, is LICENSE's after its title and copyright line.
        body = "\n".join("" if l == " ." else l[1:] for l in licence[3:])
        source = (support.REPO / "LICENSE").read_text().split("\n", 4)[4]
        self.assertEqual(body.strip(), source.strip())

    def test_changelog_and_manual_page_are_compressed_for_debian(self):
        doc = self.root / "usr/share/doc/zol"
        page = self.root / "usr/share/man/man1/zol.1.gz"
        for path in (doc / "changelog.gz", page):
            with self.subTest(path=path.name):
                # gzip -9n: best compression, no name and no time stamp inside.
                mtime, flags, extra_flags = gzip_header(path)
                self.assertEqual(mtime, 0)
                self.assertEqual(flags & 0x08, 0)     # no file name
                self.assertEqual(extra_flags, 2)      # best compression
        first = gzip.open(doc / "changelog.gz", "rt").readline()
        self.assertTrue(first.startswith("zol (%s) " % self.version), first)
        self.assertEqual(gzip.open(page).read(),
                         (support.BUILD_DIR / "doc" / "zol.1").read_bytes())

    def test_binary_is_hardened(self):
        # As Debian's build flags ask: position-independent, stack canaries, relocations made
        # read-only (RELRO) after all of them were bound at start (BIND_NOW), and glibc's checked
        # variants of the copying functions (_FORTIFY_SOURCE). Control-flow protection (CET) is
        # not among Debian 12's defaults.
        support.require_tools("hardening-check")
        binary = str(self.root / "usr" / "bin" / "zol")
        done = subprocess.run(["hardening-check", "--nocfprotection", binary],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for line in ("Position Independent Executable: yes", "Stack protected: yes",
                     "Fortify Source functions: yes", "Read-only relocations: yes",
                     "Immediate binding: yes"):
            self.assertIn(line, done.stdout)

    def test_lintian_finds_no_error_or_warning(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info",
                               str(self.deb)], capture_output=True, text=True, timeout=600)
        print("\nlintian:\n" + done.stdout, end="")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")
        # Nor any hardening note, which lintian gives at the information level.
        self.assertNotRegex(done.stdout, r"(?m)^\w: zol[^:]*: hardening-")


if __name__ == "__main__":
    unittest.main()
