"""End-to-end tests of zol's spine: dispatch, configuration, and one API exchange (`quota`).

Each test runs the real binary against the stand-in service and looks at what reached the
wire, what was printed, and the exit status.
"""

import json
import os
import random
import re
import shutil
import socket
import stat
import subprocess
import unittest

from harness import (NO_CONFIG_DIR, POSIX_ONLY, WINDOWS, ZOL_BIN, E2ETestCase,
                     base_env, run_zol, win_path, write_config)

USAGE = (b"Usage:\n"
         b"  zol version\n"
         b"  zol auth set <api-key>\n"
         b"  zol quota\n"
         b"  zol list [--limit N]\n"
         b"  zol search [--limit N] <query>\n"
         b"  zol get <transcript-id>\n"
         b"  zol status <transcript-id>\n"
         b"  zol submit [--lang auto] <youtube-url>\n"
         b"  zol summary get <transcript-id>\n"
         b"  zol summary set <transcript-id> [--file path|-]\n")
MISSING_KEY = b"zol: API key missing; run `zol auth set <key>` or set ZOL_API_KEY\n"
VERSION_LINE = b"zol 0.1.0\n"
QUOTA_PATH = "/api/transcript-access"


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def jstr(text):
    return json.dumps(text)


class SpineCase(E2ETestCase):
    def assertFailed(self, run, err=None):
        """A failure: exit status 1, nothing on stdout, and (when given) exactly this stderr."""
        self.assertEqual(run.rc, 1, run)
        self.assertEqual(run.out, b"", run)
        if err is not None:
            self.assertEqual(run.err, err)

    def assertSucceeded(self, run, out=None):
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(run.err, b"", run)
        if out is not None:
            self.assertEqual(run.out, out)

    def assertNoRequest(self):
        self.assertEqual(self.standin.requests(), [])

    def only_request(self):
        reqs = self.standin.requests()
        self.assertEqual(len(reqs), 1, reqs)
        return reqs[0]

    def header(self, req, name):
        values = [v for n, v in req["headers"] if n.lower() == name.lower()]
        self.assertEqual(len(values), 1, req["headers"])
        return values[0]


class DispatchTest(SpineCase):
    def test_no_arguments_prints_usage_then_command_required(self):
        self.assertEqual(len(USAGE), 294)
        for config in [None, b"not json"]:
            with self.subTest(config=config):
                if config is not None:
                    write_config(self.config_home, config)
                self.assertFailed(self.zol(), USAGE + b"zol: command required\n")
                self.assertFailed(run_zol([], config_home=self.config_home),
                                  USAGE + b"zol: command required\n")
        self.assertNoRequest()

    def test_version_ignores_arguments_and_configuration(self):
        def directory_config():
            os.makedirs(os.path.join(self.config_home, "zol", "config.json"), exist_ok=True)

        setups = [
            ("no file", lambda: None, {}),
            ("not JSON", lambda: write_config(self.config_home, b"{not json"), {}),
            ("unreadable", directory_config, {}),
            ("no config directory", lambda: None, NO_CONFIG_DIR),
        ]
        for name, setup, env in setups:
            for args in [["version"], ["version", "extra", "--limit", "5"]]:
                with self.subTest(setup=name, args=args):
                    shutil.rmtree(os.path.join(self.config_home, "zol"), ignore_errors=True)
                    setup()
                    self.assertSucceeded(self.zol(*args, env=env), VERSION_LINE)
                    self.assertSucceeded(self.zol(*args, env=env, api_key="", base_url=""),
                                         VERSION_LINE)
        self.assertNoRequest()

    def test_version_exits_zero_when_stdout_cannot_be_written(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([ZOL_BIN, "version"], stdout=write_end, stderr=subprocess.PIPE,
                                  env=base_env(), timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(done.returncode, 0, done.stderr)

        done = subprocess.run([ZOL_BIN, "version"], stderr=subprocess.PIPE, timeout=60,
                              env=base_env(),
                              preexec_fn=lambda: os.close(1))
        self.assertEqual(done.returncode, 0, done.stderr)

    UNRECOGNISED = [
        ("Version", b'"Version"'),
        ("VERSION", b'"VERSION"'),
        ("Quota", b'"Quota"'),
        ("quota ", b'"quota "'),
        ("--help", b'"--help"'),
        ("-h", b'"-h"'),
        ("", b'""'),
        ("a\tb", b'"a\\tb"'),
        ('say "hi"\\', b'"say \\"hi\\"\\\\"'),
    ]

    def test_unrecognised_command_with_a_key_prints_usage_and_the_quoted_word(self):
        for word, quoted in self.UNRECOGNISED:
            with self.subTest(word=word):
                self.assertFailed(self.zol(word, "quota"),
                                  USAGE + b"zol: unknown command " + quoted + b"\n")
        self.assertNoRequest()

    def test_without_a_key_the_command_word_is_not_looked_at(self):
        words = [w for w, _ in self.UNRECOGNISED] + ["quota", "list", "get"]
        for word in words:
            for key in ["", "  \t\n ", "\u00a0\u3000\u2028"]:
                with self.subTest(word=word, key=key):
                    self.assertFailed(self.zol(word, api_key=key or ""), MISSING_KEY)
        self.assertNoRequest()

    def test_api_key_missing(self):
        cases = [None, b"{}", b"null", b'{"api_key": ""}', b'{"api_key": null}',
                 b'{"base_url": "http://127.0.0.1:1", "api_key": ""}']
        for config in cases:
            for env_key in ["", "   "]:
                with self.subTest(config=config, env_key=env_key):
                    if config is not None:
                        write_config(self.config_home, config)
                    self.assertFailed(self.zol("quota", api_key=env_key), MISSING_KEY)
        self.assertNoRequest()


class ConfigTest(SpineCase):
    def quota_with_file(self, content, **kwargs):
        write_config(self.config_home, content)
        self.standin.reset()
        kwargs.setdefault("api_key", "")
        kwargs.setdefault("base_url", "")
        return self.zol("quota", **kwargs)

    def test_file_supplies_both_settings(self):
        url, key = jstr(self.standin.http_url), jstr(self.standin.token)
        cases = [
            ("plain", '{"base_url": %s, "api_key": %s}' % (url, key)),
            ("upper case names", '{"BASE_URL": %s, "API_KEY": %s}' % (url, key)),
            ("mixed case names", '{"Base_Url": %s, "aPi_KeY": %s}' % (url, key)),
            # U+017F folds to "s" and U+212A (Kelvin) to "k"; the first is written as an escape.
            ("names equal under case folding",
             '{"ba\\u017fe_url": %s, "api_\u212aey": %s}' % (url, key)),
            ("other members skipped",
             '{"other": {"api_key": "nested", "l": [1, {"x": null}]}, "base_url": %s, '
             '"n": 1.5e3, "api_key": %s, "t": true, "z": null}' % (url, key)),
            ("surrounding white space",
             ' \r\n\t{ "base_url" : %s ,\n "api_key" : %s } \n\t' % (url, key)),
            ("trailing slashes",
             '{"base_url": %s, "api_key": %s}' % (jstr(self.standin.http_url + "///"), key)),
        ]
        for name, content in cases:
            with self.subTest(name):
                run = self.quota_with_file(content.encode("utf-8"))
                self.assertSucceeded(run)
                req = self.only_request()
                self.assertEqual(req["target"], QUOTA_PATH)
                self.assertEqual(self.header(req, "Authorization"), "Bearer " + self.standin.token)

    def test_last_string_member_wins(self):
        content = ('{"api_key": "first", "API_KEY": %s, "api_key": null, "base_url": "x", '
                   '"base_url": %s, "base_url": null}' % (jstr(self.standin.token),
                                                          jstr(self.standin.http_url)))
        self.assertSucceeded(self.quota_with_file(content.encode()))
        self.assertEqual(self.header(self.only_request(), "Authorization"),
                         "Bearer " + self.standin.token)

    def test_environment_takes_precedence_and_is_trimmed(self):
        token, url = self.standin.token, self.standin.http_url
        elsewhere = "http://127.0.0.1:%d" % closed_port()
        cases = [
            # (file's base_url, file's api_key, ZOL_BASE_URL, ZOL_API_KEY)
            ("both from the environment, trimmed", elsewhere, "file-key",
             "  %s/ \t" % url, " \t%s\n " % token),
            ("Unicode white space trimmed", elsewhere, "file-key",
             "\u3000%s\u00a0" % url, "\u2003\u0085%s\u2029" % token),
            ("blank key variable: file's key", elsewhere, token, url, " \t "),
            ("blank base URL variable: file's base URL", url, "file-key", "  ", token),
            ("one from each", url, "file-key", "", token),
            ("the other from each", elsewhere, token, url, ""),
        ]
        for name, file_url, file_key, env_url, env_key in cases:
            with self.subTest(name):
                content = '{"base_url": %s, "api_key": %s}' % (jstr(file_url), jstr(file_key))
                run = self.quota_with_file(content.encode(), base_url=env_url, api_key=env_key)
                self.assertSucceeded(run)
                req = self.only_request()
                self.assertEqual(req["target"], QUOTA_PATH)
                self.assertEqual(self.header(req, "Authorization"), "Bearer " + token)

    def test_key_from_the_file_is_not_trimmed(self):
        content = '{"base_url": %s, "api_key": %s}' % (jstr(self.standin.http_url),
                                                       jstr("  " + self.standin.token))
        run = self.quota_with_file(content.encode())
        self.assertFailed(run, b'zol: HTTP 401: {"error":"invalid API key"}\n')
        self.assertEqual(self.header(self.only_request(), "Authorization"),
                         "Bearer   " + self.standin.token)

    def test_base_url_normalisation(self):
        url = self.standin.http_url
        cases = [
            (url + "/", QUOTA_PATH),
            (url + "/////", QUOTA_PATH),
            (url + "/prefix//", "/prefix" + QUOTA_PATH),
            (" \t" + url + "/a//b/ \n", "/a//b" + QUOTA_PATH),
        ]
        for base, target in cases:
            for where in ["environment", "file"]:
                with self.subTest(base=base, where=where):
                    self.standin.reset()
                    self.standin.script(dict(status=200, body=b"{}"))
                    if where == "file":
                        write_config(self.config_home, ('{"base_url": %s}' % jstr(base)).encode())
                        run = self.zol("quota", base_url="")
                    else:
                        write_config(self.config_home, b"{}")
                        run = self.zol("quota", base_url=base)
                    self.assertSucceeded(run, b"{}\n")
                    self.assertEqual(self.only_request()["target"], target)

    def test_base_url_of_slashes_only_sends_nothing(self):
        self.assertFailed(self.zol("quota", base_url=" /// "),
                          b'zol: Get "/api/transcript-access": unsupported protocol scheme ""\n')
        self.assertNoRequest()

    def test_default_base_url_is_one_https_origin(self):
        # The default origin is not reachable from a test; a proxy taken from the environment
        # shows where zol would go, without any request leaving the machine.
        proxy_env = {"HTTPS_PROXY": self.standin.http_url}
        setups = [(None, ""), (b"{}", ""), (b"null", ""), (b'{"base_url": ""}', ""),
                  (b'{"base_url": null}', ""), (b'{"base_url": "   "}', ""), (b"{}", " \t ")]
        targets = set()
        for config, env_url in setups:
            with self.subTest(config=config, env_url=env_url):
                self.standin.reset()
                if config is not None:
                    write_config(self.config_home, config)
                self.assertFailed(self.zol("quota", base_url=env_url, env=proxy_env))
                req = self.only_request()
                self.assertEqual(req["method"], "CONNECT")
                self.assertTrue(req["target"].endswith(":443"), req["target"])
                targets.add(req["target"])
        self.assertEqual(len(targets), 1, targets)

    def test_damaged_file_fails_even_with_both_variables(self):
        cases = [b"", b"   \n", b"not json", b"\xef\xbb\xbf{}", b"{} x", b"{}{}", b"{} null",
                 b'{"api_key": 5}', b'{"base_url": true}', b'{"api_key": false}',
                 b'{"api_key": {"x": "y"}}', b'{"base_url": ["a"]}', b"[]", b'"text"', b"42",
                 b"true", b'{"api_key": "a\tb"}', b'{"api_key": "k",}', b"{", b'{"api_key"}']
        for content in cases:
            with self.subTest(content=content):
                path = write_config(self.config_home, content)
                run = self.zol("quota")
                self.assertFailed(run)
                self.assertTrue(run.err.startswith(b"zol: invalid config: "), run.err)
                self.assertTrue(run.err.endswith(b"\n"), run.err)
                self.assertEqual(run.err.count(b"\n"), 1, run.err)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), content)
                # A damaged file stops every command word, the unknown ones included.
                self.assertFailed(self.zol("no-such-command"), run.err)
        self.assertNoRequest()

    def test_file_that_cannot_be_read(self):
        path = os.path.join(self.config_home, "zol", "config.json")
        unreadable = rb"^zol: (open|read) " + re.escape(win_path(path).encode()) + rb": .+\n$"
        os.makedirs(path)
        run = self.zol("quota")
        self.assertFailed(run)
        self.assertRegex(run.err, unreadable)
        os.rmdir(path)
        if os.geteuid() != 0:
            write_config(self.config_home, b"{}")
            os.chmod(path, 0)
            run = self.zol("quota")
            self.assertFailed(run)
            self.assertRegex(run.err, unreadable)
            os.chmod(path, stat.S_IRUSR | stat.S_IWUSR)
        self.assertNoRequest()

    def test_what_is_no_regular_file_of_at_most_1_mib_is_refused_at_once(self):
        # Refused before anything is read whole, even with both settings in the environment;
        # a FIFO or a link to one must not wait for a writer.
        zol_dir = os.path.join(self.config_home, "zol")
        path = os.path.join(zol_dir, "config.json")
        fifo = os.path.join(self.config_home, "fifo")
        os.mkfifo(fifo)
        cases = [
            ("FIFO", lambda: os.mkfifo(path), "not a regular file"),
            ("link to a FIFO", lambda: os.symlink(fifo, path), "not a regular file"),
            ("link to /dev/zero", lambda: os.symlink("/dev/zero", path), "not a regular file"),
            ("link to a directory", lambda: os.symlink(self.config_home, path), "is a directory"),
            ("one byte over 1 MiB",
             lambda: write_config(self.config_home, b"{}" + b" " * ((1 << 20) - 1)),
             "file too large (over 1 MiB)"),
        ]
        env = {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": self.standin.token}
        for name, make, reason in cases:
            with self.subTest(name):
                if WINDOWS and not name.startswith("one byte"):
                    self.skipTest(POSIX_ONLY)
                shutil.rmtree(zol_dir, ignore_errors=True)
                os.makedirs(zol_dir)
                make()
                for args in (["quota"], ["auth", "set", "zol_live_new"]):
                    run = run_zol(args, env=env, config_home=self.config_home, timeout=20)
                    self.assertFailed(run, b"zol: read %s: %s\n" % (win_path(path).encode(),
                                                                     reason.encode()))
        # Exactly 1 MiB is read.
        shutil.rmtree(zol_dir, ignore_errors=True)
        write_config(self.config_home, b"{}" + b" " * ((1 << 20) - 2))
        self.standin.script(dict(status=200, body=b"{}"))
        self.assertSucceeded(self.zol("quota"), b"{}\n")
        self.assertEqual(len(self.standin.requests()), 1)


class ExchangeTest(SpineCase):
    def test_quota_request_on_the_wire(self):
        cases = [("http", self.standin.http_url, "127.0.0.1:%d" % self.standin.http_port, False),
                 ("https", self.standin.https_url, "localhost:%d" % self.standin.https_port, True)]
        for scheme, base, host, tls in cases:
            for args in [["quota"], ["quota", "extra", "--limit", "5"]]:
                with self.subTest(scheme=scheme, args=args):
                    self.standin.reset()
                    run = self.zol(*args, base_url=base)
                    req = self.only_request()
                    self.assertEqual((req["method"], req["target"], req["version"]),
                                     ("GET", QUOTA_PATH, "HTTP/1.1"))
                    self.assertEqual((req["tls"], req["chunked"], req["body"]), (tls, False, b""))
                    names = [n for n, _ in req["headers"]]
                    self.assertEqual(len(names), len(set(n.lower() for n in names)), names)
                    headers = dict(req["headers"])
                    headers.pop("User-Agent", None)
                    self.assertEqual(headers, {
                        "Host": host,
                        "Authorization": "Bearer " + self.standin.token,
                        "Accept": "application/json",
                        "Accept-Encoding": "gzip",
                    })

                    self.assertSucceeded(run)
                    answer = json.loads(run.out)
                    self.assertEqual(answer["plan"], "standard")
                    self.assertEqual(run.out, (json.dumps(answer, indent=2) + "\n").encode())

    def test_invalid_key_is_refused_by_the_service(self):
        self.assertFailed(self.zol("quota", api_key="zol_live_wrong"),
                          b'zol: HTTP 401: {"error":"invalid API key"}\n')
        self.assertEqual(self.header(self.only_request(), "Authorization"),
                         "Bearer zol_live_wrong")

    def test_status_rule(self):
        cases = [
            (200, b'{"ok":true}', 0, b'{\n  "ok": true\n}\n'),
            (201, b'{"ok":true}', 0, b'{\n  "ok": true\n}\n'),
            (299, b'{"ok":true}', 0, b'{\n  "ok": true\n}\n'),
            (300, b"several choices", 1, b"zol: HTTP 300: several choices\n"),
            (404, b'{"error":"not found"}', 1, b'zol: HTTP 404: {"error":"not found"}\n'),
            (500, b" \n line one\n line two \r\n\t", 1, b"zol: HTTP 500: line one\n line two\n"),
            (404, b"", 1, b"zol: HTTP 404: \n"),
            (404, b"\n\t \r\n", 1, b"zol: HTTP 404: \n"),
            (503, "\u00a0\u2028busy now\u3000\u0085".encode(), 1, b"zol: HTTP 503: busy now\n"),
            (400, b"\xff odd \xfe", 1, b"zol: HTTP 400: \xff odd \xfe\n"),
        ]
        for status, body, rc, expected in cases:
            with self.subTest(status=status, body=body):
                self.standin.reset()
                headers = [("Location", self.standin.http_url + "/elsewhere")] if status == 300 else []
                self.standin.script(dict(status=status, headers=headers, body=body))
                run = self.zol("quota")
                if rc == 0:
                    self.assertSucceeded(run, expected)
                else:
                    self.assertFailed(run, expected)
                self.assertEqual(len(self.standin.requests()), 1)

    def test_reindenting(self):
        deep = b"[" * 10001 + b"]" * 10001
        cases = [
            (b'{"a":1}', b'{\n  "a": 1\n}\n'),
            (b'{"a":1}\n', b'{\n  "a": 1\n}\n\n'),
            (b' \r\n\t{"a" : [1, {"b":null}, []], "c":{ }, "d":"x,y:{z}[]"}',
             b'{\n  "a": [\n    1,\n    {\n      "b": null\n    },\n    []\n  ],\n'
             b'  "c": {},\n  "d": "x,y:{z}[]"\n}\n'),
            (b"[1,2] \t\n", b"[\n  1,\n  2\n] \t\n\n"),
            (b"[]", b"[]\n"),
            (b"{}", b"{}\n"),
            (b"[ ]", b"[]\n"),
            (b"{\n}", b"{}\n"),
            (b'"text"', b'"text"\n'),
            (b"  42", b"42\n"),
            (b"-1.50E+10", b"-1.50E+10\n"),
            (b"true", b"true\n"),
            (b"null", b"null\n"),
            (b'{"s":"caf\\u00e9 \\"q\\" \\/ \\n"}', b'{\n  "s": "caf\\u00e9 \\"q\\" \\/ \\n"\n}\n'),
            ('{"s":"café ☕"}'.encode(), '{\n  "s": "café ☕"\n}\n'.encode()),
            # Not JSON: written as it came, without a line feed.
            (b"<html><body>oops</body></html>", None),
            (b"plain text\n", None),
            (b'{"a":1} {"b":2}', None),
            (b'{"a":', None),
            (b'{"a":1,}', None),
            (b"\xef\xbb\xbf{}", None),
            (b"   ", None),
            (b'{"s":"a\tb"}', None),
            (b'{"s":"\\x"}', None),
            (b"01", None),
            (deep, None),
            (b"", b""),
        ]
        for body, expected in cases:
            with self.subTest(body=body[:60]):
                self.standin.reset()
                self.standin.script(dict(status=200, body=body))
                self.assertSucceeded(self.zol("quota"), body if expected is None else expected)

    def test_no_content(self):
        for status in [204, 200]:
            with self.subTest(status=status):
                self.standin.script(dict(status=status, body=b""))
                self.assertSucceeded(self.zol("quota"), b"")

    def test_gzip_answers_are_decompressed(self):
        self.standin.script(dict(status=200, body=b'{"plan":"gz","n":[1]}', gzip=True),
                            dict(status=200, body=b"not json", gzip=True),
                            dict(status=404, body=b' {"error":"gone"} ', gzip=True))
        self.assertSucceeded(self.zol("quota"), b'{\n  "plan": "gz",\n  "n": [\n    1\n  ]\n}\n')
        self.assertSucceeded(self.zol("quota"), b"not json")
        self.assertFailed(self.zol("quota"), b'zol: HTTP 404: {"error":"gone"}\n')

    def test_large_dense_answer_is_laid_out_whole(self):
        # About 3 MB of word-level timings: tested on a second thread while it arrives and laid
        # out in parts on several threads; the layout is Python's, byte for byte.
        rng = random.Random(7)
        words = ["the", "caf\u00e9", "\"quoted\"", "line\nbreak", "", "a,b", "{[x]}"]
        segments = []
        for k in range(6000):
            segments.append({"id": k, "start": k * 1.5, "speaker": None if k % 9 == 0 else "S1",
                             "tags": [] if k % 5 else {}, "words": [
                                 {"w": rng.choice(words), "s": round(rng.uniform(0, 9e3), 2),
                                  "e": rng.randint(0, 10 ** 6), "c": None if k % 7 == 0 else 0.5}
                                 for _ in range(8)]})
        answer = {"id": "tr1", "segments": segments}
        body = json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode()
        self.assertGreater(len(body), 2 << 20)
        want = (json.dumps(answer, indent=2, ensure_ascii=False) + "\n").encode()
        for gz in [False, True]:
            with self.subTest(gzip=gz):
                self.standin.script(dict(status=200, body=body, gzip=gz))
                self.assertSucceeded(self.zol("quota"), want)

    def test_api_key_never_shown_on_failure(self):
        secret = "zol_live_SECRET_4f9a2c"
        closed = "http://127.0.0.1:%d" % closed_port()
        cases = [
            ("refused by the service", {}, None, self.standin.http_url, None),
            ("server error", {}, dict(status=500, body=b"internal error"), self.standin.http_url,
             None),
            ("unknown command", {}, None, self.standin.http_url, None),
            ("connection refused", {}, None, closed, None),
            ("unsupported scheme", {}, None, "ftp://127.0.0.1:21", None),
            ("untrusted certificate", {"SSL_CERT_FILE": None},
             None, self.standin.https_url, None),
            ("damaged file", {"ZOL_API_KEY": None}, None, self.standin.http_url,
             b'{"api_key": "%s", oops}' % secret.encode()),
            ("control byte in the file's key", {"ZOL_API_KEY": None}, None,
             self.standin.http_url, b'{"api_key": "%s\\n"}' % secret.encode()),
        ]
        for name, env, canned, base, config in cases:
            with self.subTest(name):
                self.standin.reset()
                if canned:
                    self.standin.script(canned)
                if config is not None:
                    write_config(self.config_home, config)
                args = ["not-a-command"] if name == "unknown command" else ["quota"]
                run = self.zol(*args, api_key=secret, base_url=base, env=env)
                self.assertFailed(run)
                self.assertIn(b"zol: ", run.err)
                self.assertNotIn(secret.encode(), run.err)
                self.assertNotIn(b"SECRET", run.err)


if __name__ == "__main__":
    unittest.main()
