"""Windows-only end-to-end cases, run against zol.exe under Wine (see harness.py): the
configuration directory from AppData and its path rules, environment names in any case, the
UTF-16 command line split the Windows way, binary standard streams, the read-only attribute,
and UTF-8 text on a console. Skipped in the Linux build.
"""

import contextlib
import fcntl
import hashlib
import os
import pty
import re
import select
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import peers
import standin
from harness import (WINDOWS, ZOL_BIN, E2ETestCase, ZolRun, base_env, raw_answer, run_zol,
                     win_path, wine_prefix, write_config, zol_env)

SPAWN = os.environ.get("ZOL_WINE_SPAWN", "")
ZOL_EXE = os.environ.get("ZOL_WINE_EXE", "")
NOT_DEFINED = b"zol: %AppData% is not defined\n"
QUOTA = "/api/transcript-access"
DEFAULT_BASE_URL = b"https://api.zol.dev"
OK_BODY = b'{"ok":true}'
OK_PRINTED = b'{\n  "ok": true\n}\n'


def record(base_url: bytes, api_key: bytes) -> bytes:
    return b'{\n  "base_url": "' + base_url + b'",\n  "api_key": "' + api_key + b'"\n}\n'


def read(path):
    with open(path, "rb") as f:
        return f.read()


def one_error_line(pattern):
    """A regular expression for stderr holding exactly one line "zol: " + pattern."""
    return rb"^zol: " + pattern + rb"\n$"


def wine(*args):
    """Runs a Windows program of Wine's own (cmd, attrib...) and returns its standard output."""
    env = base_env()
    env.pop("ZOL_WINE_EXE", None)
    done = subprocess.run([ZOL_BIN, *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("wine %s failed (%d): %r" % (args, done.returncode, done.stderr))
    return done.stdout


@unittest.skipUnless(WINDOWS, "the Windows build only (ZOL_WINE_EXE names zol.exe)")
class WindowsCase(E2ETestCase):
    def bearer(self):
        """The Authorization values of the recorded requests."""
        return [v for r in self.standin.requests() for n, v in r["headers"]
                if n.lower() == "authorization"]

    def targets(self):
        return [r["target"] for r in self.standin.requests()]

    def assertSucceeded(self, run, out=None):
        self.assertEqual((run.rc, run.err), (0, b""), run)
        if out is not None:
            self.assertEqual(run.out, out)


class AppDataTest(WindowsCase):
    def test_unset_or_empty_stops_every_run_that_loads(self):
        loading = [["quota"], ["list"], ["get", "x"], ["summary", "get", "x"],
                   ["no-such-command"], ["auth", "set", "zol_live_new"]]
        for appdata in (None, ""):
            env = {"AppData": appdata}
            for args in loading:
                with self.subTest(appdata=appdata, args=args):
                    # Both settings in the environment change nothing.
                    self.assertEqual(self.zol(*args, env=env), ZolRun(1, b"", NOT_DEFINED))
            with self.subTest(appdata=appdata, args="runs that load nothing"):
                run = self.zol("version", env=env)
                self.assertEqual(run.rc, 0, run)
                self.assertRegex(run.out, rb"^zol \S+\n$")
                run = self.zol(env=env)
                self.assertEqual(run.rc, 1)
                self.assertTrue(run.err.endswith(b"\nzol: command required\n"), run.err)
                self.assertEqual(self.zol("auth", "set", "bad_key", env=env),
                                 ZolRun(1, b"", b"zol: invalid API key\n"))
        self.assertEqual(self.standin.requests(), [])

    def test_configuration_file_is_appdata_zol_config_json(self):
        url, token = self.standin.http_url, self.standin.token
        write_config(self.config_home, '{"base_url": "%s", "api_key": "%s"}' % (url, token))
        self.assertSucceeded(self.zol("quota", api_key="", base_url=""))
        self.assertEqual(self.bearer(), ["Bearer " + token])

        # auth set makes the missing folders below AppData and the file in them.
        appdata = os.path.join(self.config_home, "new", "deeper")
        run = run_zol(["auth", "set", " zol_live_abc\t"], env={"AppData": win_path(appdata)})
        self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
        path = os.path.join(appdata, "zol", "config.json")
        self.assertEqual(read(path), record(DEFAULT_BASE_URL, b"zol_live_abc"))
        self.assertEqual(os.listdir(os.path.dirname(path)), ["config.json"])

    def test_path_is_normalised_lexically(self):
        root = win_path(self.config_home)
        cfg = os.path.join(self.config_home, "cfg")
        # A folder where the file belongs: the error names the path zol made.
        os.makedirs(os.path.join(cfg, "zol", "config.json"))
        made = re.escape(win_path(os.path.join(cfg, "zol", "config.json")).encode())
        variants = [
            root + "\\cfg",
            root.replace("\\", "/") + "/cfg",
            root + "\\x\\..\\cfg",
            root + "\\\\.\\cfg\\",
            root.replace("\\", "/") + "/./x/y/../..//cfg//",
        ]
        for appdata in variants:
            with self.subTest(appdata=appdata):
                run = self.zol("quota", env={"AppData": appdata})
                self.assertEqual((run.rc, run.out), (1, b""))
                self.assertRegex(run.err, one_error_line(rb"(open|read) " + made + rb": [^\n]+"))

        # Written there too; the folder named before ".." is never made.
        run = run_zol(["auth", "set", "zol_live_abc"],
                      env={"AppData": root.replace("\\", "/") + "/x/../fresh/"})
        self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
        self.assertEqual(read(os.path.join(self.config_home, "fresh", "zol", "config.json")),
                         record(DEFAULT_BASE_URL, b"zol_live_abc"))
        self.assertFalse(os.path.exists(os.path.join(self.config_home, "x")))
        self.assertEqual(self.standin.requests(), [])

    def test_appdata_that_points_nowhere(self):
        # A folder that does not exist, or a drive that does not: no file, so the defaults.
        for appdata in (win_path(os.path.join(self.config_home, "missing", "deeper")),
                        "Q:\\nowhere"):
            with self.subTest(appdata=appdata):
                self.standin.reset()
                self.assertSucceeded(self.zol("quota", env={"AppData": appdata}))
                self.assertEqual(self.bearer(), ["Bearer " + self.standin.token])
        # Where no folder can be made, auth set fails with the folder it could not make.
        run = run_zol(["auth", "set", "zol_live_abc"], env={"AppData": "Q:\\nowhere"})
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assertRegex(run.err, one_error_line(rb"mkdir Q:\\[^\n]*: [^\n]+"))

    def test_non_ascii_names_go_through_the_wide_file_api(self):
        appdata = os.path.join(self.config_home, "Zoë 日本 😀")
        env = {"AppData": win_path(appdata)}
        self.assertEqual(run_zol(["auth", "set", self.standin.token], env=env),
                         ZolRun(0, b"API key saved\n", b""))
        self.assertEqual(read(os.path.join(appdata, "zol", "config.json")),
                         record(DEFAULT_BASE_URL, self.standin.token.encode()))
        # The key stored there is the one used.
        self.assertSucceeded(self.zol("quota", api_key="", env=env))
        self.assertEqual(self.bearer(), ["Bearer " + self.standin.token])

        notes = os.path.join(self.config_home, "résumé 📄.txt")
        with open(notes, "wb") as f:
            f.write(b"from the file\n")
        self.standin.reset()
        self.standin.script(dict(status=200, body=OK_BODY))
        self.assertSucceeded(self.zol("summary", "set", "abc", "--file", win_path(notes)),
                             OK_PRINTED)
        self.assertEqual([r["body"] for r in self.standin.requests()],
                         [b'{"summary":"from the file"}'])


@contextlib.contextmanager
def drive_root(path):
    """Makes path the root of a drive letter of its own in the Wine prefix for the duration, so
    that a program started in it has its current drive there; yields the letter."""
    dosdevices = os.path.join(wine_prefix(), "dosdevices")
    for letter in "mnoprstuvwxy":
        link = os.path.join(dosdevices, letter + ":")
        try:
            os.symlink(path, link)
        except FileExistsError:
            continue
        try:
            yield letter.upper()
        finally:
            os.unlink(link)
        return
    raise AssertionError("no free drive letter in " + dosdevices)


class AppDataRootTest(WindowsCase):
    def in_drive(self, cwd, *args, env=None):
        """Runs zol with its current directory cwd (on a drive of its own) and env."""
        child_env = zol_env(self.config_home, self.config_home,
                            {"ZOL_BASE_URL": self.standin.http_url, **(env or {})})
        child_env.pop("ZOL_API_KEY", None)
        done = subprocess.run([ZOL_BIN, *args], env=child_env, cwd=cwd, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        return ZolRun(done.returncode, done.stdout, done.stderr)

    def test_separators_only_are_the_root_of_the_current_drive(self):
        # Two separators and "zol" once read as a network path: a host named zol, a share named
        # config.json. The file belongs at the root of the drive zol runs on.
        drive = os.path.join(self.config_home, "drive")
        cwd = os.path.join(drive, "work")
        os.makedirs(cwd)
        path = os.path.join(drive, "zol", "config.json")
        with drive_root(drive):
            for appdata in ("\\\\", "//", "/\\", "\\", "/", "\\\\\\"):
                with self.subTest(appdata=appdata):
                    self.standin.reset()
                    run = self.in_drive(cwd, "auth", "set", self.standin.token,
                                        env={"AppData": appdata})
                    self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
                    self.assertEqual(read(path), record(DEFAULT_BASE_URL,
                                                        self.standin.token.encode()))
                    # And read back from there.
                    self.assertSucceeded(self.in_drive(cwd, "quota", env={"AppData": appdata}))
                    self.assertEqual(self.bearer(), ["Bearer " + self.standin.token])
                    os.remove(path)

    def test_a_very_deep_appdata_ends_in_one_error_line(self):
        # Thousands of elements: once a stack overflow in making the directories, which
        # printed nothing.
        root = win_path(self.config_home)
        with open(os.path.join(self.config_home, "afile"), "wb") as f:
            f.write(b"a file")
        under_file = root + "\\afile" + "\\c" * 12000
        cases = [  # AppData, the directory that cannot be made
            (under_file, root + "\\afile"),
            ("\\\\?\\" + under_file, "\\\\?\\" + root + "\\afile"),
            ("\\\\?\\Q:" + "\\d" * 9000, "\\\\?\\Q:\\d"),   # a drive that does not exist
        ]
        for appdata, named in cases:
            with self.subTest(appdata=appdata[:40]):
                run = run_zol(["auth", "set", "zol_live_abc"], env={"AppData": appdata})
                self.assertEqual((run.rc, run.out), (1, b""), run.err[:300])
                self.assertRegex(run.err, one_error_line(
                    rb"mkdir " + re.escape(named.encode()) + rb": [^\n]+"))
        # Where none of them exists: made as far as the system allows, then one error naming
        # the directory that could not be made, on the way down. Long names at the top reach
        # the Linux side's limit on a path after a few directories, each of which costs Wine a
        # walk down the whole path. rm takes away a tree that deep, which shutil.rmtree cannot.
        long_name = "d" * 200
        self.addCleanup(subprocess.run, ["rm", "-rf", "--", os.path.join(self.config_home, long_name)])
        nowhere = root + ("\\" + long_name) * 20 + "\\d" * 9000
        run = run_zol(["auth", "set", "zol_live_abc"], env={"AppData": nowhere})
        if run.rc == 0:
            self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
        else:
            self.assertEqual((run.rc, run.out), (1, b""), run.err[:300])
            self.assertRegex(run.err, one_error_line(
                rb"mkdir " + re.escape((root + "\\" + long_name).encode()) + rb"[\\d]*: [^\n]+"))
        self.assertEqual(read(os.path.join(self.config_home, "afile")), b"a file")


class EnvironmentNamesTest(WindowsCase):
    def test_names_in_any_case(self):
        token, url = self.standin.token, self.standin.http_url
        for env in ({"zol_api_key": token, "zol_base_url": url},
                    {"Zol_Api_Key": token, "Zol_Base_Url": url},
                    {"ZOL_api_KEY": token, "zOL_bASE_uRL": url}):
            with self.subTest(env=env):
                self.standin.reset()
                self.assertSucceeded(self.zol("quota", api_key="", base_url="", env=env))
                self.assertEqual(self.bearer(), ["Bearer " + token])
        # AppData too.
        write_config(self.config_home, '{"api_key": "%s"}' % token)
        for name in ("APPDATA", "appdata"):
            with self.subTest(name=name):
                self.standin.reset()
                run = self.zol("quota", api_key="",
                               env={"AppData": None, name: win_path(self.config_home)})
                self.assertSucceeded(run)
                self.assertEqual(self.bearer(), ["Bearer " + token])

    def test_proxy_names_in_any_case(self):
        # The default base URL, through a proxy named in mixed case: the stand-in sees the
        # CONNECT for port 443 (and zol fails, as nothing is tunnelled).
        run = self.zol("quota", base_url="", env={"Https_Proxy": self.standin.http_url})
        self.assertEqual((run.rc, run.out), (1, b""))
        [req] = self.standin.requests()
        self.assertEqual(req["method"], "CONNECT")
        self.assertTrue(req["target"].endswith(":443"), req["target"])

        # Plain http to a name that is not loopback: through the proxy, unless No_Proxy names it.
        alias = peers.loopback_alias()
        base = "http://%s:%d" % (alias, self.standin.http_port)
        cases = [({"hTTp_pRoXy": self.standin.http_url}, True),
                 ({"hTTp_pRoXy": self.standin.http_url, "No_Proxy": alias}, False)]
        for env, proxied in cases:
            with self.subTest(env=env):
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                self.assertSucceeded(self.zol("quota", base_url=base, env=env), OK_PRINTED)
                [target] = self.targets()
                self.assertEqual(target.startswith("http://"), proxied, target)
                self.assertTrue(target.endswith(QUOTA), target)

    def test_values_arrive_as_utf8(self):
        self.standin.script(dict(status=200, body=OK_BODY))
        run = self.zol("quota", api_key="\u3000" + self.standin.token + "\u00a0",
                       base_url=self.standin.http_url + "/café")
        self.assertSucceeded(run, OK_PRINTED)
        self.assertEqual(self.targets(), ["/caf%C3%A9" + QUOTA])
        self.assertEqual(self.bearer(), ["Bearer " + self.standin.token])


def spawn_escaped(text):
    """text (which may hold lone surrogates) in the ASCII form zol_spawn.exe reads."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ord(ch) < 0x80:
            out.append(ch)
        else:
            units = ch.encode("utf-16-le", "surrogatepass")
            out.extend("\\u%04X" % int.from_bytes(units[i:i + 2], "little")
                       for i in range(0, len(units), 2))
    return "".join(out)


class CommandLineTest(WindowsCase):
    def spawn(self, command_line, *changes):
        """Runs zol.exe through zol_spawn.exe with this command line after the program's name
        and these environment changes (NAME=VALUE); both may hold any UTF-16 text."""
        if not SPAWN:
            self.fail("ZOL_WINE_SPAWN does not name zol_spawn.exe (CTest sets it)")
        env = zol_env(self.config_home, self.config_home,
                      {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": self.standin.token})
        env.pop("ZOL_WINE_EXE")
        line = '"%s" %s' % (win_path(ZOL_EXE), command_line)
        done = subprocess.run([ZOL_BIN, SPAWN, spawn_escaped(line),
                               *[spawn_escaped(c) for c in changes]],
                              env=env, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        return ZolRun(done.returncode, done.stdout, done.stderr)

    def check_get(self, run, target):
        self.assertSucceeded(run, OK_PRINTED)
        self.assertEqual(self.targets(), ["/api/transcripts/" + target])

    def test_utf16_arguments_arrive_as_utf8(self):
        cases = [
            (["get", "café"], "/api/transcripts/caf%C3%A9"),
            (["get", "日本語"], "/api/transcripts/%E6%97%A5%E6%9C%AC%E8%AA%9E"),
            # Outside the Basic Multilingual Plane: a surrogate pair in UTF-16.
            (["get", "😀"], "/api/transcripts/%F0%9F%98%80"),
            (["search", "Zoë", "straße"],
             "/api/transcripts/search?limit=20&q=Zo%C3%AB+stra%C3%9Fe"),
            (["get", ""], "/api/transcripts/"),
        ]
        for args, target in cases:
            with self.subTest(args=args):
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                self.assertSucceeded(self.zol(*args), OK_PRINTED)
                self.assertEqual(self.targets(), [target])

    def test_command_line_is_split_the_windows_way(self):
        cases = [  # the command line after the program's name, the identifier zol was given
            ('get "a b"c', "a%20bc"),
            ("get \t a", "a"),
            (r"get a\\b\c", "a%5C%5Cb%5Cc"),        # backslashes before no quote stay
            (r'get a\"b', "a%22b"),                 # one before a quote: a quote
            (r'get a\\\"b', "a%5C%22b"),            # three: a backslash and a quote
            (r'get "a b\\"', "a%20b%5C"),           # two before the closing quote: one
            ('get ""', ""),
            ("get café😀", "caf%C3%A9%F0%9F%98%80"),
        ]
        for line, target in cases:
            with self.subTest(line=line):
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                self.check_get(self.spawn(line), target)

    def test_unpaired_surrogates_are_refused(self):
        cases = [  # command line, environment changes
            ("get caf\ud800", ()),
            ("get \udc00x", ()),
            ("search a \ud83d", ()),
            ("quota", ("ZOL_API_KEY=zol_live_secret\ud800",)),
            ("quota", ("zol_base_url=http://127.0.0.1/\udc00",)),
        ]
        for line, changes in cases:
            with self.subTest(line=line, changes=changes):
                self.standin.reset()
                run = self.spawn(line, *changes)
                # One error line and status 1, no crash, nothing sent, no key shown.
                self.assertEqual((run.rc, run.out), (1, b""), run)
                self.assertRegex(run.err, one_error_line(rb"[^\n]+"))
                self.assertNotIn(b"secret", run.err)
                self.assertEqual(self.standin.requests(), [])

    def test_only_the_variables_read_are_judged(self):
        # A value with a surrogate without its partner has no UTF-8 form. Only a variable that
        # the command reads is refused, by its name and never its value; no other is looked at.
        broken = "zol_live_secret\ud800"
        for name in ("UNRELATED", "\udc00ODD", "Path_Extra"):
            with self.subTest(name=name):
                run = self.spawn("version", name + "=" + broken)
                self.assertEqual(run.rc, 0, run)
                self.assertRegex(run.out, rb"^zol \S+\n$")
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                self.assertSucceeded(self.spawn("quota", name + "=" + broken), OK_PRINTED)
                self.assertEqual(self.bearer(), ["Bearer " + self.standin.token])

        cases = [  # command line, the variable, whether the command reads it
            ("version", "ZOL_API_KEY", False),
            ("version", "AppData", False),
            ("auth set zol_live_abc", "ZOL_API_KEY", False),
            ("auth set zol_live_abc", "zol_base_url", False),
            ("auth set zol_live_abc", "appdata", True),
            ("quota", "AppData", True),
            ("quota", "http_proxy", True),
            ("get x", "SSL_CERT_FILE", True),
        ]
        for line, name, read in cases:
            with self.subTest(line=line, name=name):
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                run = self.spawn(line, name + "=" + broken)
                self.assertNotIn(b"secret", run.err + run.out)
                if read:
                    self.assertEqual(run, ZolRun(1, b"", (
                        "zol: environment variable %s is not valid Unicode (unpaired UTF-16 "
                        "surrogate)\n" % name).encode()))
                    self.assertEqual(self.standin.requests(), [])
                else:
                    self.assertEqual(run.rc, 0, run)


    def test_a_later_duplicate_is_what_the_system_never_reads(self):
        # The system's lookup takes the first entry of a name, in any case; zol judges and reads
        # that one, whatever a later entry of the same name holds.
        token = self.standin.token
        broken = "zol_live_secret\ud800"
        cases = [  # environment changes, whether the key of the first entry is sent
            (("ZOL_API_KEY=" + token, "+zol_api_key=" + broken), True),
            (("ZOL_API_KEY=" + token, "+Zol_Api_Key=zol_live_othersecret"), True),
            (("ZOL_API_KEY=" + broken, "+zol_api_key=" + token), False),
        ]
        for changes, sent in cases:
            with self.subTest(changes=changes):
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                run = self.spawn("quota", *changes)
                self.assertNotIn(b"secret", run.err + run.out)
                if sent:
                    self.assertSucceeded(run, OK_PRINTED)
                    self.assertEqual(self.bearer(), ["Bearer " + token])
                else:
                    self.assertEqual(run, ZolRun(1, b"", (
                        b"zol: environment variable ZOL_API_KEY is not valid Unicode (unpaired "
                        b"UTF-16 surrogate)\n")))
                    self.assertEqual(self.standin.requests(), [])


class SystemStoreTest(WindowsCase):
    """Without SSL_CERT_FILE the roots are those of the system's store ("ROOT"), which libcurl
    checks the chain against itself: Wine's Schannel, left to check alone, accepts anything.
    Wine makes that store from the Linux machine's roots and the registry's; a test CA goes into
    the current user's part of it (HKCU\\...\\SystemCertificates\\Root) for one case and out
    again."""

    ROOT_KEY = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"

    def quota(self, base_url):
        return self.zol("quota", base_url=base_url, env={"SSL_CERT_FILE": None, "SSL_CERT_DIR": None})

    @contextlib.contextmanager
    def in_store(self, ca_file):
        """The CA certificate in ca_file (PEM) among the store's roots for the duration."""
        der = subprocess.run(["openssl", "x509", "-in", ca_file, "-outform", "DER"],
                             capture_output=True, check=True).stdout
        # The registry's form of a certificate: its property 0x20 (the encoded certificate)
        # as id, a reserved 1 and the length, then the bytes; the key is named by its SHA-1.
        key = self.ROOT_KEY + hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", 0x20, 1, len(der)) + der
        wine("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f")
        try:
            yield
        finally:
            wine("reg", "delete", key, "/f")

    def test_only_the_stores_roots_vouch(self):
        # The stand-in's CA is in no store: refused before anything is sent, with the way out.
        run = self.quota(self.standin.https_url)
        self.assertEqual((run.rc, run.out), (1, b""), run)
        self.assertRegex(run.err, one_error_line(
            rb'Get "[^"]+": [^\n]*\(not trusted by the system\'s roots; SSL_CERT_FILE names a '
            rb'file of other roots to trust\)'))
        self.assertEqual(self.standin.requests(), [])
        # In the store, it vouches for the stand-in, and the key goes out.
        with self.in_store(self.standin.ca_file):
            self.standin.reset()
            self.assertSucceeded(self.quota(self.standin.https_url))
            self.assertEqual(self.bearer(), ["Bearer " + self.standin.token])
        # Out again, refused again.
        self.standin.reset()
        self.assertEqual(self.quota(self.standin.https_url).rc, 1)
        self.assertEqual(self.standin.requests(), [])

    def test_a_self_signed_certificate_for_another_name_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="zol-e2e-selfsigned-") as directory:
            cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
            standin.signed_for_wine(lambda: subprocess.run(
                ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                 "-days", "2", "-subj", "/CN=elsewhere.test",
                 "-addext", "subjectAltName=DNS:elsewhere.test"],
                capture_output=True, check=True), cert)

            def handler(peer, conn):
                peer.read_request(conn)
                conn.sendall(raw_answer(OK_BODY))

            with peers.RawPeer(handler, cert, key) as peer:
                for host in ("localhost", "127.0.0.1"):
                    with self.subTest(host=host):
                        run = self.quota("https://%s:%d" % (host, peer.port))
                        self.assertEqual((run.rc, run.out), (1, b""), run)
                        self.assertRegex(run.err, one_error_line(rb"[^\n]+"))
                        self.assertNotIn(self.standin.token.encode(), run.err)
                # The handshake may be made (the checks come after it), but nothing is sent.
                self.assertEqual([head for head in peer.heads if head], [])


class WineSignatureTest(WindowsCase):
    def test_short_ecdsa_numbers_are_refused_under_wine(self):
        # Why every certificate of the tests is made through standin.signed_for_wine: Wine's
        # crypt32 refuses a P-256 signature whose r or s is shorter than 32 bytes, which Windows
        # and OpenSSL accept. Should a later Wine accept it, the re-signing can go.
        with tempfile.TemporaryDirectory(prefix="zol-e2e-signature-") as directory:
            ca, cert, key = peers.make_certificates_for(directory, ["DNS:localhost"], "localhost")
            with open(cert, "wb") as f:
                f.write(short_signed(directory))
            refused = self.quota_over_tls(ca, cert, key)
            self.assertEqual((refused.rc, refused.out), (1, b""), refused)
            self.assertIn(b"error mask: 0x00000008", refused.err)
            # The same certificate signed again, with full-length numbers.
            standin.signed_for_wine(
                lambda: subprocess.run(
                    ["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
                     "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                     "-extfile", "server.ext"], cwd=directory, check=True, capture_output=True),
                cert)
            self.assertSucceeded(self.quota_over_tls(ca, cert, key), OK_PRINTED)

    def quota_over_tls(self, ca, cert, key):
        def answer(peer, conn):
            peer.read_request(conn)
            conn.sendall(raw_answer(OK_BODY))

        with peers.RawPeer(answer, cert, key) as server:
            return self.zol("quota", base_url="https://localhost:%d" % server.port,
                            env={"SSL_CERT_FILE": ca})


def short_signed(directory, batch=1000):
    """server.csr of directory signed by its CA (ca.pem, ca.key) with server.ext, in PEM, with a
    signature one of whose numbers is shorter than 32 bytes. One signature in 128 is: openssl ca
    signs a batch of copies in one run, and the first such is taken."""
    signing = os.path.join(directory, "batch")
    os.mkdir(signing)
    with open(os.path.join(signing, "ca.cnf"), "w") as f:
        f.write(peers.CA_CONFIG)
    open(os.path.join(signing, "index.txt"), "w").close()
    with open(os.path.join(signing, "serial"), "w") as f:
        f.write("1000\n")
    os.mkdir(os.path.join(signing, "issued"))
    subprocess.run(["openssl", "ca", "-batch", "-notext", "-config", "ca.cnf",
                    "-cert", "../ca.pem", "-keyfile", "../ca.key", "-extfile", "../server.ext",
                    "-days", "2", "-out", "all.pem", "-infiles", *["../server.csr"] * batch],
                   cwd=signing, check=True, capture_output=True)
    issued = os.path.join(signing, "issued")
    for name in sorted(os.listdir(issued)):
        path = os.path.join(issued, name)
        if min(n.bit_length() for n in standin.ecdsa_signature_numbers(path)) <= 248:
            with open(path, "rb") as f:
                return f.read()
    raise AssertionError("none of %d signatures has a short number" % batch)


class BinaryStreamsTest(WindowsCase):
    """Standard streams in binary mode: the bytes are those of the Linux build, no CR added or
    taken away, and Ctrl-Z is a byte like any other."""

    CASES = [  # status, answer, exit status, stdout, stderr
        (200, b'{"a":"x\\ny","b":[1,2]}', 0,
         b'{\n  "a": "x\\ny",\n  "b": [\n    1,\n    2\n  ]\n}\n', b""),
        (200, b"line one\nline two\r\nend\x1a\n", 0, b"line one\nline two\r\nend\x1a\n", b""),
        (500, b"first\nsecond\r\n\x1athird", 1, b"",
         b"zol: HTTP 500: first\nsecond\r\n\x1athird\n"),
    ]

    def test_output_to_pipes_and_files(self):
        for status, body, rc, out, err in self.CASES:
            with self.subTest(body=body):
                self.standin.reset()
                self.standin.script(dict(status=status, body=body))
                self.assertEqual(self.zol("quota"), ZolRun(rc, out, err))

                self.standin.script(dict(status=status, body=body))
                out_path = os.path.join(self.config_home, "out")
                env = zol_env(self.config_home, self.config_home,
                              {"ZOL_BASE_URL": self.standin.http_url,
                               "ZOL_API_KEY": self.standin.token})
                with open(out_path, "wb") as f:
                    done = subprocess.run([ZOL_BIN, "quota"], stdout=f, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL, env=env, timeout=120)
                self.assertEqual((done.returncode, read(out_path), done.stderr), (rc, out, err))
        usage = self.zol()
        self.assertEqual(usage.rc, 1)
        self.assertNotIn(b"\r", usage.err)

    def test_input_from_stdin_and_files(self):
        text = b" one\r\ntwo\x1athree\r\n"
        sent = b'{"summary":"one\\r\\ntwo\\u001athree"}'
        path = os.path.join(self.config_home, "notes.txt")
        with open(path, "wb") as f:
            f.write(text)
        for args, stdin in (([], text), (["--file", "-"], text), (["--file", win_path(path)], b"")):
            with self.subTest(args=args):
                self.standin.reset()
                self.standin.script(dict(status=200, body=OK_BODY))
                self.assertSucceeded(self.zol("summary", "set", "abc", *args, stdin=stdin),
                                     OK_PRINTED)
                self.assertEqual([r["body"] for r in self.standin.requests()], [sent])


class ReadOnlyAttributeTest(WindowsCase):
    def attributes(self, path):
        """The attribute letters attrib shows for path ("A R  Z:\\...")."""
        line = wine("cmd", "/c", "attrib", win_path(path)).decode(errors="replace")
        return line.split(win_path(path))[0].split()

    def test_read_only_file_is_loaded_but_not_rewritten(self):
        url, token = self.standin.http_url, self.standin.token
        content = ('{"base_url": "%s", "api_key": "%s"}' % (url, token)).encode()
        path = write_config(self.config_home, content)
        wine("cmd", "/c", "attrib", "+r", win_path(path))
        self.assertIn("R", self.attributes(path))

        self.assertSucceeded(self.zol("quota", api_key="", base_url=""))
        self.assertEqual(self.bearer(), ["Bearer " + token])

        run = run_zol(["auth", "set", "zol_live_newsecret"], config_home=self.config_home)
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assertRegex(run.err, one_error_line(
            rb"open " + re.escape(win_path(path).encode()) + rb": [^\n]*denied[^\n]*"))
        self.assertNotIn(b"newsecret", run.err)
        self.assertEqual(read(path), content)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["config.json"])
        self.assertIn("R", self.attributes(path))

        # Without the attribute the same command rewrites the file, which stays writable.
        wine("cmd", "/c", "attrib", "-r", win_path(path))
        run = run_zol(["auth", "set", "zol_live_newsecret"], config_home=self.config_home)
        self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
        self.assertEqual(read(path), record(url.encode(), b"zol_live_newsecret"))
        self.assertNotIn("R", self.attributes(path))


    def test_auth_set_keeps_the_files_other_attributes(self):
        url, token = self.standin.http_url, self.standin.token
        path = write_config(self.config_home, '{"base_url": "%s", "api_key": "old"}' % url)
        # Wine's attrib takes one change at a time.
        wine("cmd", "/c", "attrib", "+h", win_path(path))
        wine("cmd", "/c", "attrib", "+s", win_path(path))
        self.assertTrue({"H", "S"} <= set("".join(self.attributes(path))), self.attributes(path))

        run = run_zol(["auth", "set", token], config_home=self.config_home)
        self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
        self.assertEqual(read(path), record(url.encode(), token.encode()))
        attributes = set("".join(self.attributes(path)))
        self.assertTrue({"H", "S"} <= attributes, attributes)
        self.assertNotIn("R", attributes)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["config.json"])
        # The key stored there is the one used.
        self.assertSucceeded(self.zol("quota", api_key="", base_url=""))
        self.assertEqual(self.bearer(), ["Bearer " + token])


    def test_auth_set_again_keeps_exactly_the_files_attributes(self):
        # The temporary file's name begins with a dot, which Wine shows as hidden: that must not
        # reach config.json, whose attributes before and after each save are the same.
        token = self.standin.token
        path = os.path.join(self.config_home, "zol", "config.json")
        cases = [  # attrib changes made before the second and third save
            (),
            ("+h",),
            ("-h", "+s"),
        ]
        self.assertEqual(run_zol(["auth", "set", token], config_home=self.config_home),
                         ZolRun(0, b"API key saved\n", b""))
        self.assertNotIn("H", self.attributes(path))
        for changes in cases:
            with self.subTest(changes=changes):
                for change in changes:
                    wine("cmd", "/c", "attrib", change, win_path(path))
                before = self.attributes(path)
                for _ in range(2):
                    run = run_zol(["auth", "set", token], config_home=self.config_home)
                    self.assertEqual(run, ZolRun(0, b"API key saved\n", b""))
                    self.assertEqual(self.attributes(path), before)
                self.assertEqual(os.listdir(os.path.dirname(path)), ["config.json"])


class ConsoleTest(WindowsCase):
    """Standard output and error on a console. Wine makes one of a terminal: a pseudo-terminal
    stands in for it here, and the Unix side sees the console's text as UTF-8 with cursor
    control sequences in between, which tty_text takes out again. Text written to the console
    as UTF-8 bytes would show up in the console's code page (cafÃ© or caf├⌐)."""

    ROWS, COLUMNS = 60, 200

    def on_console(self, *args):
        """Runs zol with standard output and error on a new pseudo-terminal; returns its exit
        status and the text the terminal shows."""
        env = zol_env(self.config_home, self.config_home,
                      {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": self.standin.token})
        primary, secondary = pty.openpty()
        fcntl.ioctl(secondary, termios.TIOCSWINSZ,
                    struct.pack("HHHH", self.ROWS, self.COLUMNS, 0, 0))
        try:
            proc = subprocess.Popen([ZOL_BIN, *args], stdin=subprocess.DEVNULL, stdout=secondary,
                                    stderr=secondary, env=env)
        finally:
            os.close(secondary)
        shown = b""
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([primary], [], [], 1)
                if not ready:
                    if proc.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(primary, 65536)
                except OSError:  # the terminal's other side is closed
                    break
                if not chunk:
                    break
                shown += chunk
            rc = proc.wait(timeout=30)
        finally:
            os.close(primary)
        return rc, tty_text(shown)

    def test_utf8_text_shows_on_the_console(self):
        # Only characters of the Basic Multilingual Plane: Wine's console shows each half of a
        # surrogate pair as U+FFFD, so characters beyond it need a real Windows console.
        for args, canned in ((["get", "p2Dc9Ka0Vs"], None),
                             (["quota"], dict(status=200, body='{"s":"déjà vu ☕ 日本"}')),
                             (["quota"], dict(status=404, body="déjà vu ☕ 日本"))):
            with self.subTest(args=args, canned=canned):
                for _ in range(2):
                    if canned:
                        self.standin.script(canned)
                piped = self.zol(*args)
                rc, shown = self.on_console(*args)
                self.assertEqual(rc, piped.rc)
                # The console shows what went down the pipe as UTF-8, character for character.
                self.assertEqual(shown, (piped.out + piped.err).decode("utf-8"))
                self.assertTrue(re.search("café|déjà", shown), shown)

    def test_a_character_cut_at_the_end_still_shows(self):
        # The answer is no JSON and ends inside a character: what is there of it shows, each
        # byte as U+FFFD, where a console write once kept it back for a write that never came.
        for body, shown in ((b"caf\xc3", "caf\ufffd"), (b"x \xe2\x9c", "x \ufffd\ufffd"),
                            (b"\xf0\x9d\x84", "\ufffd\ufffd\ufffd")):
            with self.subTest(body=body):
                self.standin.script(dict(status=200, body=body))
                self.assertEqual(self.on_console("quota"), (0, shown))

    def test_usage_on_the_console(self):
        rc, shown = self.on_console()
        piped = self.zol()
        self.assertEqual((rc, shown), (1, piped.err.decode()))

    @unittest.skip("Wine cannot take a console away from a running program; only a real "
                   "Windows machine shows zol's handling of a closed console")
    def test_closed_console(self):
        pass


_CONTROL = re.compile(rb"\x1b\[(\d*)([A-Za-z])|\x1b\[\?\d+[hl]")


def tty_text(raw):
    """The text a terminal shows for raw console output: cursor moves to the right become
    spaces, other control sequences go, and line ends become line feeds."""
    def replace(match):
        if match.group(2) == b"C":
            return b" " * int(match.group(1) or 1)
        return b""
    text = _CONTROL.sub(replace, raw).replace(b"\r\r\n", b"\n").replace(b"\r\n", b"\n")
    return text.decode("utf-8")


if __name__ == "__main__":
    unittest.main()
