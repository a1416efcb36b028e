"""Self-tests of the stand-in service: if these fail, no other e2e result means anything."""

import gzip
import http.client
import json
import socket
import ssl
import time
import unittest

from harness import WINDOWS, StandIn

# These run no zol at all; the Linux run of the suite covers them.
NOT_AGAIN = "the stand-in's own tests run no zol: the Linux run covers them"


@unittest.skipIf(WINDOWS, NOT_AGAIN)
class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = StandIn()
        cls.s.start()
        cls.addClassCleanup(cls.s.stop)

    def setUp(self):
        self.s.reset()

    def raw(self, data, tls=False):
        """Sends raw request bytes and returns the raw answer bytes."""
        sock = socket.create_connection(("127.0.0.1", self.s.https_port if tls else self.s.http_port))
        if tls:
            ctx = ssl.create_default_context(cafile=self.s.ca_file)
            sock = ctx.wrap_socket(sock, server_hostname="localhost")
        with sock:
            sock.sendall(data)
            chunks = []
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)

    def get(self, path, token=None, method="GET", body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.s.http_port, timeout=30)
        hdrs = {"Authorization": "Bearer " + (self.s.token if token is None else token)}
        hdrs.update(headers or {})
        conn.request(method, path, body=body, headers=hdrs)
        answer = conn.getresponse()
        data = answer.read()
        conn.close()
        return answer, data

    def test_token_is_required(self):
        for token in ["", "wrong", self.s.token + "x"]:
            with self.subTest(token=token):
                answer, data = self.get("/api/transcript-access", token=token)
                self.assertEqual(answer.status, 401)
                self.assertEqual(data, b'{"error":"invalid API key"}')
                self.assertEqual(answer.getheader("Content-Type"), "application/json")
        answer, data = self.get("/api/transcript-access")
        self.assertEqual(answer.status, 200)
        self.assertEqual(json.loads(data)["plan"], "standard")

    def test_endpoints(self):
        answer, data = self.get("/api/transcripts?limit=2")
        self.assertEqual(answer.status, 200)
        listed = json.loads(data)["transcripts"]
        self.assertEqual(len(listed), 2)
        self.assertGreater(listed[0]["created_at"], listed[1]["created_at"])

        _, data = self.get("/api/transcripts/search?limit=5&q=CAF%C3%A9")
        self.assertEqual([t["title"] for t in json.loads(data)["transcripts"]],
                         ["A morning at a Paris café"])

        body = json.dumps({"url": "https://www.youtube.com/watch?v=abc123", "lang": "en"})
        answer, data = self.get("/api/transcripts", method="POST", body=body)
        self.assertEqual(answer.status, 201)
        new = json.loads(data)
        self.assertTrue(new["id"].isalnum())
        states = [json.loads(self.get("/api/transcripts/%s/status" % new["id"])[1])["status"]
                  for _ in range(3)]
        self.assertEqual(states, ["processing", "completed", "completed"])

        answer, _ = self.get("/api/transcripts", method="POST",
                             body=json.dumps({"url": "https://example.com/v", "lang": "en"}))
        self.assertEqual(answer.status, 400)

        path = "/api/transcripts/%s/summary" % new["id"]
        answer, data = self.get(path, method="PUT", body=json.dumps({"summary": "  short  "}))
        self.assertEqual((answer.status, json.loads(data)["summary"]), (200, "short"))
        self.assertEqual(json.loads(self.get(path)[1])["summary"], "short")

        # Segments are percent-decoded before the lookup.
        answer, data = self.get("/api/transcripts/k7Qm%32Xv9Lp")
        self.assertEqual((answer.status, json.loads(data)["id"]), (200, "k7Qm2Xv9Lp"))
        for path, status in [("/api/transcripts/a%2Fb", 404), ("/api/transcripts/", 404),
                             ("/api/nothing", 404), ("/api/transcripts/%s/other" % new["id"], 404)]:
            with self.subTest(path=path):
                answer, data = self.get(path)
                self.assertEqual(answer.status, status)
                self.assertIn(b'"error"', data)
        answer, _ = self.get("/api/transcript-access", method="DELETE")
        self.assertEqual(answer.status, 405)

    def test_record_is_the_wire(self):
        self.raw(b"GET /api/transcripts/a%2fB?x=%41+b HTTP/1.1\r\nhOsT: h\r\n"
                 b"X-Two:  v1 \r\nx-two: v2\r\nAuthorization: Bearer zol_live_standin_token\r\n"
                 b"Content-Length: 3\r\n\r\nabc")
        self.raw(b"PUT /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n", tls=True)
        first, second = self.s.requests()
        self.assertEqual(first, {
            "method": "GET", "target": "/api/transcripts/a%2fB?x=%41+b", "version": "HTTP/1.1",
            "headers": [("hOsT", "h"), ("X-Two", "v1 "), ("x-two", "v2"),
                        ("Authorization", "Bearer zol_live_standin_token"),
                        ("Content-Length", "3")],
            "body": b"abc", "chunked": False, "tls": False})
        self.assertEqual((second["method"], second["body"], second["chunked"], second["tls"]),
                         ("PUT", b"abcde", True, True))
        self.s.reset()
        self.assertEqual(self.s.requests(), [])

    def test_script(self):
        self.s.script(
            dict(status=302, headers=[("Location", "/elsewhere")], body="moved"),
            dict(status=200, body=b'{"a":1}', gzip=True),
            dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"),
            dict(status=200, body="0123456789", close_after_headers=True),
        )
        answer = self.raw(b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 302 Found\r\n"), answer)
        self.assertIn(b"\r\nLocation: /elsewhere\r\n", answer)
        self.assertTrue(answer.endswith(b"\r\n\r\nmoved"))

        answer, data = self.get("/b")
        self.assertEqual(answer.getheader("Content-Encoding"), "gzip")
        self.assertEqual(gzip.decompress(data), b'{"a":1}')

        self.assertEqual(self.raw(b"GET /c HTTP/1.1\r\n\r\n"),
                         b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")
        answer = self.raw(b"GET /d HTTP/1.1\r\n\r\n")
        self.assertIn(b"Content-Length: 10\r\n", answer)
        self.assertTrue(answer.endswith(b"\r\n\r\n"))
        # The script is used up: normal handling again; control requests consumed nothing.
        self.assertEqual(self.get("/api/transcript-access")[0].status, 200)
        self.assertEqual([r["target"] for r in self.s.requests()],
                         ["/a", "/b", "/c", "/d", "/api/transcript-access"])

    def test_stall_does_not_block_others_and_ends_with_the_client(self):
        self.s.script(dict(stall_before_headers=3600))
        sock = socket.create_connection(("127.0.0.1", self.s.http_port))
        sock.sendall(b"GET /stalled HTTP/1.1\r\n\r\n")
        deadline = time.monotonic() + 10
        while not self.s.requests() and time.monotonic() < deadline:
            time.sleep(0.05)
        started = time.monotonic()
        self.assertEqual(self.get("/api/transcript-access")[0].status, 200)
        self.assertLess(time.monotonic() - started, 5)
        sock.close()

        self.s.script(dict(status=200, body="late", stall_after_headers=0.3))
        self.assertTrue(self.raw(b"GET /slow HTTP/1.1\r\n\r\n").endswith(b"\r\n\r\nlate"))

    def test_tls_verifies_against_the_ca_and_offers_http11_only(self):
        ctx = ssl.create_default_context(cafile=self.s.ca_file)
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        for host in ["localhost", "127.0.0.1"]:
            with self.subTest(host=host):
                conn = http.client.HTTPSConnection(host, self.s.https_port, context=ctx, timeout=30)
                conn.connect()
                self.assertEqual(conn.sock.selected_alpn_protocol(), "http/1.1")
                conn.request("GET", "/api/transcript-access",
                             headers={"Authorization": "Bearer " + self.s.token})
                self.assertEqual(conn.getresponse().status, 200)
                conn.close()
        untrusting = ssl.create_default_context()
        with self.assertRaises(ssl.SSLCertVerificationError):
            with socket.create_connection(("127.0.0.1", self.s.https_port)) as sock:
                untrusting.wrap_socket(sock, server_hostname="localhost")
        self.assertTrue(all(r["tls"] for r in self.s.requests()))


@unittest.skipIf(WINDOWS, NOT_AGAIN)
class StandInLifecycleTest(unittest.TestCase):
    def test_two_at_once_and_stop(self):
        with StandIn(token="other") as a, StandIn() as b:
            self.assertNotEqual(a.http_port, b.http_port)
            conn = http.client.HTTPConnection("127.0.0.1", a.http_port, timeout=30)
            conn.request("GET", "/api/transcript-access", headers={"Authorization": "Bearer other"})
            self.assertEqual(conn.getresponse().status, 200)
            conn.close()
            port = a.http_port
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
