"""End-to-end tests of the service commands: list, search, get, status, submit, summary.

Each test runs the real binary against the stand-in service and checks the request exactly as it
arrived on the wire (method, target, headers, body bytes) and what zol printed; refusals must
leave the stand-in without any recorded request.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (POSIX_ONLY, UTF16_COMMAND_LINE, WINDOWS, ZOL_BIN,  # noqa: E402
                     E2ETestCase, not_utf8, run_with_rusage, win_path, zol_env)

SEARCH = "/api/transcripts/search?"
SUMMARY_LIMIT_MSG = b"summary must contain 1 to 20000 characters"
# The length of a very long argument: a Windows command line holds at most 32767 UTF-16 units.
LONG_ARGUMENT = 30000 if WINDOWS else 100000

# Canned answer used where the exact printed bytes matter, and its re-indented form.
CANNED_BODY = b'{"a":[1,{"b":"c\\u0026"}],"d":{},"e":[ ]}'
CANNED_PRINTED = (b'{\n  "a": [\n    1,\n    {\n      "b": "c\\u0026"\n    }\n  ],\n'
                  b'  "d": {},\n  "e": []\n}\n')


class CommandsCase(E2ETestCase):
    """Shared checks: one request as specified, or a refusal that sends nothing."""

    def sole_request(self):
        reqs = self.standin.requests()
        self.assertEqual(len(reqs), 1, "expected exactly one request, got %r" % reqs)
        return reqs[0]

    def assert_request(self, method, target, body=None):
        """The one recorded request has this method, target, body and the expected headers."""
        req = self.sole_request()
        self.assertEqual(req["method"], method)
        self.assertEqual(req["target"], target)
        self.assertEqual(req["version"], "HTTP/1.1")
        self.assertFalse(req["chunked"])
        headers = [(n, v) for n, v in req["headers"] if n.lower() != "user-agent"]
        port = self.standin.http_port
        want = [("Host", "127.0.0.1:%d" % port),
                ("Authorization", "Bearer " + self.standin.token),
                ("Accept", "application/json"),
                ("Accept-Encoding", "gzip")]
        if body is not None:
            want += [("Content-Type", "application/json"), ("Content-Length", str(len(body)))]
        self.assertCountEqual(headers, want)
        self.assertEqual(req["body"], b"" if body is None else body)
        return req

    def assert_refused(self, run, message):
        """zol failed with this one error line, printed nothing else and sent nothing."""
        if isinstance(message, str):
            message = message.encode()
        self.assertEqual(run.err, b"zol: " + message + b"\n")
        self.assertEqual(run.out, b"")
        self.assertEqual(run.rc, 1)
        self.assertEqual(self.standin.requests(), [])

    def assert_ok(self, run):
        self.assertEqual(run.err, b"")
        self.assertEqual(run.rc, 0)

    def check_target(self, args, target, **kw):
        """Runs zol with args against a canned answer and checks the GET and the printed bytes."""
        if WINDOWS and not_utf8(args):
            self.skipTest(UTF16_COMMAND_LINE)
        self.standin.reset()
        self.standin.script(dict(status=200, body=CANNED_BODY))
        run = self.zol(*args, **kw)
        self.assert_ok(run)
        self.assertEqual(run.out, CANNED_PRINTED)
        self.assert_request("GET", target)


class ListTest(CommandsCase):
    def test_default_limit_and_real_answer(self):
        run = self.zol("list")
        self.assert_ok(run)
        self.assert_request("GET", "/api/transcripts?limit=20")
        self.assertTrue(run.out.startswith(b"{\n  \"transcripts\": [\n    {\n      \"id\": "))
        self.assertTrue(run.out.endswith(b"\n}\n"))
        answer = json.loads(run.out)
        self.assertEqual(answer["count"], 4)

    def test_limits_and_option_placement(self):
        cases = [
            (["list", "--limit", "5", "extra", "words"], "limit=5"),
            (["list", "extra", "--limit", "5"], "limit=20"),
            (["list", "--limit=0"], "limit=0"),
            (["list", "-limit", "-1"], "limit=-1"),
            (["list", "--limit", "0x10"], "limit=16"),
            (["list", "--limit=0b_101"], "limit=5"),
            (["list", "--limit=1_000"], "limit=1000"),
            (["list", "--limit", "010"], "limit=8"),
            (["list", "--limit", "9223372036854775807"], "limit=9223372036854775807"),
            (["list", "--limit", "-9223372036854775808"], "limit=-9223372036854775808"),
            (["list", "--limit", "5", "--limit", "7"], "limit=7"),
            (["list", "--", "--limit", "5"], "limit=20"),
            (["list", "-", "--limit", "5"], "limit=20"),
            (["list", "", "--limit", "5"], "limit=20"),
        ]
        for args, query in cases:
            with self.subTest(args=args):
                self.check_target(args, "/api/transcripts?" + query)

    def test_option_refusals_send_nothing(self):
        cases = [
            (["--limit"], "flag needs an argument: -limit"),
            (["--limit="], 'invalid value "" for flag -limit: parse error'),
            (["--limit", "5", "--limit", "x"], 'invalid value "x" for flag -limit: parse error'),
            (["--limit=08"], 'invalid value "08" for flag -limit: parse error'),
            (["--limit=5=6"], 'invalid value "5=6" for flag -limit: parse error'),
            (["--limit", " 5"], 'invalid value " 5" for flag -limit: parse error'),
            (["--limit=9223372036854775808"],
             'invalid value "9223372036854775808" for flag -limit: value out of range'),
            (["--limit=-9223372036854775809"],
             'invalid value "-9223372036854775809" for flag -limit: value out of range'),
            (["--limit=99999999999999999999x"],
             'invalid value "99999999999999999999x" for flag -limit: value out of range'),
            (["---limit=5"], "bad flag syntax: ---limit=5"),
            (["-=5"], "bad flag syntax: -=5"),
            (["--LIMIT=5"], "flag provided but not defined: -LIMIT"),
            (["--lang=x"], "flag provided but not defined: -lang"),
            (["-5"], "flag provided but not defined: -5"),
            (["-h"], "flag: help requested"),
            (["--help=yes"], "flag: help requested"),
            (["--limit", "5", "-h"], "flag: help requested"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.standin.reset()
                self.assert_refused(self.zol("list", *args), message)

    def test_quoted_values_in_messages(self):
        # %q quoting of the value: escapes for quotes, backslashes and control bytes.
        cases = [
            ('a"b', 'invalid value "a\\"b" for flag -limit: parse error'),
            ("a\\b", 'invalid value "a\\\\b" for flag -limit: parse error'),
            ("\x01\n", 'invalid value "\\x01\\n" for flag -limit: parse error'),
            (b"\xff", 'invalid value "\\xff" for flag -limit: parse error'),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                if WINDOWS and not_utf8([value]):
                    self.skipTest(UTF16_COMMAND_LINE)
                self.standin.reset()
                arg = (b"--limit=" + value) if isinstance(value, bytes) else "--limit=" + value
                self.assert_refused(self.zol("list", arg), message)

    def test_service_failure_is_the_command_failure(self):
        self.standin.script(dict(status=500, body=b"\n  boom\nagain \n"))
        run = self.zol("list")
        self.assertEqual(run.err, b"zol: HTTP 500: boom\nagain\n")
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assert_request("GET", "/api/transcripts?limit=20")


class SearchTest(CommandsCase):
    def test_real_answer(self):
        run = self.zol("search", "--limit", "5", "climate", "change")
        self.assert_ok(run)
        self.assert_request("GET", SEARCH + "limit=5&q=climate+change")
        answer = json.loads(run.out)
        self.assertEqual([t["id"] for t in answer["transcripts"]], ["bW5zH1eJ6u"])

    def test_query_forming(self):
        cases = [
            (["climate", "--limit", "5"], "limit=20&q=climate+--limit+5"),
            (["a", "b"], "limit=20&q=a+b"),
            (["a  b"], "limit=20&q=a++b"),
            (["  a "], "limit=20&q=a"),
            (["a", "", "b"], "limit=20&q=a++b"),
            (["\u00a0a\t", "b\u3000"], "limit=20&q=a%09+b"),
            (["a+b&c=d"], "limit=20&q=a%2Bb%26c%3Dd"),
            (["café"], "limit=20&q=caf%C3%A9"),
            (["-"], "limit=20&q=-"),
            (["--", "--limit", "5"], "limit=20&q=--limit+5"),
            (["--limit=0x10", "x"], "limit=16&q=x"),
            (["$:@/?#%~._!*'()"], "limit=20&q=%24%3A%40%2F%3F%23%25~._%21%2A%27%28%29"),
            # invalid UTF-8 and control bytes are escaped byte by byte
            ([b"\xff\xfe", b"\x01\x1b\x7f"], "limit=20&q=%FF%FE+%01%1B%7F"),
            ([b"\xc3"], "limit=20&q=%C3"),
        ]
        for args, query in cases:
            with self.subTest(args=args):
                self.check_target(["search"] + args, SEARCH + query)

    def test_very_long_query(self):
        word = "x" * LONG_ARGUMENT
        self.check_target(["search", word, "y"], SEARCH + "limit=20&q=" + word + "+y")

    def test_refusals(self):
        usage = "usage: zol search [--limit N] <query>"
        cases = [
            ([], usage),
            (["--limit", "5"], usage),
            (["   "], usage),
            (["", ""], usage),
            (["\n\u0085\u2028\u3000"], usage),
            (["--"], usage),
            (["--limit=x", "q"], 'invalid value "x" for flag -limit: parse error'),
            (["--help", "q"], "flag: help requested"),
            (["--colour", "red", "q"], "flag provided but not defined: -colour"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.standin.reset()
                self.assert_refused(self.zol("search", *args), message)


class GetStatusTest(CommandsCase):
    def test_real_answers(self):
        run = self.zol("get", "k7Qm2Xv9Lp")
        self.assert_ok(run)
        self.assert_request("GET", "/api/transcripts/k7Qm2Xv9Lp")
        self.assertEqual(json.loads(run.out)["title"], "Sourdough bread for beginners")

        self.standin.reset()
        run = self.zol("status", "p2Dc9Ka0Vs")
        self.assert_ok(run)
        self.assert_request("GET", "/api/transcripts/p2Dc9Ka0Vs/status")
        self.assertEqual(run.out, b'{\n  "id": "p2Dc9Ka0Vs",\n  "status": "completed"\n}\n')

    def test_unknown_transcript_fails_with_the_answer(self):
        run = self.zol("get", "nope")
        self.assertEqual(run.err, b'zol: HTTP 404: {"error":"transcript not found"}\n')
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assert_request("GET", "/api/transcripts/nope")

    def test_identifier_escaping(self):
        cases = [
            ("--limit", "--limit"),
            ("-h", "-h"),
            ("a/b", "a%2Fb"),
            ("a?b", "a%3Fb"),
            ("a#b", "a%23b"),
            ("50%", "50%25"),
            ("a b", "a%20b"),
            (" a ", "%20a%20"),
            ("é", "%C3%A9"),
            ("a;b,c", "a%3Bb%2Cc"),
            ("a+b:c=d$e&f~g", "a+b:c=d$e&f~g"),
            ("@", "@"),
            ("a%20b", "a%2520b"),
            ("..", ".."),
            ("", ""),
            (b"\xff\x01\x7f\t", "%FF%01%7F%09"),
        ]
        for ident, escaped in cases:
            with self.subTest(ident=ident):
                self.check_target(["get", ident], "/api/transcripts/" + escaped)
                self.check_target(["status", ident], "/api/transcripts/" + escaped + "/status")

    def test_very_long_identifier(self):
        count = LONG_ARGUMENT // 2
        ident = "é" * count
        self.check_target(["get", ident], "/api/transcripts/" + "%C3%A9" * count)

    def test_refusals(self):
        for command in ("get", "status"):
            usage = "usage: zol %s <transcript-id>" % command
            for args in ([], ["a", "b"], ["--", "a"]):
                with self.subTest(command=command, args=args):
                    self.standin.reset()
                    self.assert_refused(self.zol(command, *args), usage)


def submit_body(url, lang="auto"):
    return ('{"lang":"%s","url":"%s"}' % (lang, url)).encode()


class SubmitTest(CommandsCase):
    URL = "https://www.youtube.com/watch?v=Sd8kQ2bLx0B&t=10"
    URL_JSON = "https://www.youtube.com/watch?v=Sd8kQ2bLx0B\\u0026t=10"

    def test_real_answer(self):
        run = self.zol("submit", self.URL)
        self.assert_ok(run)
        self.assert_request("POST", "/api/transcripts", submit_body(self.URL_JSON))
        answer = json.loads(run.out)
        self.assertEqual((answer["url"], answer["lang"], answer["status"]),
                         (self.URL, "auto", "queued"))

    def test_bodies(self):
        cases = [
            (["--lang", "en", "u"], submit_body("u", "en")),
            (["--lang=", "u"], submit_body("u", "")),
            (["--lang", "--", "u"], submit_body("u", "--")),
            (["--lang=a=b", "u"], submit_body("u", "a=b")),
            (["-lang", "-x", "u"], submit_body("u", "-x")),
            (["--", "--lang"], submit_body("--lang")),
            (["-"], submit_body("-")),
            ([" u "], submit_body(" u ")),
            (["not a url"], submit_body("not a url")),
            ([""], submit_body("")),
            (['a"<b>/\\'], submit_body('a\\"\\u003cb\\u003e/\\\\')),
            (["\x01\x1f\x7f\n\t\r\b\f"], submit_body("\\u0001\\u001f\x7f\\n\\t\\r\\b\\f")),
            (["\u2028\u2029é€"], submit_body("\\u2028\\u2029é€")),
            ([b"\xff\xc3(\xe2\x82"], submit_body("\\ufffd\\ufffd(\\ufffd\\ufffd")),
            ([b"\xed\xa0\x80\xc0\xaf"], submit_body("\\ufffd" * 5)),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                if WINDOWS and not_utf8(args):
                    self.skipTest(UTF16_COMMAND_LINE)
                self.standin.reset()
                self.standin.script(dict(status=201, body=CANNED_BODY))
                run = self.zol("submit", *args)
                self.assert_ok(run)
                self.assertEqual(run.out, CANNED_PRINTED)
                self.assert_request("POST", "/api/transcripts", body)

    def test_very_long_url(self):
        # one argument may hold at most 128 KiB on Linux (a whole command line 32767 UTF-16
        # units on Windows)
        url = "https://youtu.be/" + "v" * LONG_ARGUMENT
        self.standin.script(dict(status=201, body=b""))
        run = self.zol("submit", url)
        self.assert_ok(run)
        self.assertEqual(run.out, b"")
        self.assert_request("POST", "/api/transcripts", submit_body(url))

    def test_service_refusal(self):
        run = self.zol("submit", "--lang=", self.URL)
        self.assertEqual(run.err, b'zol: HTTP 400: {"error":"lang must be auto or a language code"}\n')
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assert_request("POST", "/api/transcripts", submit_body(self.URL_JSON, ""))

    def test_refusals(self):
        usage = "usage: zol submit [--lang auto] <youtube-url>"
        cases = [
            ([self.URL, "--lang", "en"], usage),
            ([], usage),
            (["a", "b"], usage),
            (["--lang", "en"], usage),
            (["--lang"], "flag needs an argument: -lang"),
            (["--limit=5", "u"], "flag provided but not defined: -limit"),
            (["-h", "u"], "flag: help requested"),
            (["--=x", "u"], "bad flag syntax: --=x"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.standin.reset()
                self.assert_refused(self.zol("submit", *args), message)


def summary_body(text):
    return b'{"summary":"' + text + b'"}'


class SummaryTest(CommandsCase):
    ID = "k7Qm2Xv9Lp"
    PATH = "/api/transcripts/k7Qm2Xv9Lp/summary"

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="zol-e2e-summary-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.tmp]))

    def file(self, name, content):
        """Writes a file in the test's folder; returns its path as zol is given it."""
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(content)
        return win_path(path)

    def check_put(self, args, stdin, text, ident=ID, escaped=None):
        """summary set with args sends a PUT of text (bytes as in the body) and prints the answer."""
        self.standin.reset()
        self.standin.script(dict(status=200, body=CANNED_BODY))
        run = self.zol("summary", "set", ident, *args, stdin=stdin)
        self.assert_ok(run)
        self.assertEqual(run.out, CANNED_PRINTED)
        path = "/api/transcripts/%s/summary" % (ident if escaped is None else escaped)
        return self.assert_request("PUT", path, summary_body(text))

    def test_get_and_set_against_the_service(self):
        run = self.zol("summary", "get", "R3nT8wYb4c")
        self.assert_ok(run)
        self.assert_request("GET", "/api/transcripts/R3nT8wYb4c/summary")
        self.assertEqual(json.loads(run.out)["summary"],
                         "Erste Vorlesung: Schrödingergleichung und Doppelspalt.")

        self.standin.reset()
        run = self.zol("summary", "set", self.ID, stdin=b"  A loaf & a <starter>\n")
        self.assert_ok(run)
        self.assert_request("PUT", self.PATH, summary_body(b"A loaf \\u0026 a \\u003cstarter\\u003e"))
        self.assertEqual(json.loads(run.out)["summary"], "A loaf & a <starter>")

    def test_get_paths(self):
        cases = [("12", "12"), ("a/b", "a%2Fb"), ("", ""), ("--file", "--file")]
        for ident, escaped in cases:
            with self.subTest(ident=ident):
                self.check_target(["summary", "get", ident],
                                  "/api/transcripts/%s/summary" % escaped)

    def test_sources_and_option_placement(self):
        notes = self.file("notes.txt", b"\n\t from the file \n")
        stdin = b"from stdin\n"
        self.check_put([], stdin, b"from stdin")
        self.check_put(["--file", "-"], stdin, b"from stdin")
        self.check_put(["--file=-"], stdin, b"from stdin")
        self.check_put(["--file", notes], stdin, b"from the file")
        self.check_put(["-file=" + notes, "extra"], stdin, b"from the file")
        self.check_put(["extra", "--file", notes], stdin, b"from stdin")
        self.check_put([notes, "12"], stdin, b"from stdin", ident="--file")
        self.check_put([], stdin, b"from stdin", ident="a/b", escaped="a%2Fb")
        self.check_put([], stdin, b"from stdin", ident="", escaped="")

    def test_file_failures_send_nothing(self):
        missing = os.path.join(self.tmp, "missing.txt")
        self.file("f", b"x")
        sub = os.path.join(self.tmp, "f", "sub")
        cases = [  # arguments, message, and on Windows the operation that fails and its path
            (["--file="], "open : no such file or directory", "open", ""),
            (["--file", missing], "open %s: no such file or directory" % missing, "open", missing),
            (["--file", self.tmp], "read %s: is a directory" % self.tmp, "open", self.tmp),
            (["--file", sub], "open %s: not a directory" % sub, "open", sub),
        ]
        for args, message, operation, path in cases:
            with self.subTest(args=args):
                self.standin.reset()
                if WINDOWS:
                    # The system's own description ends the line; the rest is zol's.
                    run = self.zol("summary", "set", self.ID, *[win_path(a) for a in args],
                                   stdin=b"would be valid")
                    self.assertRegex(run.err, rb"^zol: %s %s: [^\n]+\n$" % (
                        operation.encode(), re.escape(win_path(path).encode())))
                    self.assertEqual((run.rc, run.out, self.standin.requests()), (1, b"", []))
                    continue
                run = self.zol("summary", "set", self.ID, *args, stdin=b"would be valid")
                self.assert_refused(run, message)

    def test_limits_on_standard_input(self):
        text = b"a" * 20000
        self.check_put([], text, text)
        self.check_put([], text[1:] + b"\n", text[1:])
        self.check_put([], "é".encode() * 10000, "é".encode() * 10000)
        # a text that ends inside a character: its two bytes are sent as U+FFFD each
        self.check_put([], b" abc" + "€".encode()[:2], b"abc\\ufffd\\ufffd")
        # Standard input holds at most 20000 bytes: input that fills all 20001 bytes of the read
        # is refused even where trimming would bring the part read under the limit, since the
        # text may go on past it.
        for stdin in (text + b"\n", text + b" " * 100000, b" " * 100 + b"b" * 30000,
                      b" " + b"a" * 19998 + "€".encode() + b"tail",
                      text + b"a", b"a" * 50000, "é".encode() * 10001, b"",
                      " \t\n\r\v\f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"
                      .encode()):
            with self.subTest(stdin=stdin[:20]):
                self.standin.reset()
                self.assert_refused(self.zol("summary", "set", self.ID, stdin=stdin),
                                    SUMMARY_LIMIT_MSG)

    def test_limits_on_files(self):
        text = b"c" * 20000
        padded = self.file("padded", b"\n" * 40000 + text + " \u3000".encode() * 20000)
        self.check_put(["--file", padded], b"", text)
        for name, content in (("big", b"c" * 30000), ("empty", b""), ("blank", b"\n\t\xc2\xa0\n")):
            with self.subTest(name=name):
                path = self.file(name, content)
                self.standin.reset()
                self.assert_refused(self.zol("summary", "set", self.ID, "--file", path),
                                    SUMMARY_LIMIT_MSG)

    def test_refusals(self):
        usage = "usage: zol summary get <id> | zol summary set <id> [--file path|-]"
        cases = [
            ([], usage),
            (["get"], usage),
            (["set"], usage),
            (["foo"], usage),
            (["foo", "12"], 'unknown summary command "foo"'),
            (["GET", "12"], 'unknown summary command "GET"'),
            (["Set", "12", "--file", "x"], 'unknown summary command "Set"'),
            (["", "12"], 'unknown summary command ""'),
            (['f"o\\o\x01', "12"], 'unknown summary command "f\\"o\\\\o\\x01"'),
            (["get", "12", "extra"], "usage: zol summary get <id>"),
            (["get", "12", "--file", "x"], "usage: zol summary get <id>"),
            (["set", "12", "--file"], "flag needs an argument: -file"),
            (["set", "12", "--lang=en"], "flag provided but not defined: -lang"),
            (["set", "12", "--help"], "flag: help requested"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.standin.reset()
                self.assert_refused(self.zol("summary", *args, stdin=b"valid text"), message)


class HugeInputTest(CommandsCase):
    """Standard input is read up to 20001 bytes and never further, however much there is."""

    def run_with_stdin(self, stdin, ident="12"):
        """Runs zol summary set with the given stdin file object; returns (rc, out, err)."""
        env = zol_env(self.tmp, self.config_home,
                      {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": self.standin.token})
        done = subprocess.run([ZOL_BIN, "summary", "set", ident], stdin=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=self.tmp, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="zol-e2e-huge-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.tmp]))

    def test_ten_gigabyte_file_as_stdin_is_read_to_20001_bytes(self):
        # A sparse 10 GB file: its offset, shared with zol's standard input, shows how far zol read.
        path = os.path.join(self.tmp, "huge")
        with open(path, "wb") as f:
            f.write(b"z" * 30000)
            f.truncate(10 * 1024 ** 3)
        # With white space in front too: the first 20001 bytes would trim to 19901 bytes of
        # text, but the text goes on, so nothing of it is sent.
        for prefix in (b"", b" " * 100):
            with self.subTest(prefix=prefix):
                with open(path, "r+b") as f:
                    f.write(prefix)
                with open(path, "rb") as f:
                    rc, out, err = self.run_with_stdin(f)
                    self.assertEqual(os.lseek(f.fileno(), 0, os.SEEK_CUR), 20001)
                self.assertEqual((rc, out, err), (1, b"", b"zol: " + SUMMARY_LIMIT_MSG + b"\n"))
                self.assertEqual(self.standin.requests(), [])

    def endless_pipe(self, prefix):
        """A pipe fed by a thread that writes prefix and then 'y' bytes until the reader is gone."""
        r, w = os.pipe()
        written = [0]

        def feed():
            chunk = b"y" * 65536
            try:
                os.write(w, prefix)
                while True:
                    written[0] += os.write(w, chunk)
            except (BrokenPipeError, OSError):
                pass
            finally:
                os.close(w)

        t = threading.Thread(target=feed, daemon=True)
        t.start()
        return r, t, written

    def test_endless_stream_is_refused_without_reading_it_all(self):
        # Also after white space, which would leave 19901 bytes of text in the part read.
        for prefix in (b"", b"\n" * 100):
            with self.subTest(prefix=prefix):
                r, feeder, _ = self.endless_pipe(prefix)
                try:
                    rc, out, err = self.run_with_stdin(r)
                finally:
                    os.close(r)
                feeder.join(timeout=60)
                self.assertFalse(feeder.is_alive())
                self.assertEqual((rc, out, err), (1, b"", b"zol: " + SUMMARY_LIMIT_MSG + b"\n"))
                self.assertEqual(self.standin.requests(), [])

    def zol_file_with_rusage(self, path):
        """Runs zol summary set 12 --file path; returns its result and its own peak RSS in KiB."""
        env = zol_env(self.tmp, self.config_home,
                      {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": self.standin.token})
        return run_with_rusage([ZOL_BIN, "summary", "set", "12", "--file", path], env, timeout=120)

    @unittest.skipIf(WINDOWS, POSIX_ONLY + " (/dev/zero)")
    def test_endless_file_is_refused_in_bounded_memory(self):
        run, max_rss_kib = self.zol_file_with_rusage("/dev/zero")
        self.assertEqual((run.rc, run.out, run.err),
                         (1, b"", b"zol: " + SUMMARY_LIMIT_MSG + b"\n"))
        self.assertLess(max_rss_kib, 64 * 1024)
        self.assertEqual(self.standin.requests(), [])

    @unittest.skipIf(WINDOWS, POSIX_ONLY + " (a FIFO)")
    def test_white_space_of_any_length_around_a_file_text_is_not_held(self):
        # 2 x 96 MiB of white space, fed through a FIFO so that no disk holds them; multi-byte
        # spaces fall across every read boundary zol could choose.
        text = b"t" * 19998 + "\u00e9".encode()[:1] + b"x"
        lead = " \u3000\u00a0\n".encode() * ((1 << 20) // 7)
        trail = "\u2028\t\u3000 ".encode() * ((1 << 20) // 8)
        fifo = os.path.join(self.tmp, "summary.fifo")
        os.mkfifo(fifo)

        def feed():
            try:
                with open(fifo, "wb") as f:
                    for _ in range(96):
                        f.write(lead)
                    f.write(text)
                    for _ in range(96):
                        f.write(trail)
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        self.standin.script(dict(status=200, body=b"{}"))
        run, max_rss_kib = self.zol_file_with_rusage(fifo)
        feeder.join(timeout=60)
        self.assertEqual((run.rc, run.out, run.err), (0, b"{}\n", b""))
        self.assert_request("PUT", "/api/transcripts/12/summary",
                            summary_body(b"t" * 19998 + b"\\ufffdx"))
        self.assertLess(max_rss_kib, 64 * 1024)


if __name__ == "__main__":
    unittest.main()
