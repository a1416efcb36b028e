"""End-to-end tests of zol's HTTP exchange: redirects, time limits, gzip, what goes on the wire,
HTTP/2 and TLS against a real nginx, and proxies (a real tinyproxy, and a small CONNECT recorder
where the CONNECT head itself has to be seen).

Every peer runs on 127.0.0.1 with free ports and is started and stopped by the test class.
ZOL_SKIP_SLOW=1 skips the two cases that wait for the 45-second limit.

The faults of broken answers (resets, cut bodies, corrupt and endless gzip, oversized header
blocks, bad certificates, HTTP/2 resets) are one table in test_faults.py.
"""

import base64
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import peers
from harness import (NO_CERT_DIR_ON_WINDOWS, ONE_NAME_ON_WINDOWS, PATCHED_LIBCURL, WINDOWS,
                     ZOL_BIN, E2ETestCase, ZolRun, gzip_bomb, gzip_of, raw_answer,
                     run_with_rusage, run_zol, write_config, zol_env)

QUOTA = "/api/transcript-access"
SLOW = os.environ.get("ZOL_SKIP_SLOW") == "1"
VIDEO = "https://www.youtube.com/watch?v=abc&t=1"
OK_BODY = b'{"ok":true}'
OK_PRINTED = b'{\n  "ok": true\n}\n'
MAX_RESPONSE_BYTES = 26214400
TOO_LONG = b"zol: answer exceeded 25 MiB (26214400 bytes)\n"


def header_values(req, name):
    return [v for n, v in req["headers"] if n.lower() == name.lower()]


def redirect(status, location):
    return dict(status=status, headers=[("Location", location)], body=b"moved")


def ok():
    return dict(status=200, body=OK_BODY)


def nginx_answer(proto):
    """What zol prints for the answer of peers.Nginx to a request with its token."""
    return b'{\n  "proto": "%s",\n  "bearer": "yes"\n}\n' % proto.encode()


class WireCase(E2ETestCase):
    def assertOneErrorLine(self, run, start=b"zol: ", end=b""):
        """Failed with exit status 1, nothing on stdout, one line on stderr."""
        self.assertEqual((run.rc, run.out), (1, b""), run)
        self.assertTrue(run.err.startswith(start) and run.err.endswith(end + b"\n"), run.err)
        self.assertEqual(run.err.count(b"\n"), 1, run.err)

    def assertSucceeded(self, run, out=OK_PRINTED):
        self.assertEqual((run.rc, run.err), (0, b""), run)
        self.assertEqual(run.out, out)

    def quota_url(self, base=None):
        return (base or self.standin.http_url) + QUOTA


class RedirectTest(WireCase):
    def test_method_and_body_across_hops(self):
        summary_body = b'{"summary":"short text"}'
        submit_body = b'{"lang":"auto","url":"https://www.youtube.com/watch?v=abc\\u0026t=1"}'
        submit = (["submit", VIDEO], b"", "POST", "/api/transcripts", submit_body)
        summary = (["summary", "set", "abc"], b"short text\n", "PUT",
                   "/api/transcripts/abc/summary", summary_body)
        # command, statuses of the redirects in turn, methods of the hops after the first
        cases = [
            (submit, [301], ["GET"]), (submit, [302], ["GET"]), (submit, [303], ["GET"]),
            (submit, [307], ["POST"]), (submit, [308], ["POST"]),
            (summary, [302], ["GET"]), (summary, [308], ["PUT"]),
            # Once the body is dropped, a later 307 or 308 does not bring it back.
            (submit, [302, 307], ["GET", "GET"]),
            (summary, [307, 301, 308], ["PUT", "GET", "GET"]),
        ]
        for (args, stdin, method, target, body), statuses, methods in cases:
            with self.subTest(args=args[0], statuses=statuses):
                self.standin.reset()
                self.standin.script(
                    *[redirect(s, "/hop%d?n=%d" % (i, i)) for i, s in enumerate(statuses)], ok())
                self.assertSucceeded(self.zol(*args, stdin=stdin))
                reqs = self.standin.requests()
                self.assertEqual([r["method"] for r in reqs], [method] + methods)
                self.assertEqual((reqs[0]["target"], reqs[0]["body"]), (target, body))
                for i, req in enumerate(reqs[1:]):
                    self.assertEqual(req["target"], "/hop%d?n=%d" % (i, i))
                    self.assertFalse(req["chunked"])
                    self.assertEqual(header_values(req, "Authorization"),
                                     ["Bearer " + self.standin.token])
                    self.assertEqual(header_values(req, "Referer"),
                                     [self.standin.http_url + reqs[i]["target"]])
                    if req["method"] != "GET":
                        self.assertEqual(req["body"], body)
                        self.assertEqual(header_values(req, "Content-Length"), [str(len(body))])
                        self.assertEqual(header_values(req, "Content-Type"), ["application/json"])
                    else:
                        self.assertEqual(req["body"], b"")
                        self.assertEqual(header_values(req, "Content-Length"), [])
                        self.assertEqual(header_values(req, "Content-Type"), [])

    def test_request_limit(self):
        for redirects, fails in [(9, False), (10, True)]:
            with self.subTest(redirects=redirects):
                self.standin.reset()
                self.standin.script(
                    *[redirect(302, "/r%d" % (i + 1)) for i in range(redirects)], ok())
                run = self.zol("quota")
                self.assertEqual(len(self.standin.requests()), 10)
                if fails:
                    self.assertEqual((run.rc, run.out), (1, b""))
                    self.assertEqual(run.err, b'zol: Get "/r10": stopped after 10 redirects\n')
                else:
                    self.assertSucceeded(run)

    def test_answers_that_are_not_followed(self):
        cases = [
            (dict(status=301, body=b" moved away \n"), b"zol: HTTP 301: moved away\n"),
            (redirect(302, ""), b"zol: HTTP 302: moved\n"),
            (redirect(300, "/elsewhere"), b"zol: HTTP 300: moved\n"),
            (redirect(305, "/elsewhere"), b"zol: HTTP 305: moved\n"),
            (redirect(306, "/elsewhere"), b"zol: HTTP 306: moved\n"),
        ]
        for answer, err in cases:
            with self.subTest(answer=answer):
                self.standin.reset()
                self.standin.script(answer, ok())
                run = self.zol("quota")
                self.assertEqual((run.rc, run.out, run.err), (1, b"", err))
                self.assertEqual(len(self.standin.requests()), 1)

    def test_authorization_and_referer_across_hosts(self):
        http_ip = self.standin.http_url  # http://127.0.0.1:P
        http_name = "http://localhost:%d" % self.standin.http_port
        https_name = self.standin.https_url  # https://localhost:Q
        user_ip = "http://user:pw@127.0.0.1:%d" % self.standin.http_port
        cases = [  # base, Locations in turn, Authorization sent on each request
            # Another host name: dropped, and not restored when the exchange comes back.
            (http_ip, [http_name + "/a", http_ip + "/b"], [True, False, False]),
            (http_ip, ["//localhost:%d/a" % self.standin.http_port, "/b"], [True, False, False]),
            # The same host name on another port (and from http to https): kept.
            (http_name, [https_name + "/a", "/b"], [True, True, True]),
            # From https to http: dropped, even for the same host name.
            (https_name, [http_name + "/a", https_name + "/b"], [True, False, False]),
            # User information is neither sent nor shown in a Referer.
            (user_ip, ["a?x=1", "b"], [True, True, True]),
        ]
        for base, locations, authorized in cases:
            with self.subTest(base=base, locations=locations):
                self.standin.reset()
                self.standin.script(*[redirect(302, loc) for loc in locations], ok())
                self.assertSucceeded(self.zol("quota", base_url=base))
                reqs = self.standin.requests()
                sent = [header_values(r, "Authorization") for r in reqs]
                bearer = ["Bearer " + self.standin.token]
                self.assertEqual(sent, [bearer if a else [] for a in authorized])
                urls = [self.request_url(r) for r in reqs]
                self.assertEqual(header_values(reqs[0], "Referer"), [])
                for previous, r in zip(urls, reqs[1:]):
                    https_to_http = previous.startswith("https:") and not r["tls"]
                    self.assertEqual(header_values(r, "Referer"),
                                     [] if https_to_http else [previous])

    def test_zoned_ipv6_loopback_is_another_host(self):
        # "::1%.localhost" ends in ".localhost" but names an address, not a subdomain of
        # localhost: the key is dropped there, and stays dropped back on localhost.
        back = "http://localhost:%d/back" % self.standin.http_port

        def bounce(peer, conn):
            peer.read_request(conn)
            conn.sendall(raw_answer(b"moved", b"Location: " + back.encode(), status=b"302 Found"))

        try:
            peer = peers.RawPeer(bounce, address="::1")
            peer.start()
        except OSError as e:
            self.skipTest("no IPv6 loopback here: %s" % e)
        self.addCleanup(peer.stop)
        self.standin.script(redirect(302, "http://[::1%%25.localhost]:%d/x" % peer.port), ok())
        self.assertSucceeded(self.zol("quota", base_url="http://localhost:%d"
                                      % self.standin.http_port))
        [head] = peer.heads
        self.assertTrue(head.startswith("GET /x HTTP/1.1\r\n"), head)
        self.assertEqual(re.findall(r"(?im)^authorization:", head), [])
        reqs = self.standin.requests()
        self.assertEqual([(r["target"], header_values(r, "Authorization")) for r in reqs],
                         [(QUOTA, ["Bearer " + self.standin.token]), ("/back", [])])

    def request_url(self, req):
        host = header_values(req, "Host")[0]
        return ("https://" if req["tls"] else "http://") + host + req["target"]

    def test_relative_locations(self):
        cases = [
            ("x?y=1", "/api/x?y=1"),
            ("../up", "/up"),
            ("?page=2", QUOTA + "?page=2"),
            ("/a/./b/../c", "/a/c"),
            ("#frag", QUOTA),
            ("/p%2Fq/%7e", "/p%2Fq/%7e"),
            ("//127.0.0.1:%d/abs" % self.standin.http_port, "/abs"),
        ]
        for location, target in cases:
            with self.subTest(location=location):
                self.standin.reset()
                self.standin.script(redirect(302, location), ok())
                self.assertSucceeded(self.zol("quota"))
                self.assertEqual([r["target"] for r in self.standin.requests()], [QUOTA, target])

    def test_locations_that_do_not_parse_or_cannot_be_followed(self):
        first = self.quota_url().encode()
        cases = [
            ("%zz", b'Get "%s": failed to parse Location header "%%zz": ' % first),
            ("http://[::1",
             b'Get "%s": failed to parse Location header "http://[::1": ' % first),
            ("http://h:12x/",
             b'Get "%s": failed to parse Location header "http://h:12x/": ' % first),
            ("mailto:x@y", b'Get "mailto:x@y": unsupported protocol scheme "mailto"'),
            ("ftp://127.0.0.1/f", b'Get "ftp://127.0.0.1/f": unsupported protocol scheme "ftp"'),
            ("http:///nohost", b'Get "http:///nohost": http: no Host in request URL'),
        ]
        for location, start in cases:
            with self.subTest(location=location):
                self.standin.reset()
                self.standin.script(redirect(302, location), ok())
                self.assertOneErrorLine(self.zol("quota"), b"zol: " + start)
                self.assertEqual(len(self.standin.requests()), 1)
        # A control byte in the Location, which only a raw answer can carry.
        self.standin.reset()
        self.standin.script(dict(raw=raw_answer(b"", b"Location: /a\x01b", status=b"302 Found")))
        self.assertOneErrorLine(self.zol("quota"), b'zol: Get "%s": failed to parse Location '
                                b'header "/a\\x01b": ' % first)


@unittest.skipIf(SLOW, "ZOL_SKIP_SLOW=1: waits for the 45-second limit")
class TimeLimitTest(WireCase):
    def test_stall_before_headers(self):
        self.standin.script(dict(stall_before_headers=120, body=OK_BODY))
        run = self.zol("quota")
        self.assertOneErrorLine(run, b'zol: Get "%s": ' % self.quota_url().encode(),
                                b"(Client.Timeout exceeded while awaiting headers)")

    def test_stall_after_headers(self):
        # The limit covers the whole exchange: a redirect first, then the stall in the body.
        self.standin.script(redirect(307, "/next"), dict(stall_after_headers=120, body=OK_BODY))
        run = self.zol("quota")
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assertEqual(run.err, b"zol: request canceled "
                         b"(Client.Timeout or context cancellation while reading body)\n")


class GzipTest(WireCase):
    def test_x_gzip_is_gzip(self):
        body = b'{"a":"' + b"x" * 1000 + b'"}'
        good = gzip_of(body)
        for name in (b"gzip", b"GZip", b"x-gzip", b"X-GZIP", b"x-Gzip"):
            with self.subTest(name=name):
                self.standin.reset()
                self.standin.script(dict(raw=raw_answer(good, b"Content-Encoding: " + name)))
                run = self.zol("quota")
                self.assertEqual((run.rc, run.err), (0, b""), run)
                self.assertEqual(run.out, b'{\n  "a": "' + b"x" * 1000 + b'"\n}\n')
                # Under the same rules for damaged and endless streams.
                self.standin.reset()
                self.standin.script(dict(raw=raw_answer(good[:-8], b"Content-Encoding: " + name)))
                self.assertEqual(self.zol("quota"), ZolRun(
                    1, b"", b"zol: gzip: unexpected end of the compressed answer\n"))
        self.standin.reset()
        self.standin.script(dict(raw=raw_answer(gzip_bomb(64), b"Content-Encoding: x-gzip")))
        self.assertEqual(self.zol("quota"), ZolRun(1, b"", TOO_LONG))

    def test_concatenated_gzip_members_are_one_answer(self):
        body = b'{"a":"' + b"x" * 1000 + b'"}'
        self.standin.script(dict(raw=raw_answer(gzip_of(body[:500]) + gzip_of(body[500:]),
                                                b"Content-Encoding: gzip")))
        run = self.zol("quota")
        self.assertEqual((run.rc, run.err), (0, b""), run)
        self.assertEqual(run.out, b'{\n  "a": "' + b"x" * 1000 + b'"\n}\n')

    def test_answers_at_and_past_the_cap(self):
        # A JSON string of exactly the cap is whole and printed; one byte more fails, counted
        # after inflating for gzip, before it for a plain answer.
        def json_string(size):
            return b'"' + b"a" * (size - 2) + b'"'

        for size in (MAX_RESPONSE_BYTES, MAX_RESPONSE_BYTES + 1):
            for encoding in ("identity", "gzip"):
                with self.subTest(size=size, encoding=encoding):
                    body = json_string(size)
                    self.standin.reset()
                    if encoding == "gzip":
                        self.standin.script(dict(raw=raw_answer(gzip_of(body),
                                                                b"Content-Encoding: gzip")))
                    else:
                        self.standin.script(dict(body=body))
                    run = self.zol("quota")
                    if size == MAX_RESPONSE_BYTES:
                        self.assertEqual((run.rc, run.err), (0, b""))
                        self.assertTrue(run.out == body + b"\n", "not the answer and a line feed")
                    else:
                        self.assertEqual((run.rc, run.out, run.err), (1, b"", TOO_LONG))
        # A refusal past the cap says so too: its status is not reached.
        self.standin.reset()
        self.standin.script(dict(status=500, body=json_string(MAX_RESPONSE_BYTES + 1)))
        self.assertEqual(self.zol("quota"), ZolRun(1, b"", TOO_LONG))

    def test_memory_stays_bounded_whatever_the_framing_says(self):
        # zol sets aside room for an answer once, from its Content-Length when that fits under
        # the cap, so neither a length that lies nor one that is missing may make it take much
        # more than the cap: nothing past it is taken on the server's word.
        over = MAX_RESPONSE_BYTES + (4 << 20)
        body = b"[" + b"1," * (over // 2) + b"1]"
        mib = body[:1 << 20]
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + (1 << 20)]), body[i:i + (1 << 20)])
                          for i in range(0, len(body), 1 << 20)) + b"0\r\n\r\n"
        self.standin.script(dict(body=b'{"a":1}'))
        _, small_kib = self.zol_with_rusage("quota")
        cases = [
            ("more than it sends", b"Content-Length: 1000000000000\r\n\r\n" + mib, None),
            # A length no integer holds is no length: the answer is refused before its body.
            ("past every integer", b"Content-Length: 99999999999999999999999999\r\n\r\n" + mib,
             (1, b"", b"zol: server's answer has an invalid Content-Length\n")),
            ("less than it sends", b"Content-Length: 5\r\n\r\n" + mib, (0, body[:5], b"")),
            ("the truth, past the cap", b"Content-Length: %d\r\n\r\n" % len(body) + body,
             (1, b"", TOO_LONG)),
            ("nothing, chunked", b"Transfer-Encoding: chunked\r\n\r\n" + chunks, (1, b"", TOO_LONG)),
            ("nothing, closing", b"Connection: close\r\n\r\n" + body, (1, b"", TOO_LONG)),
        ]
        for name, rest, want in cases:
            with self.subTest(name):
                self.standin.reset()
                self.standin.script(dict(raw=b"HTTP/1.1 200 OK\r\n" + rest))
                run, kib = self.zol_with_rusage("quota")
                if want is None:
                    self.assertOneErrorLine(run)  # the connection closed before the length
                else:
                    # HTTP/1.1 ends an answer where its length says; what came is printed as it
                    # is when it is not JSON.
                    self.assertEqual((run.rc, run.err), (want[0], want[2]))
                    self.assertTrue(run.out == want[1], "not the bytes that came (%d)" % len(run.out))
                self.assertLess((kib - small_kib) * 1024, 2 * MAX_RESPONSE_BYTES)

    def test_deeply_nested_answer_prints_in_bounded_memory(self):
        # 20 KB that lay out to about 200 MB: every line inside carries 2 x 9999 spaces.
        depth, zeros = 9999, 5000
        answer = b"[" * depth + b",".join([b"0"] * zeros) + b"]" * depth
        self.standin.script(dict(body=answer))
        out_path = os.path.join(self.config_home, "out")
        with open(out_path, "wb") as out:
            run, max_rss_kib = self.zol_with_rusage("quota", stdout=out)
        self.assertEqual((run.rc, run.err), (0, b""))
        inner_line = 2 * depth + 3  # indentation, "0", "," and a line feed
        closing = sum(2 * level + 2 for level in range(depth))  # "]" lines, with their line feeds
        opening = sum(2 * level + 2 for level in range(depth))  # "[" lines
        # The last "0" has no comma; the final line feed is zol's own.
        self.assertEqual(os.path.getsize(out_path), opening + zeros * inner_line - 1 + closing)
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(8), b"[\n  [\n  ")
        self.assertLess(max_rss_kib, 100 * 1024)

    def zol_with_rusage(self, *args, stdout=None):
        """Runs zol against the stand-in; returns its result and its own peak RSS in KiB.
        With stdout (an open file), the answer goes there instead of into the result."""
        env = zol_env(self.config_home, self.config_home,
                      {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": self.standin.token})
        return run_with_rusage([ZOL_BIN, *args], env, stdout=stdout)


class PiecesTest(WireCase):
    # One answer with a name, escapes, numbers and literals, and what zol prints for it.
    BODY = b'{"na\\"me" : [12.5e+3, "x\\\\y\\u00e9", true , null, {"b":-0}], "c" : false}'
    PRINTED = (b'{\n  "na\\"me": [\n    12.5e+3,\n    "x\\\\y\\u00e9",\n    true,\n    null,\n'
               b'    {\n      "b": -0\n    }\n  ],\n  "c": false\n}\n')

    def in_pieces(self, body, size, *headers):
        """Serves body in pieces of size bytes, a pause after each, so that zol reads the answer
        as it arrives, cut inside its tokens."""
        def handler(peer, conn):
            peer.read_request(conn)
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            answer = raw_answer(body, *headers)
            head = len(answer) - len(body)
            conn.sendall(answer[:head])
            for i in range(0, len(body), size):
                conn.sendall(body[i:i + size])
                time.sleep(0.02)
        peer = peers.RawPeer(handler)
        peer.start()
        self.addCleanup(peer.stop)
        return self.zol("quota", base_url="http://127.0.0.1:%d" % peer.port)

    def test_answer_read_in_pieces_prints_as_read_whole(self):
        # Valid or not is decided as the answer arrives; the verdict and the layout are those of
        # the whole answer, wherever the pieces end.
        invalid = self.BODY[:-1] + b"]"
        for size in (1, 3, 7):
            with self.subTest(size=size):
                self.assertSucceeded(self.in_pieces(self.BODY, size), self.PRINTED)
                self.assertSucceeded(self.in_pieces(invalid, size), invalid)
                self.assertSucceeded(self.in_pieces(gzip_of(self.BODY), size, b"Content-Encoding: gzip"),
                                     self.PRINTED)


class WireDetailsTest(WireCase):
    def test_large_body_has_content_length_and_no_expect(self):
        summary = b"s" * 20000
        self.standin.script(ok())
        self.assertSucceeded(self.zol("summary", "set", "abc", stdin=summary))
        [req] = self.standin.requests()
        body = b'{"summary":"' + summary + b'"}'
        self.assertEqual(
            (req["method"], req["target"], req["version"], req["chunked"], req["body"]),
            ("PUT", "/api/transcripts/abc/summary", "HTTP/1.1", False, body))
        # Exactly these headers, in this spelling; the library's own User-Agent may come too.
        headers = [(n, v) for n, v in req["headers"] if n != "User-Agent"]
        self.assertCountEqual(headers, [
            ("Host", "127.0.0.1:%d" % self.standin.http_port),
            ("Authorization", "Bearer " + self.standin.token),
            ("Accept", "application/json"),
            ("Content-Type", "application/json"),
            ("Content-Length", str(len(body))),
            ("Accept-Encoding", "gzip"),
        ])

    def test_request_target_goes_out_as_formed(self):
        base = self.standin.http_url
        cases = [
            (["get", "a/../b"], None, "/api/transcripts/a%2F..%2Fb"),
            (["get", ".."], None, "/api/transcripts/.."),
            (["status", "."], None, "/api/transcripts/./status"),
            (["quota"], base + "/x/../y/./z", "/x/../y/./z" + QUOTA),
            (["quota"], base + "/%7e/%2F", "/%7e/%2F" + QUOTA),
            # Bytes a request line cannot carry raw are escaped; nothing else changes.
            (["quota"], base + "/a b/caf\u00e9|", "/a%20b/caf%C3%A9%7C" + QUOTA),
        ]
        for args, base_url, target in cases:
            with self.subTest(args=args, base_url=base_url):
                self.standin.reset()
                self.standin.script(ok())
                self.assertSucceeded(self.zol(*args, base_url=base_url))
                self.assertEqual([r["target"] for r in self.standin.requests()], [target])

    def test_host_header_names_the_host_as_written(self):
        port = self.standin.http_port
        for host in ["127.0.0.1:%d" % port, "127.1:%d" % port, "LOCALHOST:%d" % port]:
            with self.subTest(host=host):
                self.standin.reset()
                self.standin.script(ok())
                self.assertSucceeded(self.zol("quota", base_url="http://" + host))
                [req] = self.standin.requests()
                self.assertEqual(header_values(req, "Host"), [host])

    def test_user_information_is_never_sent_and_its_password_never_shown(self):
        port = self.standin.http_port
        self.standin.script(ok())
        self.assertSucceeded(self.zol("quota", base_url="http://user:secret@127.0.0.1:%d" % port))
        [req] = self.standin.requests()
        self.assertEqual(header_values(req, "Authorization"), ["Bearer " + self.standin.token])
        self.assertEqual(header_values(req, "Host"), ["127.0.0.1:%d" % port])

        closed = peers.free_port()
        run = self.zol("quota", base_url="http://user:secret@127.0.0.1:%d" % closed)
        self.assertOneErrorLine(
            run, b'zol: Get "http://user:***@127.0.0.1:%d%s": ' % (closed, QUOTA.encode()))
        self.assertNotIn(b"secret", run.err)

        # Also for the URL of a later hop.
        self.standin.script(redirect(302, "http://joe:hunter2@127.0.0.1:%d/x" % closed))
        run = self.zol("quota")
        self.assertOneErrorLine(run, b'zol: Get "http://joe:***@127.0.0.1:%d/x": ' % closed)
        self.assertNotIn(b"hunter2", run.err)

    def test_control_byte_in_the_key_sends_nothing(self):
        for escaped in ["\\n", "\\r", "\\u0000", "\\u001f", "\\u007f"]:
            with self.subTest(escaped=escaped):
                self.standin.reset()
                write_config(self.config_home, '{"api_key": "zol_live_x%s"}' % escaped)
                run = self.zol("quota", api_key="")
                self.assertEqual((run.rc, run.out), (1, b""))
                self.assertEqual(run.err, b'zol: Get "%s": invalid header field value for '
                                 b'"Authorization"\n' % self.quota_url().encode())
                self.assertEqual(self.standin.requests(), [])
        # A tab is no control byte here: it is sent.
        write_config(self.config_home, '{"api_key": "zol_live_x\\t"}')
        self.zol("quota", api_key="")
        [req] = self.standin.requests()
        self.assertEqual(header_values(req, "Authorization"), ["Bearer zol_live_x\t"])

    def test_interim_answers_are_skipped(self):
        interim = (b"HTTP/1.1 100 Continue\r\n\r\n"
                   b"HTTP/1.1 103 Early Hints\r\nLocation: /not-this\r\nX-Early: 1\r\n\r\n")
        cases = [
            (raw_answer(OK_BODY), OK_PRINTED),
            (raw_answer(b"nope", status=b"404 Not Found"), None),
        ]
        for final, printed in cases:
            with self.subTest(final=final[:20]):
                self.standin.reset()
                self.standin.script(dict(raw=interim + final))
                run = self.zol("quota")
                if printed:
                    self.assertSucceeded(run, printed)
                else:
                    self.assertEqual((run.rc, run.out, run.err), (1, b"", b"zol: HTTP 404: nope\n"))
                self.assertEqual(len(self.standin.requests()), 1)

    def test_status_lines_only_start_a_header_block_and_trailers_change_nothing(self):
        def chunked(status, body, *trailers, headers=b""):
            return (b"HTTP/1.1 " + status + b"\r\n" + headers +
                    b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                    b"%x\r\n" % len(body) + body + b"\r\n0\r\n" +
                    b"".join(t + b"\r\n" for t in trailers) + b"\r\n")

        refused = b"zol: HTTP 500: nope\n"
        cases = [  # raw answer, exit status, stdout, stderr
            # A field that looks like a status line, inside the header block.
            (raw_answer(b"nope", b"HTTP/1.1 200 OK: yes", status=b"500 Internal Server Error"),
             1, b"", refused),
            (raw_answer(OK_BODY, b"HTTP/1.1 404 Not Found: yes"), 0, OK_PRINTED, b""),
            # Trailers after a chunked body: neither a status, nor a Location, nor an encoding.
            (chunked(b"500 Internal Server Error", b"nope", b"HTTP/1.1 200 x: y"), 1, b"", refused),
            (chunked(b"500 Internal Server Error", b"nope", b"X-A: 1", b"HTTP/1.1 200 OK: x"),
             1, b"", refused),
            (chunked(b"200 OK", OK_BODY, b"HTTP/1.1 404 Not Found: x"), 0, OK_PRINTED, b""),
            (chunked(b"200 OK", OK_BODY, b"http/1.1 404 x: y", b"Http/1.1 404 x: y"),
             0, OK_PRINTED, b""),
            (chunked(b"301 Moved Permanently", b"moved", b"Location: /elsewhere"),
             1, b"", b"zol: HTTP 301: moved\n"),
            (chunked(b"301 Moved Permanently", b"moved", b"LOCATION: /elsewhere"),
             1, b"", b"zol: HTTP 301: moved\n"),
            (chunked(b"200 OK", OK_BODY, b"Content-Encoding: gzip"), 0, OK_PRINTED, b""),
            # A real Location in the header block is still followed, trailers or not.
            (chunked(b"302 Found", b"moved", b"Location: /not-this",
                     headers=b"Location: /next\r\n"), 0, OK_PRINTED, b""),
        ]
        for raw, rc, out, err in cases:
            with self.subTest(raw=raw[:60]):
                self.standin.reset()
                self.standin.script(dict(raw=raw), ok())
                run = self.zol("quota")
                self.assertEqual(run, ZolRun(rc, out, err))
                targets = [r["target"] for r in self.standin.requests()]
                self.assertEqual(targets, [QUOTA, "/next"] if b"/next" in raw else [QUOTA])

    def test_http2_trailers_change_nothing(self):
        # Over HTTP/2 a trailer can carry no status line, but a Location or an encoding.
        ok_answer = (200, [("content-type", "application/json")], OK_BODY, [("x-a", "1")])
        cases = [  # answers, exit status, stdout, stderr, paths asked for
            ([ok_answer], 0, OK_PRINTED, b"", [QUOTA]),
            ([(301, [], b"moved", [("location", "/elsewhere")]), ok_answer],
             1, b"", b"zol: HTTP 301: moved\n", [QUOTA]),
            ([(200, [], OK_BODY, [("content-encoding", "gzip"), ("location", "/x")])],
             0, OK_PRINTED, b"", [QUOTA]),
            ([(500, [], b"nope", [("x-status", "200")])], 1, b"", b"zol: HTTP 500: nope\n", [QUOTA]),
        ]
        with peers.H2Canned() as h2:
            for answers, rc, out, err, paths in cases:
                with self.subTest(answers=answers[0][:2] + answers[0][3:]):
                    h2.answers[:] = answers
                    h2.paths.clear()
                    run = self.zol("quota", base_url="https://localhost:%d" % h2.port,
                                   env={"SSL_CERT_FILE": h2.ca_file})
                    self.assertEqual(run, ZolRun(rc, out, err))
                    self.assertEqual(h2.paths, paths)

    def test_http2_refused_stream_is_sent_once(self):
        # A refused stream is one the server did not act on, and the HTTP library would send it
        # again on a new connection; zol sends a request once, a POST as much as a GET.
        def refuse(h2c, stream):
            h2c.reset_stream(stream, 7)  # REFUSED_STREAM

        with peers.H2Canned() as h2:
            base = "https://localhost:%d" % h2.port
            for args, path in ((["quota"], QUOTA), (["submit", VIDEO], "/api/transcripts")):
                with self.subTest(args=args):
                    h2.answers[:] = [refuse, (200, [], OK_BODY, [])]
                    h2.paths.clear()
                    run = self.zol(*args, base_url=base, env={"SSL_CERT_FILE": h2.ca_file})
                    self.assertEqual(run, ZolRun(1, b"", b'zol: %s "%s%s": server refused the '
                                                 b"HTTP/2 stream (REFUSED_STREAM)\n" % (
                                                     b"Get" if args == ["quota"] else b"Post",
                                                     base.encode(), path.encode())))
                    self.assertEqual(h2.paths, [path])


    def test_http2_answer_before_the_whole_body(self):
        # A server may answer a request over HTTP/2 from its headers alone, end its side of the
        # stream, and reset the stream with NO_ERROR so the rest of the body stays home; that
        # answer stands, and once it is whole zol waits for nothing more. 120 KB of body is more
        # than the stream's first flow-control window, which this server never opens again, so
        # the body is still going out when the answer comes; a short body may or may not be.
        long_text, short_text = b"<" * 20000, b"short text"  # "<" is sent as \u003c: 120000 bytes
        answers = {
            404: (b'{"error":"transcript not found"}', 1, b"",
                  b'zol: HTTP 404: {"error":"transcript not found"}\n'),
            200: (b'{"id":"abc","summary":"s"}', 0,
                  b'{\n  "id": "abc",\n  "summary": "s"\n}\n', b""),
        }
        # How the server ends the stream: a reset in the answer's own write or a moment later
        # (by then a short body has gone out whole, and there is nothing to reset), or none;
        # with Content-Length or without. Rows marked library need the mend of libcurl's HTTP/2
        # layer that the Windows and portable builds carry: Debian's libcurl 7.88.1 drops an
        # answer whose last frames come in one read with the reset, and cannot tell the end of an
        # answer without Content-Length before the stream closes.
        rows = [  # texts, reset, reset_after, Content-Length, library
            ((long_text, short_text), True, 0.0, False, True),
            ((long_text, short_text), True, 0.0, True, True),
            ((long_text,), True, 0.3, True, False),
            ((long_text,), True, 0.3, False, True),
            ((long_text, short_text), False, 0.0, True, False),
            ((long_text, short_text), False, 0.0, False, True),
        ]
        path = "/api/transcripts/abc/summary"
        for status, (body, rc, out, err) in answers.items():
            for texts, reset, reset_after, length, library in rows:
                for text in texts:
                    with self.subTest(status=status, body_bytes=len(text), reset=reset,
                                      reset_after=reset_after, length=length):
                        if library and not PATCHED_LIBCURL:
                            self.skipTest("needs the HTTP/2 mend in a libcurl built with "
                                          "scripts/patches")
                        # A peer per row: a late reset must not count towards the next row.
                        with peers.H2EarlyAnswer() as h2:
                            h2.answer = (status, [("content-length", str(len(body)))] * length,
                                         body)
                            h2.reset, h2.reset_after = reset, reset_after
                            started = time.monotonic()
                            run = self.zol("summary", "set", "abc", stdin=text,
                                           base_url="https://localhost:%d" % h2.port,
                                           env={"SSL_CERT_FILE": h2.ca_file})
                            elapsed = time.monotonic() - started
                            self.assertEqual(run, ZolRun(rc, out, err))
                            self.assertLess(elapsed, 30)  # far from the 45-second limit
                            self.assertEqual(h2.paths, [path])
                            if reset and not reset_after:  # sent before any body was read
                                self.assertEqual(h2.resets, 1)

    def test_http2_answer_cut_by_a_reset_fails(self):
        # An answer that a reset with NO_ERROR cuts short is no answer, whether its Content-Length
        # tells or only the missing END_STREAM does (which takes the mend of libcurl's HTTP/2
        # layer: Debian's libcurl 7.88.1 takes such a reset for the end), while the request body
        # is still going out or after it has gone.
        for length in (True, False):
            for reset_after in (0.0, 0.3):
                for text in (b"<" * 20000, b"short text"):
                    with self.subTest(length=length, reset_after=reset_after,
                                      body_bytes=len(text)):
                        if not length and not PATCHED_LIBCURL:
                            self.skipTest("needs the HTTP/2 mend in a libcurl built with "
                                          "scripts/patches")
                        self.check_cut_by_a_reset(length, reset_after, text)

    def check_cut_by_a_reset(self, length, reset_after, text):
        # What came is whole JSON in itself, so an answer taken for whole would be printed.
        with peers.H2EarlyAnswer() as h2:
            h2.answer = (200, [("content-length", "100")] * length, b'{"id":"abc"}')
            h2.reset, h2.reset_after, h2.cut = True, reset_after, True
            run = self.zol("summary", "set", "abc", stdin=text,
                           base_url="https://localhost:%d" % h2.port,
                           env={"SSL_CERT_FILE": h2.ca_file})
            self.assertOneErrorLine(run)


    def test_chunks_frame_an_early_answer_whatever_its_length_says(self):
        # With Transfer-Encoding the chunks frame the answer and Content-Length says nothing
        # (RFC 9112, 6.3): the answer is the same whether it comes while the request body is
        # still going out or after. The server answers from the request's head, waits, then
        # reads the body (120 KB, which its small buffers keep from going out at once).
        answer = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n"
                  b"Connection: close\r\n\r\n4\r\n[1,2\r\n5\r\n,3,4]\r\n0\r\n\r\n")

        def early(peer, conn):
            head, rest = peers._read_head(conn)
            conn.sendall(answer)
            time.sleep(0.3)
            length = int(re.search(rb"(?im)^content-length: *(\d+)", head).group(1))
            while len(rest) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                rest += chunk
            time.sleep(0.2)

        printed = b"[\n  1,\n  2,\n  3,\n  4\n]\n"
        for text in (b"<" * 20000, b"short text"):  # "<" is sent as \u003c: 120000 bytes
            with self.subTest(body_bytes=len(text)):
                peer = peers.RawPeer(early)
                peer.receive_buffer, peer.segment_size = 4096, 536
                with peer:
                    run = self.zol("summary", "set", "abc", stdin=text,
                                   base_url="http://127.0.0.1:%d" % peer.port)
                    self.assertEqual(run, ZolRun(0, printed, b""))

        # HTTP/2 forbids Transfer-Encoding: such an answer is refused, before the body is out or
        # after alike.
        for text in (b"<" * 20000, b"short text"):
            with self.subTest(http2=True, body_bytes=len(text)):
                with peers.H2EarlyAnswer() as h2:
                    h2.check_headers = False
                    h2.answer = (200, [("transfer-encoding", "chunked"), ("content-length", "4")],
                                 b"4\r\n[1,2\r\n5\r\n,3,4]\r\n0\r\n\r\n")
                    run = self.zol("summary", "set", "abc", stdin=text,
                                   base_url="https://localhost:%d" % h2.port,
                                   env={"SSL_CERT_FILE": h2.ca_file})
                    self.assertOneErrorLine(run, b'zol: Put "https://localhost:%d' % h2.port)


class TLSTest(unittest.TestCase):
    """nginx with a certificate for localhost only, HTTP/2 on one port and HTTP/1.1 on another."""

    TOKEN = "zol_live_nginx_token"

    @classmethod
    def setUpClass(cls):
        cls.nginx = peers.Nginx(["localhost"], cls.TOKEN, ip_address=False)
        cls.nginx.start()
        cls.addClassCleanup(cls.nginx.stop)

    def zol(self, base, env=None):
        # Only the CA named here is trusted: no stand-in's, and none from the caller's environment.
        return run_zol(["quota"], env={"ZOL_BASE_URL": base, "ZOL_API_KEY": self.TOKEN,
                                       "SSL_CERT_FILE": None, "SSL_CERT_DIR": None, **(env or {})})

    def test_protocol_chosen_by_the_server(self):
        cases = [
            (self.nginx.h2_port, "HTTP/2.0", {"SSL_CERT_FILE": self.nginx.ca_file}),
            (self.nginx.h1_port, "HTTP/1.1", {"SSL_CERT_FILE": self.nginx.ca_file}),
            (self.nginx.h2_port, "HTTP/2.0", {"SSL_CERT_DIR": self.nginx.ca_dir}),
        ]
        for port, proto, env in cases:
            with self.subTest(proto=proto, env=env):
                if WINDOWS and "SSL_CERT_DIR" in env:
                    self.skipTest(NO_CERT_DIR_ON_WINDOWS)
                self.nginx.clear_log()
                run = self.zol("https://localhost:%d" % port, env)
                self.assertEqual((run.rc, run.err), (0, b""))
                self.assertEqual(run.out, nginx_answer(proto))
                # The answer came gzip-compressed and was printed decompressed.
                self.assertEqual(self.nginx.log_lines(), ["%s GET %s gzip" % (proto, QUOTA)])

    def test_certificate_failures(self):
        port = self.nginx.h2_port
        cases = [  # base URL, environment
            ("https://localhost:%d" % port, {}),  # the CA is not trusted
            ("https://localhost:%d" % port, {"SSL_CERT_FILE": os.devnull}),
            ("https://127.0.0.1:%d" % port, {"SSL_CERT_FILE": self.nginx.ca_file}),  # wrong name
        ]
        for base, env in cases:
            with self.subTest(base=base, env=env):
                self.nginx.clear_log()
                run = self.zol(base, env)
                self.assertEqual((run.rc, run.out), (1, b""))
                self.assertRegex(run.err, rb'^zol: Get "%s/api/transcript-access": [^\n]+\n$'
                                 % re.escape(base.encode()))
                self.assertNotIn(self.TOKEN.encode(), run.err)
                self.assertEqual(self.nginx.log_lines(wait=False), [])

    def test_tls_handshake_limit(self):
        # A server that takes the connection and never answers the handshake: the 10-second
        # handshake limit ends it, well before the 45-second total would.
        with peers.SilentServer() as silent:
            base = "https://127.0.0.1:%d" % silent.port
            run = self.zol(base)
        self.assertEqual((run.rc, run.out), (1, b""))
        self.assertEqual(run.err, b'zol: Get "%s%s": TLS handshake timeout\n'
                         % (base.encode(), QUOTA.encode()))


class AddressHostTest(unittest.TestCase):
    """https to a host given as an IP address, with the CA in SSL_CERT_FILE: the address is
    matched against the certificate's IP address names, and only those. Every certificate's
    subject is CN=127.0.0.1, which counts for nothing."""

    TOKEN = "zol_live_address_token"
    CASES = [  # where the server listens, the URL's host, the certificate's names, accepted
        ("127.0.0.1", "127.0.0.1", ["IP:127.0.0.1"], True),
        ("127.0.0.1", "127.0.0.1", ["DNS:localhost", "IP:127.0.0.2", "IP:127.0.0.1"], True),
        ("::1", "[::1]", ["DNS:localhost", "IP:::1"], True),
        ("127.0.0.1", "127.0.0.1", ["DNS:localhost", "IP:127.0.0.2"], False),
        ("127.0.0.1", "127.0.0.1", ["DNS:127.0.0.1"], False),
        ("127.0.0.1", "127.0.0.1", ["IP:::ffff:127.0.0.1"], False),
        ("::1", "[::1]", ["IP:127.0.0.1", "IP:::2"], False),
        # A host name is matched against DNS names only.
        ("127.0.0.1", "localhost", ["IP:127.0.0.1"], False),
    ]

    def test_address_matches_address_names_only(self):
        def answer(peer, conn):
            peer.read_request(conn)
            conn.sendall(raw_answer(OK_BODY))

        for address, host, names, accepted in self.CASES:
            with self.subTest(host=host, names=names), \
                    tempfile.TemporaryDirectory(prefix="zol-e2e-address-") as directory:
                ca, cert, key = peers.make_certificates_for(directory, names, "127.0.0.1")
                with peers.RawPeer(answer, cert, key, address=address) as server:
                    base = "https://%s:%d" % (host, server.port)
                    run = run_zol(["quota"], env={"ZOL_BASE_URL": base, "ZOL_API_KEY": self.TOKEN,
                                                  "SSL_CERT_FILE": ca, "SSL_CERT_DIR": None})
                if accepted:
                    self.assertEqual(run, ZolRun(0, OK_PRINTED, b""))
                    [head] = server.heads
                    self.assertIn("\r\nAuthorization: Bearer %s" % self.TOKEN, head)
                else:
                    self.assertEqual((run.rc, run.out), (1, b""), run)
                    self.assertRegex(run.err, rb'^zol: Get "%s/api/transcript-access": [^\n]+\n$'
                                     % re.escape(base.encode()))
                    self.assertNotIn(self.TOKEN.encode(), run.err)
                    # The handshake may end on the server's side before zol refuses the
                    # certificate: then the server reads nothing.
                    self.assertEqual([h for h in server.heads if h], [])


ALIAS = peers.loopback_alias()
# libcurl writes the short numeric form out in full before it reaches the proxy, and matches
# it against the certificate's address 127.0.0.1.
ALIAS_ON_WIRE = "127.0.0.1" if ALIAS == "127.1" else ALIAS


class ProxyTest(WireCase):
    """A real tinyproxy, a CONNECT recorder, nginx (certificate for ALIAS and zol-e2e.test)
    and the stand-in, reached by a name that is not localhost: loopback is never proxied."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for name, peer in [("tinyproxy", peers.Tinyproxy()),
                           ("recorder", peers.ConnectRecorder()),
                           ("nginx", peers.Nginx(["zol-e2e.test", ALIAS], cls.standin.token))]:
            peer.start()
            cls.addClassCleanup(peer.stop)
            setattr(cls, name, peer)

    def proxied(self, before):
        return self.tinyproxy.request_lines()[before:]

    def test_plain_http_through_tinyproxy_and_exceptions(self):
        port = self.standin.http_port
        alias_base = "http://%s:%d" % (ALIAS, port)
        proxy = self.tinyproxy.url
        via_proxy = ["GET http://%s:%d%s HTTP/1.1" % (ALIAS_ON_WIRE, port, QUOTA)]
        cases = [  # base URL, environment, request lines tinyproxy saw
            (alias_base, {"HTTP_PROXY": proxy}, via_proxy),
            (alias_base, {"http_proxy": proxy}, via_proxy),
            (alias_base, {"HTTP_PROXY": proxy, "http_proxy": "http://127.0.0.1:1"}, via_proxy),
            (alias_base, {"HTTP_PROXY": "127.0.0.1:%d" % self.tinyproxy.port}, via_proxy),
            (alias_base, {"HTTP_PROXY": proxy, "NO_PROXY": "%s:%d" % (ALIAS, port + 1)},
             via_proxy),
            (alias_base, {"HTTPS_PROXY": proxy}, []),
            (alias_base, {"HTTP_PROXY": proxy, "NO_PROXY": ALIAS.upper()}, []),
            (alias_base, {"HTTP_PROXY": proxy, "NO_PROXY": "other, %s:%d" % (ALIAS, port)}, []),
            (alias_base, {"HTTP_PROXY": proxy, "no_proxy": "*"}, []),
            (alias_base, {"HTTP_PROXY": proxy, "NO_PROXY": "", "no_proxy": "*"}, []),
            (self.standin.http_url, {"HTTP_PROXY": proxy}, []),
            ("http://localhost:%d" % port, {"HTTP_PROXY": proxy}, []),
        ]
        for base, env, seen in cases:
            with self.subTest(base=base, env=env):
                if WINDOWS and len({name.upper() for name in env}) < len(env):
                    self.skipTest(ONE_NAME_ON_WINDOWS)
                self.standin.reset()
                self.standin.script(ok())
                before = len(self.tinyproxy.request_lines())
                self.assertSucceeded(self.zol("quota", base_url=base, env=env))
                self.assertEqual(self.proxied(before), seen)
                [req] = self.standin.requests()
                via = header_values(req, "Via")
                self.assertEqual(bool(via), bool(seen), via)
                self.assertEqual(header_values(req, "Authorization"),
                                 ["Bearer " + self.standin.token])

    def zoned_host_cases(self):
        """(base URL, redirect Location or None, proxy variables) for a host that is an IPv6
        address with a zone, and what the recorder must see for it: a GET in absolute form or a
        CONNECT, to port 123 of that address. The address is not this machine's: the recorder
        answers the GET with 405 and cannot open the tunnel, so zol fails either way."""
        zoned = "[1000::%25.example.com]:123"
        rec = self.recorder.url
        return [
            ("http://" + zoned, None, {"HTTP_PROXY": rec}, "GET http://[1000::"),
            ("https://" + zoned, None, {"HTTPS_PROXY": rec}, "CONNECT [1000::"),
            (self.standin.http_url, "http://%s/x" % zoned, {"HTTP_PROXY": rec},
             "GET http://[1000::"),
        ]

    def run_zoned_host_cases(self, extra_env):
        for base, location, env, seen in self.zoned_host_cases():
            with self.subTest(base=base, location=location, env=extra_env):
                self.standin.reset()
                if location:
                    self.standin.script(redirect(302, location))
                heads = len(self.recorder.heads)
                run = self.zol("quota", base_url=base, env={**env, **extra_env})
                self.assertEqual((run.rc, run.out), (1, b""))
                new_heads = self.recorder.heads[heads:]
                self.assertEqual(len(new_heads), 1, "the request went around the proxy: %r" % run)
                self.assertTrue(new_heads[0].startswith(seen)
                                and "]:123" in new_heads[0].split("\r\n")[0], new_heads[0])

    def test_zoned_ipv6_host_goes_through_the_proxy(self):
        for no_proxy in ({}, {"NO_PROXY": "other.example.com,1000::1"}):
            self.run_zoned_host_cases(no_proxy)

    def test_zoned_ipv6_host_never_matches_a_no_proxy_name(self):
        # An IPv6 address with a zone is an address, never a host name: the text after "%"
        # must not match NO_PROXY's host names by suffix and send the request around the proxy.
        for no_proxy in ("example.com", ".example.com", "EXAMPLE.COM"):
            self.run_zoned_host_cases({"NO_PROXY": no_proxy})

    def test_proxy_refusals(self):
        alias_url = "http://%s:%d%s" % (ALIAS, self.standin.http_port, QUOTA)
        before = len(self.tinyproxy.request_lines())
        run = self.zol("quota", base_url="http://%s:%d" % (ALIAS, self.standin.http_port),
                       env={"HTTP_PROXY": self.tinyproxy.url, "REQUEST_METHOD": "GET"})
        self.assertOneErrorLine(run, b'zol: Get "%s": ' % alias_url.encode())
        run = self.zol("quota", base_url="http://%s:%d" % (ALIAS, self.standin.http_port),
                       env={"HTTP_PROXY": "http://127.0.0.1:%d" % peers.free_port()})
        self.assertOneErrorLine(run, b'zol: Get "%s": ' % alias_url.encode())
        self.assertEqual(self.standin.requests(), [])
        self.assertEqual(self.proxied(before), [])

    def test_failure_through_a_proxy_names_it_and_its_variable(self):
        # A user who forgot a proxy variable is set learns it from the error line; a password
        # in the proxy's URL stays out of it.
        alias_base = "http://%s:%d" % (ALIAS, self.standin.http_port)
        https_base = "https://zol-e2e.test:%d" % self.nginx.h2_port
        port = peers.free_port()
        cases = [  # base URL, proxy variable, its value, the proxy as the error line shows it
            (alias_base, "HTTP_PROXY", "http://user:secret@127.0.0.1:%d" % port,
             "http://user:***@127.0.0.1:%d" % port),
            (https_base, "https_proxy", "127.0.0.1:%d" % port, "http://127.0.0.1:%d" % port),
        ]
        for base, variable, value, shown in cases:
            with self.subTest(variable=variable):
                self.standin.reset()
                run = self.zol("quota", base_url=base,
                               env={variable: value, "SSL_CERT_FILE": self.nginx.ca_file})
                named = variable.upper() if WINDOWS else variable
                self.assertOneErrorLine(run, b'zol: Get "%s%s": through proxy %s (from %s): '
                                        % (base.encode(), QUOTA.encode(), shown.encode(),
                                           named.encode()))
                self.assertNotIn(b"secret", run.err)
                self.assertEqual(self.standin.requests(), [])

    def test_no_proxy_password_in_any_output(self):
        # Whatever the HTTP library makes of a proxy URL, its password appears nowhere: a port it
        # cannot take is refused in zol's own words, and a raw "@" in the password (the last "@"
        # ends the user information) reaches the proxy as written.
        alias_base = "http://%s:%d" % (ALIAS, self.standin.http_port)
        https_base = "https://zol-e2e.test:%d" % self.nginx.h2_port
        closed = peers.free_port()
        bases = {"HTTP_PROXY": alias_base, "http_proxy": alias_base,
                 "HTTPS_PROXY": https_base, "https_proxy": https_base}
        cases = [  # proxy value, how the error line starts after the URL
            ("http://user:SECRET@127.0.0.1:99999", b"proxy http://user:***@127.0.0.1:99999 "),
            ("http://user:SECRET@127.0.0.1:65536", b"proxy http://user:***@127.0.0.1:65536 "),
            ("socks5h://user:SECRET@127.0.0.1:123456", b"proxy socks5h://user:***@127.0.0.1:"),
            ("user:SECRET@127.0.0.1:99999", b"proxy http://user:***@127.0.0.1:99999 "),
            ("http://user:p@SECRET@127.0.0.1:%d" % closed,
             b"through proxy http://user:***@127.0.0.1:%d " % closed),
            ("http://user:SECRET%%40x@127.0.0.1:%d" % closed,
             b"through proxy http://user:***@127.0.0.1:%d " % closed),
            ("socks5://user:p@SECRET@127.0.0.1:%d" % closed,
             b"through proxy socks5://user:***@127.0.0.1:%d " % closed),
        ]
        for variable, base in bases.items():
            for value, start in cases:
                with self.subTest(variable=variable, value=value):
                    if WINDOWS and variable.islower():
                        self.skipTest(ONE_NAME_ON_WINDOWS)
                    run = self.zol("quota", base_url=base,
                                   env={variable: value, "SSL_CERT_FILE": self.nginx.ca_file})
                    self.assertOneErrorLine(run, b'zol: Get "%s%s": %s' % (
                        base.encode(), QUOTA.encode(), start))
                    self.assertNotIn(b"SECRET", run.err)
        # The proxy is given the password with its "@", and its escapes decoded once.
        for password, sent in (("p@SECRET", b"p@SECRET"), ("a%2540b%3A", b"a%40b:")):
            with self.subTest(password=password):
                heads = len(self.recorder.heads)
                proxy = "http://us%%65r:%s@127.0.0.1:%d" % (password, self.recorder.port)
                run = self.zol("quota", base_url=https_base,
                               env={"HTTPS_PROXY": proxy, "SSL_CERT_FILE": self.nginx.ca_file})
                self.assertEqual((run.rc, run.err), (0, b""), run)
                [head] = self.recorder.heads[heads:]
                self.assertIn("\r\nProxy-Authorization: Basic %s\r\n" % base64.b64encode(
                    b"user:" + sent).decode(), head + "\r\n")

    def test_proxy_scheme_zol_cannot_speak_fails_instead_of_going_direct(self):
        alias_base = "http://%s:%d" % (ALIAS, self.standin.http_port)
        https_base = "https://zol-e2e.test:%d" % self.nginx.h2_port
        listener = "127.0.0.1:%d" % self.recorder.port
        heads = len(self.recorder.heads)
        cases = [  # base URL, proxy variable, proxy scheme
            (alias_base, "HTTP_PROXY", "ftp"),
            (alias_base, "http_proxy", "socks4"),
            (https_base, "HTTPS_PROXY", "ftp"),
            (https_base, "HTTPS_PROXY", "socks4"),
            (https_base, "https_proxy", "socks4a"),
            (https_base, "HTTPS_PROXY", "gopher"),
        ]
        self.nginx.clear_log()
        for base, variable, scheme in cases:
            with self.subTest(base=base, variable=variable, scheme=scheme):
                self.standin.reset()
                before = len(self.tinyproxy.request_lines())
                run = self.zol("quota", base_url=base,
                               env={variable: "%s://%s" % (scheme, listener),
                                    "SSL_CERT_FILE": self.nginx.ca_file})
                self.assertEqual(run, ZolRun(1, b"", b'zol: Get "%s%s": unsupported proxy scheme '
                                             b'"%s"\n' % (base.encode(), QUOTA.encode(),
                                                          scheme.encode())))
                # Nothing went anywhere: not to the proxy's port, not directly to the server.
                self.assertEqual(self.recorder.heads[heads:], [])
                self.assertEqual(self.standin.requests(), [])
                self.assertEqual(self.proxied(before), [])
        self.assertEqual(self.nginx.log_lines(wait=False), [])

        # Where no proxy is used anyway (NO_PROXY), and for a value that is no URL with a
        # host, the connection goes direct as before.
        for env in ({"HTTP_PROXY": "ftp://" + listener, "NO_PROXY": ALIAS},
                    {"HTTP_PROXY": "ftp://bad host:1"}):
            with self.subTest(env=env):
                self.standin.reset()
                self.standin.script(ok())
                self.assertSucceeded(self.zol("quota", base_url=alias_base, env=env))
                self.assertEqual(len(self.standin.requests()), 1)
        self.assertEqual(self.recorder.heads[heads:], [])

    def test_https_tunnels_through_tinyproxy(self):
        port = self.nginx.h2_port
        before = len(self.tinyproxy.request_lines())
        run = self.zol("quota", base_url="https://%s:%d" % (ALIAS, port),
                       env={"HTTPS_PROXY": self.tinyproxy.url,
                            "SSL_CERT_FILE": self.nginx.ca_file})
        self.assertSucceeded(run, nginx_answer("HTTP/2.0"))
        self.assertEqual(self.proxied(before),
                         ["CONNECT %s:%d HTTP/1.1" % (ALIAS_ON_WIRE, port)])

    def test_connect_request_carries_no_authorization(self):
        port = self.nginx.h2_port
        run = self.zol("quota", base_url="https://zol-e2e.test:%d" % port,
                       env={"HTTPS_PROXY": self.recorder.url, "SSL_CERT_FILE": self.nginx.ca_file})
        # The key went through the tunnel to the server, not to the proxy.
        self.assertSucceeded(run, nginx_answer("HTTP/2.0"))
        [head] = self.recorder.heads
        lines = head.split("\r\n")
        self.assertEqual(lines[0], "CONNECT zol-e2e.test:%d HTTP/1.1" % port)
        names = [line.split(":", 1)[0].lower() for line in lines[1:]]
        self.assertNotIn("authorization", names)
        self.assertNotIn("proxy-authorization", names)
        self.assertNotIn(self.standin.token, head)

    @unittest.skipIf(SLOW, "waits out a slow proxy; runs once, in the plain build")
    def test_slow_connect_does_not_count_as_tls_handshake(self):
        # The proxy takes longer to open the tunnel than the TLS handshake may take; the
        # handshake itself, once the tunnel stands, is quick.
        port = self.nginx.h2_port
        self.recorder.delay = 11
        try:
            run = self.zol("quota", base_url="https://zol-e2e.test:%d" % port,
                           env={"HTTPS_PROXY": self.recorder.url,
                                "SSL_CERT_FILE": self.nginx.ca_file})
        finally:
            self.recorder.delay = 0
        self.assertSucceeded(run, nginx_answer("HTTP/2.0"))


class HTTPSProxyTest(WireCase):
    """An HTTPS proxy (nginx taking TLS for localhost, with its own CA, in front of tinyproxy),
    nginx as the server (certificate for ALIAS, another CA) and the stand-in over plain http."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tinyproxy = peers.Tinyproxy()
        cls.tinyproxy.start()
        cls.addClassCleanup(cls.tinyproxy.stop)
        for name, peer in [("front", peers.TLSFront(cls.tinyproxy.port, ["localhost"],
                                                   ip_address=False)),
                           ("nginx", peers.Nginx([ALIAS], cls.standin.token))]:
            peer.start()
            cls.addClassCleanup(peer.stop)
            setattr(cls, name, peer)
        # Both CAs in one file, and in one hashed directory.
        cls.both_file = os.path.join(cls.front.dir, "both.pem")
        with open(cls.both_file, "wb") as out:
            for ca in (cls.front.ca_file, cls.nginx.ca_file):
                with open(ca, "rb") as f:
                    out.write(f.read())
        cls.both_dir = os.path.join(cls.front.dir, "both-dir")
        os.mkdir(cls.both_dir)
        for i, ca in enumerate((cls.front.ca_file, cls.nginx.ca_file)):
            shutil.copy(ca, os.path.join(cls.both_dir, "ca%d.pem" % i))
        subprocess.run(["openssl", "rehash", cls.both_dir], check=True, capture_output=True)

    def run_through_front(self, base, proxy_env, trust):
        before = len(self.tinyproxy.request_lines())
        env = {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None, **proxy_env, **trust}
        run = self.zol("quota", base_url=base, env=env)
        return run, self.tinyproxy.request_lines()[before:]

    def test_proxy_certificate_is_verified_against_the_same_roots(self):
        https_base = "https://%s:%d" % (ALIAS, self.nginx.h2_port)
        http_base = "http://%s:%d" % (ALIAS, self.standin.http_port)
        front = "https://localhost:%d" % self.front.port
        connect = "CONNECT %s:%d HTTP/1.1" % (ALIAS_ON_WIRE, self.nginx.h2_port)
        get = "GET http://%s:%d%s HTTP/1.1" % (ALIAS_ON_WIRE, self.standin.http_port, QUOTA)
        cases = [  # base URL, proxy variables, trusted roots, what tinyproxy saw
            (https_base, {"HTTPS_PROXY": front}, {"SSL_CERT_FILE": self.both_file}, [connect]),
            (https_base, {"HTTPS_PROXY": front}, {"SSL_CERT_DIR": self.both_dir}, [connect]),
            (http_base, {"HTTP_PROXY": front}, {"SSL_CERT_FILE": self.front.ca_file}, [get]),
            (http_base, {"HTTP_PROXY": front}, {"SSL_CERT_DIR": self.front.ca_dir}, [get]),
        ]
        for base, proxy_env, trust, seen in cases:
            with self.subTest(base=base, trust=trust):
                if WINDOWS and "SSL_CERT_DIR" in trust:
                    self.skipTest(NO_CERT_DIR_ON_WINDOWS)
                self.standin.reset()
                self.standin.script(ok())
                run, lines = self.run_through_front(base, proxy_env, trust)
                want = nginx_answer("HTTP/2.0") if base == https_base else OK_PRINTED
                self.assertSucceeded(run, want)
                self.assertEqual(lines, seen)

    def test_untrusted_or_misnamed_proxy_certificate_fails(self):
        https_base = "https://%s:%d" % (ALIAS, self.nginx.h2_port)
        http_base = "http://%s:%d" % (ALIAS, self.standin.http_port)
        front = "https://localhost:%d" % self.front.port
        misnamed = "https://127.0.0.1:%d" % self.front.port  # the certificate names localhost only
        cases = [  # base URL, proxy variables, trusted roots
            (https_base, {"HTTPS_PROXY": front}, {"SSL_CERT_FILE": self.nginx.ca_file}),
            (https_base, {"HTTPS_PROXY": front}, {"SSL_CERT_DIR": self.nginx.ca_dir}),
            (https_base, {"HTTPS_PROXY": misnamed}, {"SSL_CERT_FILE": self.both_file}),
            (http_base, {"HTTP_PROXY": front}, {"SSL_CERT_FILE": self.nginx.ca_file}),
            (http_base, {"HTTP_PROXY": misnamed}, {"SSL_CERT_FILE": self.front.ca_file}),
        ]
        for base, proxy_env, trust in cases:
            with self.subTest(base=base, proxy=proxy_env, trust=trust):
                if WINDOWS and "SSL_CERT_DIR" in trust:
                    self.skipTest(NO_CERT_DIR_ON_WINDOWS)
                self.standin.reset()
                run, lines = self.run_through_front(base, proxy_env, trust)
                [(variable, proxy)] = proxy_env.items()
                self.assertOneErrorLine(run, b'zol: Get "%s%s": through proxy %s (from %s): '
                                        % (base.encode(), QUOTA.encode(), proxy.encode(),
                                           variable.encode()))
                self.assertNotIn(self.standin.token.encode(), run.err)
                self.assertEqual(lines, [])
                self.assertEqual(self.standin.requests(), [])


if __name__ == "__main__":
    unittest.main()
