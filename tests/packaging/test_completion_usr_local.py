"""The completions where a user who unpacks the portable tarball into /usr/local gets them, with
no configuration of the shell beyond turning completion on: a real /usr/local (a fresh one,
mounted in a mount namespace of this test's own, so the machine's stays as it is) holds the
tarball unpacked with the README's line, or `cmake --install` of a build that makes no tarball.

bash-completion finds share/bash-completion/completions beside the command's bin folder, zsh's
default fpath holds /usr/local/share/zsh/site-functions, and fish reads
/usr/local/share/fish/vendor_completions.d when XDG_DATA_DIRS names /usr/local/share, as login
sessions set it (fish 3.6 does not look there when XDG_DATA_DIRS is unset: the README says so).
"""

import os
import re
import unittest

import support
from test_completion import PtyShell, inserted, zshrc

CASES = [
    ("zol ", {"version", "auth", "quota", "list", "search", "get", "status", "submit", "summary"}),
    ("zol su", {"submit", "summary"}),
    ("zol summary ", {"get", "set"}),
    ("zol submit --lang ", {"auto"}),
    ("zol list -", {"--limit"}),
]


class UsrLocalTestCase(unittest.TestCase):
    """A fresh /usr/local filled with zol's files, in a mount namespace of the class's own."""

    @classmethod
    def setUpClass(cls):
        support.require_tools("unshare", "nsenter")
        support.man_page_built()
        cls.work = support.temp_dir()
        tarballs = []
        if os.environ.get("ZOL_PORTABLE"):
            out = support.cpack()
            tarballs = sorted(out.glob("zol-*-linux-*.tar.gz"))
            assert len(tarballs) == 1, tarballs
        userns = [] if os.geteuid() == 0 else ["--map-root-user"]
        if tarballs:
            fill = "tar -C /usr/local --strip-components=1 -xzf '%s'" % tarballs[0]
        else:
            fill = "cp -a '%s'/. /usr/local/" % support.staged_install()
        script = ("set -e; mount -t tmpfs -o mode=755 tmpfs /usr/local; %s; echo up;"
                  " exec sleep 100000" % fill)
        cls.holder = support.namespace_holder(script, userns=bool(userns))
        cls.addClassCleanup(support.stop_holder, cls.holder)
        # --root: the holder's root, which is not the namespace's own when the tests run in a chroot.
        cls.enter = [support.tool("nsenter"), "--mount", "--target", str(cls.holder.pid), "--root"]
        if userns:
            cls.enter[1:1] = ["--user", "--preserve-credentials"]
        home = cls.work / "home"
        home.mkdir()
        cls.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": str(home), "TERM": "xterm",
                   "LC_ALL": "C.UTF-8"}


class UsrLocalTest(UsrLocalTestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("bash", "zsh", "fish")
        super().setUpClass()

    def test_the_program_is_there(self):
        done = support.run(self.enter + support.EMULATOR + ["/usr/local/bin/zol", "version"],
                           env=self.env)
        self.assertEqual(done.stdout.decode(), "zol %s\n" % support.zol_version())

    def test_bash(self):
        loader = "/usr/share/bash-completion/bash_completion"
        self.assertTrue(os.path.exists(loader), "install the Debian package bash-completion")
        rc = self.work / "bashrc"
        rc.write_text("source %s\nbind 'set bell-style none'\nPS1='READY> '\n" % loader)
        shell = PtyShell(self.enter + ["bash", "--noprofile", "--rcfile", str(rc), "-i"],
                         self.env, str(self.work))
        self.addCleanup(shell.close)
        shell.read_until(b"READY> ")
        for line, expected in CASES:
            with self.subTest(line=line):
                shell.type(line.encode() + b"\x1b*")
                shell.type(b"\x01printf '<%s>\\n' \x05; echo D''ONE\r")
                shell.read_until(b"DONE\r\n")
                screen = shell.transcript[shell.transcript.rindex(b"printf '<%s>"):]
                screen = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\r", b"", screen)
                words = [w.decode() for w in re.findall(rb"(?m)^<(.*)>$", screen)]
                self.assertEqual(inserted(line, words), expected)

    def test_zsh_with_nothing_but_compinit(self):
        zdotdir = self.work / "zsh"
        zdotdir.mkdir()
        out = self.work / "zsh-offered"
        # Nothing tells zsh where zol's completion is.
        (zdotdir / ".zshrc").write_text(zshrc(out))
        shell = PtyShell(self.enter + ["zsh", "-i"], dict(self.env, ZDOTDIR=str(zdotdir)),
                         str(self.work))
        self.addCleanup(shell.close)
        shell.read_until(b"READY> ")
        for line, expected in CASES:
            with self.subTest(line=line):
                out.write_text("")
                shell.type(line.encode() + b"\t\x01\x0b")
                shell.type(b"echo D''ONE\r")
                shell.read_until(b"DONE\r\n")
                self.assertEqual(set(out.read_text().split("\n")) - {""}, expected)

    def fish_offers(self, env):
        script = "".join("complete -C '%s'; echo '--end--'\n" % line for line, _ in CASES)
        done = support.run(self.enter + ["fish", "-c", script], env=env, cwd=self.work)
        answers = done.stdout.decode().split("--end--\n")
        return {line: {a.split("\t")[0] for a in answer.split("\n") if a}
                for (line, _), answer in zip(CASES, answers)}

    def test_fish_with_the_data_dirs_of_a_login_session(self):
        offered = self.fish_offers(dict(self.env, XDG_DATA_DIRS="/usr/local/share/:/usr/share/"))
        for line, expected in CASES:
            with self.subTest(line=line):
                self.assertEqual(offered[line], expected)
        # Without XDG_DATA_DIRS fish 3.6 looks under its own /usr/share only, so the README
        # gives the line that adds the folder. Should fish look there one day, this shows it.
        bare = self.fish_offers(self.env)
        self.assertNotEqual(bare["zol summary "], {"get", "set"},
                            "fish finds the completion without XDG_DATA_DIRS: the README's "
                            "fish line is no longer needed")



class UninstallLineTest(UsrLocalTestCase):
    def test_the_readmes_line_removes_every_file(self):
        readme = (support.REPO / "README.md").read_text()
        lines = re.findall(r"(?m)^sudo (rm -rf /usr/local/bin/zol .*)$", readme)
        self.assertEqual(len(lines), 1, "the README has no single uninstall line for /usr/local")
        before = support.run(self.enter + ["find", "/usr/local", "-type", "f"]).stdout.decode()
        self.assertIn("/usr/local/bin/zol\n", before)
        support.run(self.enter + ["sh", "-c", lines[0]], env=self.env)
        left = support.run(self.enter + ["find", "/usr/local", "-not", "-type", "d"])
        self.assertEqual(left.stdout.decode(), "")


if __name__ == "__main__":
    unittest.main()
