"""The README's examples, run: every console block against the stand-in service, compared line
by line with what zol prints, so that a changed line in an example or in zol's output fails.

A console block is a fenced block marked `console`: lines that begin with "$ " are commands (run
by bash with the built zol first on PATH, standard error joined to standard output), the lines
after one are its output. The blocks run in the README's order against one stand-in and one
configuration directory, as a reader would type them. An HTML comment just before a block,
<!-- example: NAME -->, names the set-up it needs (SETUPS below).

Ports, paths and times are placeholders: a port after "localhost:", "127.0.0.N:" or "port ",
a duration "after N ms", a path ending in /zol/config.json or /ca.pem, and a timestamp that zol
shows for a transcript made during the run match any; everything else must be equal. In
commands, the README's example ports and its "zol_live_..." name the peers the test starts.

Besides, the quick start's apt-get line must list the build group of scripts/packages.txt, and
the README and the manual page must name the same environment variables.
"""

import datetime
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import harness
import peers
from harness import REPO, WINDOWS, StandIn

README = REPO / "README.md"
MAN_PAGE = REPO / "doc" / "zol.1.scd"
PACKAGES = REPO / "scripts" / "packages.txt"

# Setups a block may name. Each is applied to the block's environment by Examples.setup_<name>.
SETUPS = ("no-key", "too-many-requests", "comma-before-brace", "default-base-url", "no-ca-file",
          "stalls")


def console_blocks(text):
    """(setup name or None, [(command, [expected lines])]) for each console block."""
    blocks = []
    lines = text.split("\n")
    i = 0
    setup = None
    while i < len(lines):
        line = lines[i]
        m = re.fullmatch(r"<!-- example: ([a-z0-9-]+) -->", line)
        if m:
            setup = m.group(1)
        elif line == "```console":
            i += 1
            steps = []
            while lines[i] != "```":
                if lines[i].startswith("$ "):
                    steps.append((lines[i][2:], []))
                else:
                    steps[-1][1].append(lines[i])
                i += 1
            blocks.append((setup, steps))
            setup = None
        elif line.strip():
            setup = None
        i += 1
    return blocks


TIMESTAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
PLACEHOLDERS = re.compile(
    r"(?P<port>(?<=localhost:)\d+|(?<=127\.0\.0\.\d:)\d+|(?<=port )\d+)"
    r"|(?P<ms>(?<=after )\d+(?= ms))"
    r"|(?P<path>/\S*?/zol/config\.json|/\S*?/ca\.pem)"
    r"|(?P<time>" + TIMESTAMP + ")")


def line_pattern(expected):
    """The regular expression an expected line stands for, and its timestamps in order."""
    out, times, at = [], [], 0
    for m in PLACEHOLDERS.finditer(expected):
        out.append(re.escape(expected[at:m.start()]))
        kind = m.lastgroup
        if kind in ("port", "ms"):
            out.append(r"\d+")
        elif kind == "path":
            out.append(r"\S+" + re.escape(m.group()[m.group().rindex("/"):]))
        else:
            out.append("(" + TIMESTAMP + ")")
            times.append(m.group())
        at = m.end()
    out.append(re.escape(expected[at:]))
    return "".join(out), times


def recent(stamp):
    t = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc)
    return abs(datetime.datetime.now(datetime.timezone.utc) - t) < datetime.timedelta(hours=1)


def line_matches(expected, actual):
    pattern, times = line_pattern(expected)
    m = re.fullmatch(pattern, actual)
    if not m:
        return False
    # A timestamp that the README shows must be the same, unless zol shows the time of the run
    # (a transcript submitted, a summary replaced).
    return all(got == want or recent(got) for want, got in zip(times, m.groups()))


def answer_407(peer, conn):
    peer.read_request(conn)
    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                 b"Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n")


@unittest.skipIf(WINDOWS, "the README's console examples are a POSIX shell's")
class Examples(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.text = README.read_text(encoding="utf-8")
        cls.dir = tempfile.mkdtemp(prefix="zol-readme-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.standin = StandIn().start()
        cls.addClassCleanup(cls.standin.stop)
        # zol as the README calls it: a command named zol on PATH.
        cls.bin = os.path.join(cls.dir, "bin")
        os.makedirs(cls.bin)
        os.symlink(harness.ZOL_BIN, os.path.join(cls.bin, "zol"))
        cls.proxy = peers.RawPeer(answer_407)
        cls.proxy.start()
        cls.addClassCleanup(cls.proxy.stop)
        # The stand-in's own certificate, served where its names do not reach (127.0.0.2).
        state = os.path.dirname(cls.standin.ca_file)
        cls.wrong_name = peers.RawPeer(peers.RawPeer.read_request, os.path.join(state, "server.pem"),
                                       os.path.join(state, "server.key"), address="127.0.0.2")
        cls.wrong_name.start()
        cls.addClassCleanup(cls.wrong_name.stop)
        cls.closed_port = peers.free_port()

    def environment(self, config_home):
        env = harness.zol_env(os.path.join(self.dir, "home"), config_home)
        env["PATH"] = self.bin + os.pathsep + env["PATH"]
        env["ZOL_BASE_URL"] = self.standin.https_url
        return env

    def command(self, line):
        """The README's command with its example peers replaced by the test's."""
        s = self.standin
        for example, real in (("zol_live_...", s.token),
                              ("localhost:8443", "localhost:%d" % s.https_port),
                              ("localhost:8080", "localhost:%d" % s.http_port),
                              ("127.0.0.1:9 ", "127.0.0.1:%d " % self.closed_port),
                              ("127.0.0.1:3128", "127.0.0.1:%d" % self.proxy.port),
                              ("127.0.0.2:8443", "127.0.0.2:%d" % self.wrong_name.port)):
            line = line.replace(example, real)
        return line

    def setup(self, name, env):
        if name is None:
            return
        self.assertIn(name, SETUPS, "unknown set-up in the README: %s" % name)
        getattr(self, "setup_" + name.replace("-", "_"))(env)

    def fresh_config(self, env, content=None):
        home = tempfile.mkdtemp(dir=self.dir)
        env["XDG_CONFIG_HOME"] = home
        if content is not None:
            os.makedirs(os.path.join(home, "zol"))
            with open(os.path.join(home, "zol", "config.json"), "w") as f:
                f.write(content)

    def setup_no_key(self, env):
        self.fresh_config(env)

    def setup_too_many_requests(self, env):
        self.standin.script({"status": 429, "body": '{"error":"too many requests"}'})

    def setup_comma_before_brace(self, env):
        self.fresh_config(env, '{\n  "base_url": "https://api.zol.dev",\n'
                               '  "api_key": "zol_live_...",\n}\n')

    def setup_default_base_url(self, env):
        # Only through a proxy of the test's: the real service is never asked.
        del env["ZOL_BASE_URL"]
        env["NO_PROXY"] = ""

    def setup_no_ca_file(self, env):
        env.pop("SSL_CERT_FILE", None)

    def setup_stalls(self, env):
        self.standin.script({"stall_before_headers": 60})

    def run_step(self, command, env):
        if command.startswith("scripts/standin.sh"):
            return self.run_standin(command)
        run = subprocess.run(["bash", "-c", self.command(command) + " 2>&1"], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120)
        return run.stdout.decode("utf-8", "replace").split("\n")[:-1]

    def run_standin(self, command):
        """scripts/standin.sh until it has printed its lines, then Ctrl+C."""
        proc = subprocess.Popen(["bash", "-c", "exec " + command], cwd=str(REPO),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        try:
            while len(lines) < 5:
                line = proc.stdout.readline()
                if not line:
                    break
                lines.append(line.decode().rstrip("\n"))
        finally:
            proc.send_signal(2)
            proc.wait(timeout=30)
            proc.stdout.close()
        return lines

    def test_console_examples(self):
        blocks = console_blocks(self.text)
        self.assertGreater(len(blocks), 10)
        config_home = os.path.join(self.dir, "config")
        os.makedirs(config_home)
        for setup, steps in blocks:
            for command, expected in steps:
                env = self.environment(config_home)
                self.setup(setup, env)
                with self.subTest(command=command):
                    if setup == "default-base-url":
                        self.assertIn("HTTPS_PROXY=http://127.0.0.1:", command)
                    got = self.run_step(command, env)
                    same = len(got) == len(expected) and all(
                        line_matches(want, have) for want, have in zip(expected, got))
                    if not same:
                        self.assertEqual(expected, got, "README example differs: $ " + command)

    def test_placeholders_match_only_what_they_stand_for(self):
        cases = [
            ('zol: Get "https://localhost:8443/x": port 9 after 0 ms',
             'zol: Get "https://localhost:40123/x": port 31 after 12 ms', True),
            ('zol: Get "https://localhost:8443/x"', 'zol: Get "https://localhost:8443/y"', False),
            ("/home/you/.config/zol/config.json: line 4", "/tmp/a b/zol/config.json: line 4", False),
            ("/home/you/.config/zol/config.json: line 4", "/tmp/x/zol/config.json: line 4", True),
            ('"created_at": "2025-06-09T07:25:12Z"', '"created_at": "2025-06-09T07:25:13Z"', False),
            ('"created_at": "2026-12-14T07:08:40Z"',
             '"created_at": "%s"' % datetime.datetime.now(datetime.timezone.utc).strftime(
                 "%Y-%m-%dT%H:%M:%SZ"), True),
            ("API key saved", "API key saved ", False),
        ]
        for want, got, match in cases:
            with self.subTest(want=want, got=got):
                self.assertEqual(line_matches(want, got), match)


@unittest.skipIf(WINDOWS, "scripts/standin.sh prints a POSIX shell's lines")
class StandInByHand(unittest.TestCase):
    def test_printed_lines_point_zol_at_it(self):
        proc = subprocess.Popen([str(REPO / "scripts" / "standin.sh")], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            env = harness.zol_env(tempfile.gettempdir(), os.path.join(tempfile.gettempdir(), "none"))
            for _ in range(5):
                line = proc.stdout.readline().decode()
                if line.startswith("export "):
                    name, value = line[len("export "):].rstrip("\n").split("=", 1)
                    env[name] = shlex.split(value)[0]
            self.assertEqual(sorted(set(env) & {"ZOL_BASE_URL", "ZOL_API_KEY", "SSL_CERT_FILE"}),
                             ["SSL_CERT_FILE", "ZOL_API_KEY", "ZOL_BASE_URL"])
            self.assertTrue(env["ZOL_BASE_URL"].startswith("https://"))
            run = subprocess.run([harness.ZOL_BIN, "quota"], env=env, capture_output=True,
                                 timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(b'"plan": "standard"', run.stdout)
        finally:
            proc.send_signal(2)  # Ctrl+C ends it, and its certificates go with it
            self.assertEqual(proc.wait(timeout=30), 0)
            proc.stdout.close()
        self.assertFalse(os.path.exists(env["SSL_CERT_FILE"]))


class AgreesWithItsSources(unittest.TestCase):
    def test_quick_start_installs_the_build_group(self):
        text = README.read_text(encoding="utf-8")
        quick = text[text.index("<!-- quick start -->"):text.index("<!-- end of quick start -->")]
        apt = [line for line in quick.split("\n") if "apt-get install" in line and ".deb" not in line]
        self.assertEqual(len(apt), 1, quick)
        listed = shlex.split(apt[0])[3:]
        build = []
        for line in PACKAGES.read_text().split("\n"):
            if line.startswith("build:"):
                build += line.split()[1:]
        self.assertEqual(listed, build)

    def test_readme_and_man_page_name_the_same_environment(self):
        text = README.read_text(encoding="utf-8")
        table = text[text.index("| Variable | What it does |"):]
        table = table[:table.index("\n\n")]
        readme = {n for cell in re.findall(r"^\| ([^|]+) \|", table, re.M)
                  for n in re.findall(r"`([A-Za-z_]+)`", cell)}
        man = MAN_PAGE.read_text(encoding="utf-8")
        env = man[man.index("# ENVIRONMENT"):man.index("# FILES")]
        names = {n for line in env.split("\n") if line.startswith("*")
                 for n in re.findall(r"\*([A-Za-z_]+)\*", line)}
        self.assertEqual(readme, names)


if __name__ == "__main__":
    unittest.main()
