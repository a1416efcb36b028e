"""The shell completions, from the installed files, driven the way each shell drives them.

bash and zsh run interactively in a pseudo-terminal: the test types a command line and a tab,
and reads what the completion offered (bash's COMPREPLY, zsh's compadd calls). fish answers
`complete -C`. Each shell finds the file where `cmake --install` put it, the way it finds any
other command's completion. A stand-in `zol` first on PATH records any run of zol.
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

COMMANDS = {"version", "auth", "quota", "list", "search", "get", "status", "submit", "summary"}
FILES = {"summary-a.txt", "summary-b.txt"}

# A command line with the cursor at its end, and what every shell offers there.
CASES = [
    ("zol ", COMMANDS),
    ("zol s", {"search", "status", "submit", "summary"}),
    ("zol su", {"submit", "summary"}),
    ("zol sum", {"summary"}),
    ("zol auth ", {"set"}),
    ("zol auth set ", set()),
    ("zol summary ", {"get", "set"}),
    ("zol summary s", {"set"}),
    ("zol summary set ", set()),                 # the transcript identifier
    ("zol summary set abc -", {"--file"}),
    ("zol summary set abc --file ", FILES),
    ("zol summary set abc --file summary-a", {"summary-a.txt"}),
    ("zol summary set abc --file=summary-", FILES),
    ("zol summary set abc -file ", FILES),       # not in fish, which knows only --file
    ("zol summary get abc -", set()),
    ("zol list -", {"--limit"}),
    ("zol list --limit 5 -", {"--limit"}),
    ("zol list --limit ", set()),                # a number
    ("zol search -", {"--limit"}),
    ("zol search climate -", set()),             # after the first query word: query words
    ("zol search -- -", set()),
    ("zol submit -", {"--lang"}),
    ("zol submit --lang ", {"auto"}),
    ("zol submit --lang=", {"auto"}),
    ("zol submit https://youtu.be/x -", set()),
    ("zol get -", set()),
    ("zol status ", set()),
    ("zol version ", set()),
    ("zol quota -", set()),
]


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
        for line, expected in CASES:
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


class ZshTest(CompletionTestCase):
    def test_zsh_completion(self):
        support.require_tools("zsh")
        out = self.work / "zsh-offered"
        zdotdir = self.work / "zsh"
        zdotdir.mkdir()
        # compadd is wrapped to write down each match it adds; calls that only compute
        # matches (-O, -A, -D) are passed through.
        (zdotdir / ".zshrc").write_text(r"""
fpath=(%s $fpath)
autoload -U compinit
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
""" % (self.prefix / "share/zsh/site-functions", out))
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
        script = "".join("complete -C '%s'; echo '--end--'\n" % line for line, _ in CASES)
        # Without --no-config: that would leave fish with no completion directories at all.
        # HOME and XDG_CONFIG_HOME are fresh directories, so no user configuration is read.
        done = support.run(["fish", "-c", script], env=self.env, cwd=self.cwd)
        answers = done.stdout.decode().split("--end--\n")
        by_line = {}
        for (line, _), answer in zip(CASES, answers):
            candidates = {a.split("\t")[0] for a in answer.split("\n") if a}
            # fish offers whole words: "--file=summary-a.txt" where the others offer the part
            # after the "=".
            last = line.split(" ")[-1]
            if "=" in last:
                head = last[:last.index("=") + 1]
                candidates = {c[len(head):] if c.startswith(head) else c for c in candidates}
            by_line[line] = candidates
        self.check_cases(lambda line: by_line[line], skip={"zol summary set abc -file "})


class CommandWordsTest(unittest.TestCase):
    def test_the_words_offered_are_those_of_the_usage_text(self):
        # Each shell above offers COMMANDS after "zol "; the usage text is where zol names them.
        self.assertEqual(COMMANDS, {line.split()[1] for line in support.usage_lines()})


class ScriptsTest(unittest.TestCase):
    def test_scripts_parse(self):
        sources = support.REPO / "completions"
        support.run(["bash", "-n", sources / "zol.bash"])
        support.run(["zsh", "-n", sources / "_zol"])
        support.run(["fish", "--no-execute", sources / "zol.fish"])


if __name__ == "__main__":
    unittest.main()
