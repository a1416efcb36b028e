"""The shell completions, from the installed files, driven the way each shell drives them, and
the words of the completion files and the manual page held to zol's command table.

bash and zsh run interactively in a pseudo-terminal: the test types a command line and a tab,
and reads what the completion offered (bash's COMPREPLY, zsh's compadd calls). fish answers
`complete -C`. Each shell finds the file where `cmake --install` put it, the way it finds any
other command's completion. A stand-in `zol` first on PATH records any run of zol.

The command table is read from the usage text that zol makes from it: its commands, the words
that follow a command (auth set, summary get), and each line's options with their values. What
every shell must offer for those is derived from it; the hand-written cases below add what the
table cannot say (partial words, "=", where options end). The source files are also read as
text: every command, word, option and value they name must be the table's, and each of the
table's must be there.
"""

import fcntl
import os
import re
import pty
import select
import struct
import subprocess
import termios
import time
import unittest

import support

FILES = {"summary-a.txt", "summary-b.txt"}

# What a shell offers for an option's value, by the value the usage text shows.
OFFERED_VALUE = {"N": set(), "auto": {"auto"}, "path|-": FILES}


class Table:
    """zol's command table, as its usage text shows it."""

    def __init__(self, usage_lines):
        self.lines = []  # (words, arguments before the options, [(option, value)], after)
        for line in usage_lines:
            match = re.fullmatch(r"zol ((?:[a-z]+ ?)+?) ?((?:<[^>]+> ?)*)((?:\[--[a-z]+ [^\]]+\] ?)*)"
                                 r"((?:<[^>]+> ?)*)", line)
            if not match:
                raise AssertionError("a usage line this test cannot read: %r" % line)
            words, before, options, after = match.groups()
            self.lines.append((words.split(), before.split(),
                               re.findall(r"\[--([a-z]+) ([^\]]+)\]", options), after.split()))
        self.commands = {words[0] for words, _, _, _ in self.lines}
        # The fixed words after a command word, by command: auth set, summary get and set.
        self.followers = {}
        for words, _, _, _ in self.lines:
            if len(words) > 1:
                self.followers.setdefault(words[0], set()).add(words[1])
        self.options = {name for _, _, options, _ in self.lines for name, _ in options}
        self.values = {value for _, _, options, _ in self.lines for _, value in options}

    def cases(self):
        """Command lines with the cursor at the end, and what every shell offers there."""
        cases = [("zol ", set(self.commands))]
        for command, words in sorted(self.followers.items()):
            cases.append(("zol %s " % command, set(words)))
        for words, before, options, after in self.lines:
            head = "zol " + " ".join(words + ["abc" for _ in before])
            if not options:
                cases.append((head + " -", set()))
            for name, value in options:
                if value not in OFFERED_VALUE:
                    raise AssertionError("say in OFFERED_VALUE what a shell offers for %r" % value)
                cases.append((head + " -", {"--" + name}))
                cases.append((head + " --%s " % name, OFFERED_VALUE[value]))
                cases.append((head + " --%s=" % name, OFFERED_VALUE[value]))
            if after:
                # Past the arguments nothing is an option any more.
                cases.append((head + " " + " ".join("abc" for _ in after) + " -", set()))
        return cases


_table = None


def table():
    global _table
    if _table is None:
        _table = Table(support.usage_lines())
    return _table


# A command line with the cursor at its end, and what every shell offers there, besides the
# cases the table gives.
CASES = [
    ("zol s", {"search", "status", "submit", "summary"}),
    ("zol su", {"submit", "summary"}),
    ("zol sum", {"summary"}),
    ("zol auth set ", set()),
    ("zol summary s", {"set"}),
    ("zol summary set ", set()),                 # the transcript identifier
    ("zol summary set abc --file summary-a", {"summary-a.txt"}),
    ("zol summary set abc --file=summary-", FILES),
    ("zol summary set abc -file ", FILES),       # not in fish, which knows only --file
    ("zol list --limit 5 -", {"--limit"}),
    ("zol list --limit ", set()),                # a number
    ("zol search climate -", set()),             # after the first query word: query words
    ("zol search -- -", set()),
    ("zol submit https://youtu.be/x -", set()),
    ("zol status ", set()),
    ("zol version ", set()),
    ("zol quota -", set()),
]


def all_cases():
    return table().cases() + CASES


def inserted(line, words):
    """What a shell put in place of the last, partial word of line, given the words of the line
    after completion: the candidates, each as the part after an "=" in the partial word."""
    typed = line.split(" ")
    partial = typed[-1]
    head = partial[:partial.index("=") + 1] if "=" in partial else ""
    kept = [w for w in typed[:-1] if w]
    if words[:len(kept)] != kept:
        raise AssertionError("the shell changed the line %r into %r" % (line, words))
    added = words[len(kept):]
    if added == ([partial] if partial else []):
        return set()
    return {w[len(head):] if w.startswith(head) else w for w in added}


class PtyShell:
    """An interactive shell in a pseudo-terminal."""

    def __init__(self, argv, env, cwd):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.proc = subprocess.Popen(
            argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.master = master
        self.transcript = b""

    def read_until(self, needle, timeout=20):
        end = time.monotonic() + timeout
        start = len(self.transcript)
        while needle not in self.transcript[start:]:
            left = end - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(0.0, left))
            if not ready:
                raise AssertionError("the shell did not print %r; it printed:\n%r" % (
                    needle, self.transcript[start:][-2000:]))
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("the shell ended; it printed:\n%r" % self.transcript[-2000:])
            self.transcript += chunk

    def type(self, keys):
        os.write(self.master, keys)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.master)


class CompletionTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require_tools("cmake")
        cls.prefix = support.staged_install()
        cls.work = support.temp_dir()
        cls.cwd = cls.work / "cwd"
        cls.cwd.mkdir()
        for name in FILES:
            (cls.cwd / name).write_text("A summary.\n")
        # A stand-in zol that leaves a mark when anything runs it.
        fake_bin = cls.work / "fake-bin"
        fake_bin.mkdir()
        cls.ran_zol = cls.work / "zol-ran"
        (fake_bin / "zol").write_text("#!/bin/sh\ntouch '%s'\n" % cls.ran_zol)
        (fake_bin / "zol").chmod(0o755)
        home = cls.work / "home"
        home.mkdir()
        cls.env = {
            "PATH": "%s:%s:/usr/bin:/bin" % (fake_bin, cls.prefix / "bin"),
            "HOME": str(home), "TERM": "xterm", "LC_ALL": "C.UTF-8",
            "XDG_DATA_DIRS": "%s:/usr/share" % (cls.prefix / "share"),
            "XDG_CONFIG_HOME": str(home / ".config"),
        }

    def check_cases(self, offered, skip=()):
        """offered(line) gives the set of candidates the shell offers for the line."""
        for line, expected in all_cases():
            if line in skip:
                continue
            with self.subTest(line=line):
                self.assertEqual(offered(line), expected)
        self.assertFalse(self.ran_zol.exists(), "a completion ran zol")


class BashTest(CompletionTestCase):
    def test_bash_completion(self):
        support.require_tools("bash")
        loader = "/usr/share/bash-completion/bash_completion"
        self.assertTrue(os.path.exists(loader), "install the Debian package bash-completion")
        rc = self.work / "bashrc"
        rc.write_text("source %s\nbind 'set bell-style none'\nPS1='READY> '\n" % loader)
        env = dict(self.env, BASH_COMPLETION_USER_DIR=str(self.work / "no-user-completions"))
        shell = PtyShell(["bash", "--noprofile", "--rcfile", str(rc), "-i"], env, self.cwd)
        self.addCleanup(shell.close)
        shell.read_until(b"READY> ")

        def offered(line):
            # Tab twice would list the candidates on the screen; M-* (insert-completions) puts
            # them all into the line instead, which is then printed one word per line.
            shell.type(line.encode() + b"\x1b*")
            shell.type(b"\x01printf '<%s>\\n' \x05; complete -p zol; echo D''ONE\r")
            shell.read_until(b"DONE\r\n")
            screen = shell.transcript[shell.transcript.rindex(b"printf '<%s>"):]
            screen = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\r", b"", screen)
            words = [w.decode() for w in re.findall(rb"(?m)^<(.*)>$", screen)]
            return inserted(line, words)

        self.check_cases(offered)
        # bash-completion loaded the installed file on the first tab.
        self.assertIn(b"complete -F _zol zol", shell.transcript)


def zshrc(record_to, fpath=None):
    """A .zshrc that turns completion on, as zsh's own new-user setup writes it (with fpath
    before it, when given), and wraps compadd to write each match it adds to record_to; calls
    that only compute matches (-O, -A, -D) are passed through."""
    first = "fpath=(%s $fpath)\n" % fpath if fpath else ""
    return "\n" + first + (r"""autoload -U compinit
compinit -u -D
bindkey -e
unsetopt beep
PS1='READY> '
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a hits
  builtin compadd -A hits "$@"
  (( $#hits )) && print -rl -- "${hits[@]}" >> %s
  builtin compadd "$@"
}
""" % record_to)


class ZshTest(CompletionTestCase):
    def test_zsh_completion(self):
        support.require_tools("zsh")
        out = self.work / "zsh-offered"
        zdotdir = self.work / "zsh"
        zdotdir.mkdir()
        (zdotdir / ".zshrc").write_text(
            zshrc(out, fpath=self.prefix / "share/zsh/site-functions"))
        env = dict(self.env, ZDOTDIR=str(zdotdir))
        shell = PtyShell(["zsh", "-i"], env, self.cwd)
        self.addCleanup(shell.close)
        shell.read_until(b"READY> ")

        def offered(line):
            out.write_text("")
            shell.type(line.encode() + b"\t\x01\x0b")
            shell.type(b"echo D''ONE\r")
            shell.read_until(b"DONE\r\n")
            return set(out.read_text().split("\n")) - {""}

        self.check_cases(offered)


class FishTest(CompletionTestCase):
    def test_fish_completion(self):
        support.require_tools("fish")
        script = "".join("complete -C '%s'; echo '--end--'\n" % line for line, _ in all_cases())
        # Without --no-config: that would leave fish with no completion directories at all.
        # HOME and XDG_CONFIG_HOME are fresh directories, so no user configuration is read.
        done = support.run(["fish", "-c", script], env=self.env, cwd=self.cwd)
        answers = done.stdout.decode().split("--end--\n")
        by_line = {}
        for (line, _), answer in zip(all_cases(), answers):
            candidates = {a.split("\t")[0] for a in answer.split("\n") if a}
            # fish offers whole words: "--file=summary-a.txt" where the others offer the part
            # after the "=".
            last = line.split(" ")[-1]
            if "=" in last:
                head = last[:last.index("=") + 1]
                candidates = {c[len(head):] if c.startswith(head) else c for c in candidates}
            by_line[line] = candidates
        self.check_cases(lambda line: by_line[line], skip={"zol summary set abc -file "})


class TableWordsTest(unittest.TestCase):
    """The completion files and the manual page, read as text, name the table's commands,
    words, options and values, every one of them and no other."""

    # Option-like words of the shells' own commands in the files (compgen -W, test -eq, ...) are
    # a single letter, or listed here.
    SHELL_FLAGS = {"zol.fish": {"opc", "eq", "ge"}}

    # Where each file names a command, a word after one or an option's value: its word lists and
    # the words its case patterns and tests compare with.
    WORD_PLACES = {
        "zol.bash": [
            r"compgen -W '([^']*)'", r"compgen -W ([a-z]+)",
            r"(?m)(?:^\s*|;;\s*)([a-z][a-z |]*)\)",  # case patterns: list | search)
            r"== ([a-z]+) \]\]",                   # [[ ${words[2]} == set ]]
        ],
        "_zol": [
            r"""['"]([a-z]+):[^'"]*['"]""",          # _describe entries: 'list:list transcripts'
            r"(?m)(?:^\s*|;;\s*)\(([a-z][a-z|]*)\)",  # case patterns: (list|search)
            r"compadd ([a-z][a-z ]*)",
            r"== ([a-z]+) \]\]",
        ],
        "zol.fish": [
            r"(?m)^complete .* -a '?([a-z][a-z ]*)'?",
            r"__zol_(?:at|options_open) '?([a-z ]+)'?",
            r"case '([a-z ]+)'",
            r'"\$words\[\d\]" = ([a-z]+)',          # test "$words[2]" = summary
        ],
    }

    @classmethod
    def setUpClass(cls):
        cls.table = table()
        cls.sources = {p.name: p.read_text() for p in (support.REPO / "completions").iterdir()}

    @staticmethod
    def code(text):
        return "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))

    def named_options(self, name, text):
        """The options a completion file names: with one or two dashes, and the fish and zsh
        forms without them."""
        code = self.code(text)
        found = set(re.findall(r"(?<![\w$-])--?([a-z][a-z0-9_-]+)", code))
        for line in re.findall(r"(?m)^complete .*", code):  # fish
            found |= set(re.findall(r"\s(?:-l|-o|--long-option|--old-option)\s+([a-z][\w-]*)", line))
        found |= set(re.findall(r"\boption=([a-z][\w-]*)", code))  # zsh
        return found - self.SHELL_FLAGS.get(name, set())

    def named_words(self, name, text):
        code = self.code(text)
        found = set()
        for place in self.WORD_PLACES[name]:
            for words in re.findall(place, code):
                found |= set(re.split(r"[ |]+", words.strip())) - {""}
        # zsh's case on an option's name (_zol_value) names options, not words.
        return found - self.table.options if name == "_zol" else found

    def test_completion_files_name_the_tables_words_and_only_those(self):
        words = (self.table.commands | set().union(*self.table.followers.values()) |
                 {v for v in self.table.values if re.fullmatch(r"[a-z]+", v)})
        self.assertEqual(set(self.sources), {"zol.bash", "_zol", "zol.fish"})
        for name, text in sorted(self.sources.items()):
            with self.subTest(file=name, what="options"):
                self.assertEqual(self.named_options(name, text), self.table.options)
            with self.subTest(file=name, what="words"):
                self.assertEqual(self.named_words(name, text), words)

    def test_manual_page_names_the_tables_lines_and_options(self):
        text = (support.REPO / "doc" / "zol.1.scd").read_text()
        sections = dict(re.findall(r"(?ms)^# ([A-Z ]+)\n(.*?)(?=^# |\Z)", text))

        def plain(line):
            return re.sub(r"[*_]|\+\+$", "", line).replace("\\", "").strip()

        usage = [" ".join(w if not w.startswith("<") else w[1:-1] for w in line.split())
                 for line in support.usage_lines()]
        synopsis = [plain(l) for l in sections["SYNOPSIS"].splitlines() if l.startswith("*zol ")]
        self.assertEqual(synopsis, usage)
        entries = [plain(l) for l in sections["COMMANDS"].splitlines() if l.startswith("*")]
        self.assertEqual(entries, [line[len("zol "):] for line in usage])
        options = [re.match(r"\*--([a-z]+)\*", l).group(1)
                   for l in sections["OPTIONS"].splitlines() if l.startswith("*--")]
        self.assertEqual(sorted(options), sorted(self.table.options))
        # Anywhere on the page, running text and examples included, an option is one of the
        # table's, with one dash or two and in no other case, and a command named after "zol" is
        # one of the table's.
        self.assertEqual(set(re.findall(r"(?<![\w-])--?([A-Za-z][\w-]*)", text)), self.table.options)
        named = set(re.findall(r"\*zol ([A-Za-z][\w-]*)", text))
        named |= set(re.findall(r"(?m)^\s*\$ zol ([A-Za-z][\w-]*)", text))
        self.assertLessEqual(named, self.table.commands)


class ScriptsTest(unittest.TestCase):
    def test_scripts_parse(self):
        sources = support.REPO / "completions"
        support.run(["bash", "-n", sources / "zol.bash"])
        support.run(["zsh", "-n", sources / "_zol"])
        support.run(["fish", "--no-execute", sources / "zol.fish"])


if __name__ == "__main__":
    unittest.main()
