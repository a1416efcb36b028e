"""The packages of the portable build, which are the release's Linux files: the tarball, the .deb
and the .rpm that cpack makes from one static program. The .deb depends on no package and the
.rpm requires no library; both carry the same files as the tarball, laid out under /usr, and the
.rpm installs into an empty rpm root and runs there (under qemu for aarch64). The .deb is
installed into Debian roots by test_debian_roots."""

import os
import re
import shutil
import subprocess
import tarfile
import unittest

import support
from test_deb import PACKAGE_FILES, control_fields

RPM_FILES = {
    "/usr/bin/zol": 0o755,
    "/usr/share/man/man1/zol.1.gz": 0o644,
    "/usr/share/bash-completion/completions/zol": 0o644,
    "/usr/share/zsh/site-functions/_zol": 0o644,
    "/usr/share/fish/vendor_completions.d/zol.fish": 0o644,
    "/usr/share/doc/zol/README.md": 0o644,
    "/usr/share/doc/zol/LICENSE": 0o644,
}


def rpm_query(package, *query):
    return support.run(["rpm", "-qp", *query, package]).stdout.decode()


class ReleasePackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("cpack", "dpkg-deb", "rpm", "rpmbuild", "readelf", "lintian",
                              "rpmlint")
        support.man_page_built()
        cls.version = support.zol_version()
        cls.arch = support.machine_of(support.ZOL_BIN)
        cls.debian_arch = support.DEBIAN_ARCH[cls.arch]
        cls.out = support.cpack()
        cls.tarball = cls.out / ("zol-%s-linux-%s.tar.gz" % (cls.version, cls.arch))
        cls.deb = cls.out / ("zol_%s_%s.deb" % (cls.version, cls.debian_arch))
        cls.rpm = cls.out / ("zol-%s-1.%s.rpm" % (cls.version, cls.arch))
        cls.deb_root = cls.out / "deb-root"
        support.run(["dpkg-deb", "--extract", cls.deb, cls.deb_root])
        cls.top = cls.tarball.name[:-len(".tar.gz")]
        with tarfile.open(cls.tarball) as tar:
            cls.tar_files = {m.name[len(cls.top) + 1:]: tar.extractfile(m).read()
                             for m in tar.getmembers() if m.isfile()}

    def test_three_packages_and_nothing_else(self):
        made = sorted(p.name for p in self.out.iterdir() if p.is_file())
        self.assertEqual(made, sorted([self.tarball.name, self.deb.name, self.rpm.name]))

    def test_deb_depends_on_nothing(self):
        fields = control_fields(self.deb)
        self.assertEqual(fields["Architecture"], self.debian_arch)
        self.assertEqual(fields["Version"], self.version)
        for name in ("Depends", "Pre-Depends"):
            self.assertNotIn(name, fields)
        self.assertEqual(fields["Recommends"], "ca-certificates")
        listing = support.run(["dpkg-deb", "--contents", self.deb]).stdout.decode()
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(files, PACKAGE_FILES)

    def test_every_package_carries_the_same_program_and_files(self):
        program = self.tar_files["bin/zol"]
        self.assertEqual(program[:4], b"\x7fELF")
        # Stripped of the sections that name the compiler and the build, in all three.
        sections = support.run(["readelf", "-S", "-W", self.deb_root / "usr/bin/zol"]).stdout.decode()
        for section in (".symtab", ".debug_info", ".comment"):
            self.assertNotIn(" %s " % section, sections)
        # With the segments the build's program has: stripping a section that is loaded would
        # lose some of them, the read-only relocations (GNU_RELRO) among them.
        def segments(path):
            text = support.run(["readelf", "--program-headers", "--wide", path]).stdout.decode()
            return re.findall(r"(?m)^\s+([A-Z][A-Z_]+\s+0x.*)$", text)
        packed = segments(self.deb_root / "usr/bin/zol")
        self.assertIn("GNU_RELRO", " ".join(packed))
        self.assertEqual(packed, segments(support.ZOL_BIN))
        self.assertEqual((self.deb_root / "usr/bin/zol").read_bytes(), program)
        rpm_root = self.rpm_extracted()
        self.assertEqual((rpm_root / "usr/bin/zol").read_bytes(), program)
        same = {"share/man/man1/zol.1.gz": "usr/share/man/man1/zol.1.gz",
                "share/bash-completion/completions/zol": "usr/share/bash-completion/completions/zol",
                "share/fish/vendor_completions.d/zol.fish": "usr/share/fish/vendor_completions.d/zol.fish",
                "share/zsh/site-functions/_zol": "usr/share/zsh/vendor-completions/_zol",
                "share/doc/zol/README.md": "usr/share/doc/zol/README.md"}
        for in_tar, in_deb in same.items():
            with self.subTest(file=in_tar):
                self.assertEqual((self.deb_root / in_deb).read_bytes(), self.tar_files[in_tar])
                in_rpm = in_deb.replace("zsh/vendor-completions", "zsh/site-functions")
                self.assertEqual((rpm_root / in_rpm).read_bytes(), self.tar_files[in_tar])
        self.assertEqual((rpm_root / "usr/share/doc/zol/LICENSE").read_bytes(),
                         self.tar_files["share/doc/zol/LICENSE"])

    def rpm_extracted(self):
        """The files of the rpm, unpacked (not installed) into a new directory."""
        root = support.temp_dir(self)
        support.require_tools("rpm2cpio", "cpio")
        payload = support.run(["rpm2cpio", self.rpm]).stdout
        support.run(["cpio", "-idm", "--quiet", "--no-absolute-filenames"], input=payload,
                    cwd=root)
        return root

    def test_rpm_fields_and_requirements(self):
        self.assertEqual(rpm_query(self.rpm, "--queryformat",
                                   "%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE} %{URL}"),
                         "zol %s 1 %s MIT https://zol.dev" % (self.version, self.arch))
        # Nothing but the features of rpm itself that the package's format needs.
        requires = rpm_query(self.rpm, "--requires").splitlines()
        self.assertTrue(requires)
        for line in requires:
            self.assertRegex(line, r"^rpmlib\(")
        # Not relocatable: the completions and the manual page are found under /usr only.
        self.assertEqual(rpm_query(self.rpm, "--queryformat", "%{PREFIXES}"), "(none)")
        files = {}
        for line in rpm_query(self.rpm, "--queryformat", "[%{FILEMODES:octal} %{FILENAMES}\n]"
                              ).splitlines():
            mode, path = line.split(" ", 1)
            files[path] = int(mode, 8)
        owned_dirs = {p for p, m in files.items() if m & 0o170000 == 0o040000}
        self.assertEqual(owned_dirs, {"/usr/share/doc/zol"})
        self.assertEqual({p: m & 0o7777 for p, m in files.items() if p not in owned_dirs},
                         RPM_FILES)
        self.assertIn("/usr/share/doc/zol/README.md", rpm_query(self.rpm, "--docfiles").split())
        self.assertEqual(rpm_query(self.rpm, "--licensefiles").split(),
                         ["/usr/share/doc/zol/LICENSE"])
        changelog = rpm_query(self.rpm, "--changelog")
        self.assertTrue(changelog.startswith("* "), changelog)
        self.assertIn("- %s-1\n" % self.version, changelog)

    def test_rpmlint_finds_nothing_but_what_its_configuration_explains(self):
        config = support.REPO / "packaging" / "rpm" / "rpmlint.toml"
        done = subprocess.run(["rpmlint", "-c", str(config), str(self.rpm)], capture_output=True,
                              text=True, timeout=300)
        print("\nrpmlint:\n" + done.stdout, end="")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(" 0 errors, 0 warnings", done.stdout)

    def test_lintian_finds_no_error_or_warning(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info",
                               str(self.deb)], capture_output=True, text=True, timeout=600)
        print("\nlintian:\n" + done.stdout, end="")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")
        # Every override is still needed: lintian names one that matched nothing.
        self.assertNotIn("unused-override", done.stdout)
        self.assertNotIn("mismatched-override", done.stdout)

    def test_rpm_installs_into_an_empty_root_and_runs_there(self):
        root = support.temp_dir(self)
        support.run(["rpm", "--root", root, "--initdb"])
        # An aarch64 package is not for this machine: rpm installs it when told to.
        cross = [] if self.arch == os.uname().machine else ["--ignorearch"]
        support.run(["rpm", "--root", root, "-i", *cross, self.rpm])
        self.assertEqual(support.run(["rpm", "--root", root, "-q", "zol"]).stdout.decode(),
                         "zol-%s-1.%s\n" % (self.version, self.arch))
        support.run(["rpm", "--root", root, "--verify", "zol"])
        argv = ["/usr/bin/zol", "version"]
        if cross:
            shutil.copy(shutil.which("qemu-%s-static" % self.arch), root / "qemu")
            argv = ["/qemu"] + argv
        done = support.run([support.tool("chroot"), root] + argv, env={"PATH": "/usr/bin"})
        self.assertEqual(done.stdout.decode(), "zol %s\n" % self.version)
        # And goes away again, every file of it.
        support.run(["rpm", "--root", root, "-e", "zol"])
        for path in RPM_FILES:
            self.assertFalse(os.path.lexists(str(root) + path), path)


if __name__ == "__main__":
    unittest.main()
