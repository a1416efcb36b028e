"""The API key never shows: one walk through every failure zol can be led into, with a key that
is easy to recognise, asserting that neither the key nor any part of its secret middle appears on
standard output, on standard error, in a request to a host the key must not go to (another host
after a redirect, plain http after https), or in a CONNECT request to a proxy.

The key comes from ZOL_API_KEY or from the configuration file, well formed or not, with control
bytes or without. When it comes from the environment, the file holds a second key, which must not
show either.
"""

import json
import os
import re
import shutil
import tempfile
import unittest

import peers
from harness import E2ETestCase, raw_answer, run_zol, write_config

QUOTA = "/api/transcript-access"
SECRET = "Vh7QpX2mKz9RtB4w"          # the part of the key that must never show, whole or in part
STORED_SECRET = "Jd4LsN8cWy6GfT1e"   # the file's key when the environment's is used
WINDOW = 6                           # any run of this many bytes of a secret counts as a leak


def secret_pieces(secret):
    return [secret[i:i + WINDOW].encode() for i in range(len(secret) - WINDOW + 1)]


PIECES = secret_pieces(SECRET) + secret_pieces(STORED_SECRET)

# The keys: (name, value). The last two hold control bytes: from the file they are sent nowhere
# (a trailing line feed is kept, the file's key being used as written); from the environment the
# line feed is trimmed away and the key is sent.
KEYS = [
    ("well formed", "zol_live_" + SECRET),
    ("malformed", "sk-" + SECRET + "-x"),
    ("trailing line feed", "zol_live_" + SECRET + "\n"),
    ("control byte inside", "zol_live_" + SECRET[:8] + "\x01" + SECRET[8:]),
]
STORED_KEY = "zol_live_" + STORED_SECRET

# Configuration files that hold the key but do not load: the error must not quote them.
BROKEN_FILES = [
    ("unterminated string", b'{"api_key": "zol_live_' + SECRET.encode()),
    ("unquoted value", b'{"api_key": ' + SECRET.encode() + b'}'),
    ("raw control byte", b'{"api_key": "zol_live_' + SECRET.encode() + b'\x01"}'),
    ("bad escape", b'{"api_key": "zol_live_' + SECRET.encode() + b'\\q"}'),
    ("wrong type", b'{"api_key": ["zol_live_' + SECRET.encode() + b'"]}'),
    ("trailing data", b'{"api_key": "zol_live_' + SECRET.encode() + b'"} ' + SECRET.encode()),
]


def request_bytes(req):
    """A request the stand-in recorded, as it came off the wire (near enough)."""
    head = "%s %s %s\r\n" % (req["method"], req["target"], req["version"])
    head += "".join("%s: %s\r\n" % h for h in req["headers"])
    return head.encode("latin-1") + b"\r\n" + req["body"]


def host_of(req):
    return [v for n, v in req["headers"] if n.lower() == "host"][0]


class SecretsTest(E2ETestCase):
    """The stand-in, a CONNECT recorder, TLS servers with certificates made here (for localhost,
    and for a name that is not loopback so that the proxy is used), and raw servers."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        certs_dir = tempfile.mkdtemp(prefix="zol-e2e-secrets-")
        cls.addClassCleanup(shutil.rmtree, certs_dir, True)
        os.mkdir(os.path.join(certs_dir, "local"))
        os.mkdir(os.path.join(certs_dir, "named"))
        cls.local_certs = peers.make_certificate_set(os.path.join(certs_dir, "local"))
        cls.named_certs = peers.make_certificate_set(os.path.join(certs_dir, "named"),
                                                     "zol-e2e.test")

        def refuse(peer, conn):
            peer.read_request(conn)
            conn.sendall(raw_answer(b"nope", status=b"500 Internal Server Error"))

        def endless(peer, conn):
            peer.read_request(conn)
            conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
            while True:
                conn.sendall(b"a" * 65536)

        def bounce(location):
            def handler(peer, conn):
                peer.read_request(conn)
                conn.sendall(raw_answer(b"moved", b"Location: " + location().encode(),
                                        status=b"302 Found"))
            return handler

        cls.recorder = cls.enterClassContext(peers.ConnectRecorder())
        cls.untrusted = cls.enterClassContext(peers.RawPeer(
            refuse, cls.local_certs["untrusted"], cls.local_certs["key"]))
        cls.named = cls.enterClassContext(peers.RawPeer(
            refuse, cls.named_certs["good"], cls.named_certs["key"]))
        cls.endless = cls.enterClassContext(peers.RawPeer(endless))
        cls.loop_a = cls.enterClassContext(peers.RawPeer(
            bounce(lambda: "http://localhost:%d/b" % cls.loop_b.port)))
        cls.loop_b = cls.enterClassContext(peers.RawPeer(
            bounce(lambda: "http://127.0.0.1:%d/a" % cls.loop_a.port)))

    # Each scenario runs zol once with env (the key's variables) and returns the run, the bytes
    # that went where the key must not go, and the requests to the first host (or None when the
    # scenario has no first host that records).

    def scenario_refused(self, env):
        base = "http://127.0.0.1:%d" % peers.free_port()
        return self.quota(base, env), [], None

    def scenario_untrusted_certificate(self, env):
        before = len(self.untrusted.heads)
        run = self.quota("https://localhost:%d" % self.untrusted.port,
                         dict(env, SSL_CERT_FILE=self.local_certs["ca"]))
        # The handshake fails, so nothing reaches the server: all of it would be a leak.
        return run, [h.encode("latin-1") for h in self.untrusted.heads[before:]], []

    def scenario_redirect_to_another_host(self, env):
        port = self.standin.http_port
        self.standin.script(dict(status=302, headers=[("Location", "http://localhost:%d/x" % port)]),
                            dict(status=500, body="nope"))
        run = self.quota(self.standin.http_url, env)
        reqs = self.standin.requests()
        other = [request_bytes(r) for r in reqs if host_of(r).startswith("localhost:")]
        first = [request_bytes(r) for r in reqs if host_of(r).startswith("127.0.0.1:")]
        return run, other, first

    def scenario_redirect_from_https_to_http(self, env):
        self.standin.script(
            dict(status=302, headers=[("Location", "http://localhost:%d/x" % self.standin.http_port)]),
            dict(status=500, body="nope"))
        run = self.quota(self.standin.https_url, env)
        reqs = self.standin.requests()
        return (run, [request_bytes(r) for r in reqs if not r["tls"]],
                [request_bytes(r) for r in reqs if r["tls"]])

    def scenario_redirect_loop_across_hosts(self, env):
        a, b = len(self.loop_a.heads), len(self.loop_b.heads)
        run = self.quota("http://127.0.0.1:%d" % self.loop_a.port, env)
        heads_a = [h.encode("latin-1") for h in self.loop_a.heads[a:]]
        heads_b = [h.encode("latin-1") for h in self.loop_b.heads[b:]]
        # Once dropped, the key does not come back when the loop returns to the first host.
        return run, heads_b + heads_a[1:], heads_a[:1]

    def scenario_connect_through_proxy(self, env):
        # The key goes through the tunnel to the server, never into the CONNECT request.
        before, served = len(self.recorder.heads), len(self.named.heads)
        run = self.quota("https://zol-e2e.test:%d" % self.named.port,
                         dict(env, HTTPS_PROXY=self.recorder.url,
                              SSL_CERT_FILE=self.named_certs["ca"]))
        return (run, [h.encode("latin-1") for h in self.recorder.heads[before:]],
                [h.encode("latin-1") for h in self.named.heads[served:]])

    def scenario_proxy_refuses_the_tunnel(self, env):
        before = len(self.recorder.heads)
        run = self.quota("https://zol-e2e.test:%d" % peers.free_port(),
                         dict(env, HTTPS_PROXY=self.recorder.url,
                              SSL_CERT_FILE=self.named_certs["ca"]))
        return run, [h.encode("latin-1") for h in self.recorder.heads[before:]], None

    def scenario_unsupported_proxy_scheme(self, env):
        run = self.quota("https://zol-e2e.test:%d" % self.named.port,
                         dict(env, HTTPS_PROXY="socks4://127.0.0.1:%d" % self.recorder.port))
        return run, [], None

    def scenario_unparsable_location(self, env):
        self.standin.script(dict(status=302, headers=[("Location", "http://[::1")]))
        return self.quota(self.standin.http_url, env), [], None

    def scenario_answer_too_long(self, env):
        return self.quota("http://127.0.0.1:%d" % self.endless.port, env), [], None

    def scenario_body_cut_short(self, env):
        self.standin.script(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{"))
        return self.quota(self.standin.http_url, env), [], None

    def scenario_key_refused_by_the_service(self, env):
        # The stand-in's own check: it knows another token, so this is its 401.
        return self.quota(self.standin.http_url, env), [], None

    def scenario_bad_base_urls(self, env):
        runs = [self.quota(base, env) for base in ("ftp://127.0.0.1/", "http://", "http://[::1")]
        return self.merge(runs), [], None

    def scenario_command_refusals(self, env):
        commands = [["list", "--limit", "zz"], ["get"], ["frob"], [],
                    ["summary", "set", "abc", "--file", "/nonexistent/zol-e2e"],
                    ["submit", "https://example.com/not-a-video", "--lang"]]
        env = dict(env, ZOL_BASE_URL="http://127.0.0.1:%d" % peers.free_port())
        return self.merge([self.invoke(args, env) for args in commands]), [], None

    def scenario_auth_set(self, env):
        # The key given on the command line: refused for its form, for extra words, for a
        # configuration file that does not load; saved (and still not shown) otherwise.
        key = self.key
        runs = [self.invoke(["auth", "set", "sk-" + SECRET], env),
                self.invoke(["auth", "set", key, key], env),
                self.invoke(["auth", "set", key + "\x01"], env)]
        write_config(self.config_home, b'{"api_key": "zol_live_' + SECRET.encode() + b'"')
        runs.append(self.invoke(["auth", "set", key], env))
        return self.merge(runs), [], None

    def quota(self, base, env):
        return self.invoke(["quota"], dict(env, ZOL_BASE_URL=base))

    def invoke(self, args, env):
        return run_zol(args, env=env, config_home=self.config_home)

    @staticmethod
    def merge(runs):
        """One run standing for several: their outputs joined, failed if any failed."""
        class Merged:
            rc = max(r.rc for r in runs)
            out = b"".join(r.out for r in runs)
            err = b"".join(r.err for r in runs)
        return Merged

    @staticmethod
    def sources():
        """(name, key, environment, the file's key) for every key from each source."""
        for name, key in KEYS:
            yield "environment, " + name, key, {"ZOL_API_KEY": key}, STORED_KEY
            yield "file, " + name, key, {"ZOL_API_KEY": None}, key

    def assertNoLeak(self, where, data):
        for piece in PIECES:
            self.assertNotIn(piece, data, "%s holds %r" % (where, piece))

    def test_the_key_shows_nowhere(self):
        scenarios = [name for name in dir(self) if name.startswith("scenario_")]
        for source, key, env, stored in self.sources():
            for scenario in scenarios:
                with self.subTest(key=source, scenario=scenario):
                    self.standin.reset()
                    write_config(self.config_home, json.dumps({"api_key": stored}))
                    self.key = key
                    run, excluded, first = getattr(self, scenario)(env)
                    self.assertEqual(run.rc, 1)
                    if scenario != "scenario_auth_set":
                        self.assertEqual(run.out, b"")
                    self.assertNoLeak("standard output", run.out)
                    self.assertNoLeak("standard error", run.err)
                    for data in excluded:
                        self.assertNoLeak("a request the key must not reach", data)
                    if first is not None:
                        self.assertKeySentOnlyIfSendable(key, env, first)

    def assertKeySentOnlyIfSendable(self, key, env, first):
        """The walk means something only if the key was in play: where a first host records,
        it got the key when the key can be sent, and nothing at all when it cannot."""
        sent_key = key.strip() if env.get("ZOL_API_KEY") else key
        if re.search("[\x00-\x08\x0a-\x1f\x7f]", sent_key):
            self.assertEqual(first, [])
        elif first:
            self.assertIn(b"Authorization: Bearer " + sent_key.encode(), first[0])

    def test_configuration_files_that_do_not_load(self):
        for name, content in BROKEN_FILES:
            with self.subTest(name):
                write_config(self.config_home, content)
                for args in (["quota"], ["auth", "set", "zol_live_other"]):
                    run = self.invoke(args, {"ZOL_API_KEY": None,
                                          "ZOL_BASE_URL": self.standin.http_url})
                    self.assertEqual((run.rc, run.out), (1, b""))
                    self.assertTrue(run.err.startswith(b"zol: invalid config: "), run.err)
                    self.assertNoLeak("standard error", run.err)
                self.assertEqual(self.standin.requests(), [])

    def test_time_limit(self):
        # The TLS handshake limit (10 seconds) stands for the time limits: a well-formed key of
        # each source is enough to wait for.
        with peers.SilentServer() as silent:
            for source, key, env, stored in self.sources():
                if not source.endswith("well formed"):
                    continue
                with self.subTest(key=source):
                    write_config(self.config_home, json.dumps({"api_key": stored}))
                    run = self.quota("https://127.0.0.1:%d" % silent.port, env)
                    self.assertEqual((run.rc, run.out), (1, b""))
                    self.assertNoLeak("standard error", run.err)


if __name__ == "__main__":
    unittest.main()
