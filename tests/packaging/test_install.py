"""`cmake --install` and the zol(1) manual page, read from the installed files."""

import os
import re
import stat
import subprocess
import unittest

import support

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "FILES",
            "EXIT STATUS", "EXAMPLES", "SECURITY", "SEE ALSO"]


def man_env(**extra):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
           "MANWIDTH": "80", "MANPAGER": "cat", "PAGER": "cat", "HOME": "/nonexistent"}
    env.update(extra)
    return env


def sections(text):
    """The rendered page split at its section headings (lines in capitals at column 0)."""
    out, current = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            current = line
            out[current] = []
        elif current is not None:
            out[current].append(line)
    return {name: "\n".join(lines) for name, lines in out.items()}


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("cmake")
        cls.prefix = support.staged_install()

    def test_files_land_in_their_usual_places(self):
        expected = {
            "bin/zol": 0o755,
            "share/man/man1/zol.1.gz": 0o644,
            "share/bash-completion/completions/zol": 0o644,
            "share/zsh/site-functions/_zol": 0o644,
            "share/fish/vendor_completions.d/zol.fish": 0o644,
            "share/doc/zol/README.md": 0o644,
            "share/doc/zol/LICENSE": 0o644,
        }
        found = {}
        for root, _dirs, files in os.walk(self.prefix):
            for name in files:
                path = os.path.join(root, name)
                found[os.path.relpath(path, self.prefix)] = stat.S_IMODE(os.lstat(path).st_mode)
        self.assertEqual(found, expected)

    def test_installed_binary_runs(self):
        done = support.run(support.EMULATOR + [self.prefix / "bin" / "zol", "version"], env={})
        self.assertEqual(done.stdout.decode(), "zol %s\n" % support.zol_version())

    def test_licence_is_mit(self):
        text = (self.prefix / "share/doc/zol/LICENSE").read_text()
        self.assertTrue(text.startswith("MIT License\n\nCopyright (c) 2026 The zol developers\n"))
        self.assertIn("Permission is hereby granted, free of charge", text)


class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("cmake", "man", "lexgrog")
        cls.prefix = support.staged_install()
        cls.page = cls.prefix / "share/man/man1/zol.1.gz"
        done = support.run(["man", "-l", cls.page], env=man_env())
        cls.text = done.stdout.decode()
        cls.sections = sections(cls.text)

    def test_renders_without_warnings(self):
        # The plain form a user types, then every groff warning at two widths.
        for args, width in ((["--warnings"], "80"), (["--warnings=w"], "80"),
                            (["--warnings=w"], "120")):
            with self.subTest(args=args, width=width):
                done = subprocess.run(["man", *args, "-l", str(self.page)],
                                      env=man_env(MANWIDTH=width), capture_output=True,
                                      timeout=60)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr.decode(), "")
                self.assertIn("SYNOPSIS", done.stdout.decode())

    def test_has_every_section_in_order(self):
        self.assertEqual([s for s in self.sections if s in SECTIONS], SECTIONS)

    def test_found_by_man_and_whatis_under_the_prefix(self):
        env = man_env(MANPATH=str(self.prefix / "share/man"))
        done = support.run(["man", "-w", "zol"], env=env)
        self.assertEqual(done.stdout.decode().strip(), str(self.page))
        self.assertEqual(support.run(["man", "zol"], env=env).stdout.decode(), self.text)
        # The NAME line is what apropos and whatis show.
        done = support.run(["lexgrog", self.page])
        self.assertIn('"zol - command-line client for the zol transcription service"',
                      done.stdout.decode())

    def test_names_the_version_it_documents(self):
        last = self.text.rstrip().splitlines()[-1]
        self.assertIn("zol %s" % support.zol_version(), last)

    def test_every_usage_line_is_in_synopsis_and_commands(self):
        synopsis = self.sections["SYNOPSIS"]
        commands = self.sections["COMMANDS"]
        for line in support.usage_lines():
            with self.subTest(usage=line):
                words = line.split()
                # The literal command words, then the options of the command.
                literal = []
                for w in words:
                    if w.startswith(("[", "<")):
                        break
                    literal.append(w)
                options = re.findall(r"--[a-z]+", line)
                head = " ".join(literal)
                found = [l.strip() for l in synopsis.splitlines()
                         if re.match(re.escape(head) + r"(\s|$)", l.strip())]
                self.assertTrue(found, "no synopsis line begins with %r" % head)
                for option in options:
                    self.assertTrue(any(option in l for l in found), (option, found))
                entry = " ".join(literal[1:])
                self.assertRegex(commands, r"(?m)^ {7}" + re.escape(entry) + r"(\s|$)")
                for option in options:
                    self.assertRegex(self.sections["OPTIONS"], r"(?m)^ {7}" + re.escape(option))

    def test_every_environment_variable_is_described(self):
        in_sources = support.env_vars_in_sources()
        # The scan must keep finding the lookups it was written for.
        self.assertGreaterEqual(in_sources, {"ZOL_API_KEY", "ZOL_BASE_URL", "HTTPS_PROXY",
                                             "NO_PROXY", "SSL_CERT_FILE", "XDG_CONFIG_HOME"})
        environment = self.sections["ENVIRONMENT"]
        described = set(re.findall(r"(?m)^ {7}(\S.*)$", environment))
        names = {n.strip() for entry in described for n in entry.split(",")}
        for name in sorted(in_sources | support.KNOWN_ENV_VARS):
            with self.subTest(variable=name):
                self.assertIn(name, names)
        # src/base/env.hpp lists them all in one place, with the room that reads each.
        listed = (support.REPO / "src" / "base" / "env.hpp").read_text()
        for name in sorted(in_sources | support.KNOWN_ENV_VARS):
            with self.subTest(listed=name):
                self.assertRegex(listed, r"(?m)^//.*\b%s\b" % re.escape(name))

    def test_files_section_matches_where_zol_writes(self):
        # auth set writes exactly where the page says, with the modes SECURITY states.
        self.assertIn("$XDG_CONFIG_HOME/zol/config.json", self.sections["FILES"])
        self.assertIn("~/.config/zol/config.json", self.sections["FILES"])
        self.assertIn("%AppData%\\zol\\config.json", self.sections["FILES"])
        security = " ".join(self.sections["SECURITY"].split())
        self.assertIn("mode 0700", security)
        self.assertIn("mode 0600", security)
        work = support.temp_dir(self)
        cases = [({"XDG_CONFIG_HOME": str(work / "xdg"), "HOME": str(work / "home")},
                  work / "xdg/zol/config.json"),
                 ({"HOME": str(work / "home2")}, work / "home2/.config/zol/config.json")]
        for env, path in cases:
            with self.subTest(env=env):
                support.run(support.ZOL_CMD + ["auth", "set", "zol_live_manpage_test"], env=env)
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(path.parent.stat().st_mode), 0o700)


if __name__ == "__main__":
    unittest.main()
