#!/usr/bin/python3
"""A local stand-in for the transcription service, for end-to-end tests and the demo.

It serves the service's JSON API over plain HTTP and over HTTPS on 127.0.0.1, keeps its
transcripts in memory, and records every request exactly as it arrived on the wire. The
request line and header block are parsed here from the raw socket on purpose: a framework
would normalise header case, order or the request target, and the tests need the bytes.

Once both listeners are up it prints one JSON line on stdout:
    {"http_port": N, "https_port": N, "ca_file": "...", "token": "...", "state_dir": "..."}
With --env it prints instead the shell lines that point zol at it (ZOL_BASE_URL, ZOL_API_KEY,
SSL_CERT_FILE), for someone who runs it by hand in the foreground (scripts/standin.sh).

Control API (never recorded, no token needed), on either port:
    GET  /_standin/requests   every recorded request, oldest first (bodies in base64)
    POST /_standin/reset      forget requests and canned answers, restore the seed transcripts
    POST /_standin/script     queue canned answers: a JSON list of objects with the members
                              status, headers ([[name, value], ...]), body_b64, gzip,
                              stall_before_headers, stall_after_headers, close_after_headers,
                              raw_b64; each replaces the handling of the next recorded request

Standard library only; certificates are made with the openssl command.
"""

import argparse
import base64
import datetime
import gzip
import http
import json
import os
import random
import re
import select
import shlex
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

DEFAULT_TOKEN = "zol_live_standin_token"
MAX_HEADER_BYTES = 1 << 20
MAX_BODY_BYTES = 64 << 20
READ_TIMEOUT = 30.0
ALLOWANCE_LIMIT = 100
SUMMARY_MAX_BYTES = 20000
YOUTUBE_HOSTS = {"youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com", "youtu.be"}
LANG_RE = re.compile(r"^(auto|[a-z]{2,3}(-[A-Za-z0-9]{2,8})*)$")

STOP = threading.Event()


# ---------------------------------------------------------------------------------------------
# Certificates


# Wine's crypt32 (Wine 8) refuses an ECDSA P-256 signature whose r or s is shorter than 32 bytes,
# as about one signature in 128 is: under Wine the Windows build then fails the chain check with
# "CertGetCertificateChain error mask: 0x00000008" (a signature that is not valid), which neither
# Windows nor OpenSSL says of it. A certificate made for a test run is therefore signed again
# until both numbers are full length, so that the Windows build's tests do not fail at random.


def _der(data, at):
    """The contents of the DER element at data[at:] and the offset just past it."""
    length = data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return data[at:at + length], at + length


def ecdsa_signature_numbers(pem):
    """r and s of the ECDSA signature of the certificate in the PEM file pem."""
    with open(pem) as f:
        lines = [line for line in f.read().splitlines() if line and not line.startswith("-----")]
    certificate, _ = _der(base64.b64decode("".join(lines)), 0)
    _, at = _der(certificate, 0)            # tbsCertificate
    _, at = _der(certificate, at)           # signatureAlgorithm
    bits, _ = _der(certificate, at)         # signatureValue: unused-bit count, then the DER
    numbers, _ = _der(bits, 1)
    r, at = _der(numbers, 0)
    s, _ = _der(numbers, at)
    return int.from_bytes(r, "big"), int.from_bytes(s, "big")


def signed_for_wine(sign, pem, attempts=64):
    """Calls sign(), which writes a certificate signed with a P-256 key to pem, until r and s of
    its signature are 32 bytes long each (see above)."""
    for _ in range(attempts):
        sign()
        if all(n.bit_length() > 248 for n in ecdsa_signature_numbers(pem)):
            return
    raise RuntimeError("%s: no full-length signature in %d attempts" % (pem, attempts))


def make_certificates(state_dir):
    """Makes a CA and a server certificate for localhost and 127.0.0.1; returns the paths."""
    ca_key = os.path.join(state_dir, "ca.key")
    ca_pem = os.path.join(state_dir, "ca.pem")
    key = os.path.join(state_dir, "server.key")
    csr = os.path.join(state_dir, "server.csr")
    pem = os.path.join(state_dir, "server.pem")
    ext = os.path.join(state_dir, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "subjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    commands = [  # each command, and the certificate it signs or None
        (["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "7",
          "-subj", "/O=zol tests/CN=zol stand-in CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], ca_pem),
        (["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/O=zol tests/CN=localhost"],
         None),
        (["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
          "-CAcreateserial", "-out", pem, "-days", "7", "-sha256", "-extfile", ext], pem),
    ]

    def run(command):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise RuntimeError("%s failed:\n%s" % (" ".join(command[:3]),
                                                   done.stdout.decode(errors="replace")))

    for command, certificate in commands:
        if certificate is None:
            run(command)
        else:
            signed_for_wine(lambda: run(command), certificate)
    return ca_pem, pem, key


# ---------------------------------------------------------------------------------------------
# Transcripts


def _seed():
    """The transcripts every fresh or reset stand-in starts with, oldest first."""
    return [
        {
            "id": "k7Qm2Xv9Lp",
            "title": "Sourdough bread for beginners",
            "url": "https://www.youtube.com/watch?v=Sd8kQ2bLx0A",
            "lang": "en",
            "status": "completed",
            "duration_seconds": 1122,
            "created_at": "2025-03-02T09:14:05Z",
            "text": "Today we bake a simple sourdough loaf. You need flour, water, salt and an "
                    "active starter. Mix, rest for an hour, then stretch and fold four times.",
            "summary": None,
        },
        {
            "id": "R3nT8wYb4c",
            "title": "Einführung in die Quantenmechanik",
            "url": "https://www.youtube.com/watch?v=Qm4Hx7pTz2E",
            "lang": "de",
            "status": "completed",
            "duration_seconds": 2710,
            "created_at": "2025-04-18T16:40:51Z",
            "text": "Willkommen zur ersten Vorlesung. Wir beginnen mit der Schrödingergleichung "
                    "und dem Doppelspaltexperiment.",
            "summary": "Erste Vorlesung: Schrödingergleichung und Doppelspalt.",
        },
        {
            "id": "bW5zH1eJ6u",
            "title": "Climate change explained in ten minutes",
            "url": "https://youtu.be/Cl1m4teX9Zk",
            "lang": "en",
            "status": "completed",
            "duration_seconds": 603,
            "created_at": "2025-05-27T11:02:33Z",
            "text": "Greenhouse gases trap heat near the surface. Since 1850 the average "
                    "temperature has risen by about 1.2 degrees, and climate change is speeding up.",
            "summary": "How greenhouse gases warm the planet, and what has changed since 1850.",
        },
        {
            "id": "p2Dc9Ka0Vs",
            "title": "A morning at a Paris café",
            "url": "https://www.youtube.com/watch?v=Pa7rIsCaf3E",
            "lang": "fr",
            "status": "processing",
            "duration_seconds": 845,
            "created_at": "2025-06-09T07:25:12Z",
            "text": "",
            "summary": None,
        },
    ]


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Store:
    """The service's state: transcripts, recorded requests and canned answers, under one lock."""

    NEXT_STATUS = {"queued": "processing", "processing": "completed", "completed": "completed"}

    def __init__(self, token):
        self.token = token
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.transcripts = _seed()
            self.requests = []
            self.script = []
            self.ids = random.Random(20250701)

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            return self.script.pop(0) if self.script else None

    # Each of the following runs with the lock held.

    def find(self, ident):
        for t in self.transcripts:
            if t["id"] == ident:
                return t
        return None

    def new_id(self):
        alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"
        while True:
            ident = "".join(self.ids.choice(alphabet) for _ in range(10))
            if self.find(ident) is None:
                return ident

    def newest_first(self):
        return list(reversed(self.transcripts))


def listing(t):
    """The short form of a transcript used in lists and search results."""
    return {k: t[k] for k in ("id", "title", "url", "lang", "status", "duration_seconds", "created_at")}


def full(t):
    return dict(t)


def summary_view(t):
    return {"id": t["id"], "summary": t["summary"], "updated_at": t.get("summary_updated_at")}


# ---------------------------------------------------------------------------------------------
# Service API


class Answer:
    def __init__(self, status, obj=None, headers=None):
        self.status = status
        self.body = b"" if obj is None else json.dumps(obj, separators=(",", ":"),
                                                        ensure_ascii=False).encode("utf-8")
        self.headers = [("Content-Type", "application/json")] + (headers or [])


def error(status, message, headers=None):
    return Answer(status, {"error": message}, headers)


def parse_limit(query):
    values = query.get("limit")
    if not values:
        return 20, None
    try:
        return int(values[-1], 10), None
    except ValueError:
        return None, error(400, "limit must be an integer")


def parse_json_body(body):
    try:
        obj = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None, error(400, "invalid JSON body")
    if not isinstance(obj, dict):
        return None, error(400, "JSON body must be an object")
    return obj, None


def youtube_url(text):
    try:
        u = urllib.parse.urlsplit(text)
    except ValueError:
        return False
    if u.scheme not in ("http", "https") or (u.hostname or "").lower() not in YOUTUBE_HOSTS:
        return False
    if (u.hostname or "").lower() == "youtu.be":
        return len(u.path) > 1
    if u.path == "/watch":
        return bool(urllib.parse.parse_qs(u.query).get("v"))
    return u.path.startswith(("/shorts/", "/live/")) and len(u.path) > len("/live/")


def handle_api(store, method, target, headers, body):
    """Answers one service request the way the hosted service would."""
    auth = [v for n, v in headers if n.lower() == "authorization"]
    if len(auth) != 1:
        return error(401, "invalid API key")
    # Strict like the real service: one blank after the scheme and the token exactly; only
    # trailing white space, which HTTP does not count as part of a field value, is dropped.
    value = auth[0].rstrip(" \t")
    if value[:7].lower() != "bearer " or value[7:] != store.token:
        return error(401, "invalid API key")

    # An absolute-form target (a client that took this server for a proxy) names its path too.
    if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*://", target):
        rest = target.split("://", 1)[1]
        target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    raw_path, _, raw_query = target.partition("?")
    query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
    segments = [urllib.parse.unquote(s) for s in raw_path.split("/")]
    route = segments[1:]
    if segments[0] != "" or (route != ["api", "transcript-access"]
                             and route[:2] != ["api", "transcripts"]):
        return error(404, "not found")

    def allow(*methods):
        if method in methods:
            return None
        return error(405, "method not allowed", [("Allow", ", ".join(methods))])

    with store.lock:
        if route == ["api", "transcript-access"]:
            return allow("GET") or quota(store)
        if route == ["api", "transcripts"]:
            if method == "POST":
                return submit(store, body)
            return allow("GET", "POST") or list_transcripts(store, query)
        if route == ["api", "transcripts", "search"]:
            return allow("GET") or search(store, query)
        ident = route[2]
        t = store.find(ident) if re.fullmatch(r"[A-Za-z0-9]+", ident) else None
        tail = route[3:]
        if tail not in ([], ["status"], ["summary"]):
            return error(404, "not found")
        if t is None:
            return error(404, "transcript not found")
        if tail == []:
            return allow("GET") or Answer(200, full(t))
        if tail == ["status"]:
            if method != "GET":
                return allow("GET")
            t["status"] = store.NEXT_STATUS[t["status"]]
            if t["status"] == "completed" and not t["text"]:
                t["text"] = "Transcript of %s: hello and welcome to the channel." % t["url"]
            return Answer(200, {"id": t["id"], "status": t["status"]})
        if method == "PUT":
            return set_summary(t, body)
        return allow("GET", "PUT") or Answer(200, summary_view(t))


def quota(store):
    used = len(store.transcripts)
    return Answer(200, {"plan": "standard", "used": used, "limit": ALLOWANCE_LIMIT,
                        "remaining": max(0, ALLOWANCE_LIMIT - used),
                        "resets_at": "2025-08-01T00:00:00Z"})


def list_transcripts(store, query):
    limit, err = parse_limit(query)
    if err:
        return err
    items = [listing(t) for t in store.newest_first()][:max(0, limit)]
    return Answer(200, {"transcripts": items, "count": len(items)})


def search(store, query):
    limit, err = parse_limit(query)
    if err:
        return err
    q = (query.get("q") or [""])[-1].strip()
    if not q:
        return error(400, "q must not be empty")
    needle = q.casefold()
    hits = [listing(t) for t in store.newest_first()
            if needle in t["title"].casefold() or needle in t["text"].casefold()]
    hits = hits[:max(0, limit)]
    return Answer(200, {"query": q, "transcripts": hits, "count": len(hits)})


def submit(store, body):
    obj, err = parse_json_body(body)
    if err:
        return err
    url, lang = obj.get("url"), obj.get("lang", "auto")
    if not isinstance(url, str) or not url:
        return error(400, "url is required")
    if not youtube_url(url):
        return error(400, "url must be a YouTube video URL")
    if not isinstance(lang, str) or not LANG_RE.match(lang):
        return error(400, "lang must be auto or a language code")
    if len(store.transcripts) >= ALLOWANCE_LIMIT:
        return error(402, "transcript allowance used up")
    t = {"id": store.new_id(), "title": "Video %s" % url, "url": url, "lang": lang,
         "status": "queued", "duration_seconds": None, "created_at": _now(), "text": "",
         "summary": None}
    store.transcripts.append(t)
    return Answer(201, full(t), [("Location", "/api/transcripts/" + t["id"])])


def set_summary(t, body):
    obj, err = parse_json_body(body)
    if err:
        return err
    text = obj.get("summary")
    if not isinstance(text, str):
        return error(400, "summary is required")
    text = text.strip()
    if not text or len(text.encode("utf-8")) > SUMMARY_MAX_BYTES:
        return error(400, "summary must contain 1 to 20000 characters")
    t["summary"] = text
    t["summary_updated_at"] = _now()
    return Answer(200, summary_view(t))


# ---------------------------------------------------------------------------------------------
# Control API


def handle_control(store, method, path, body):
    if path == "/_standin/requests" and method == "GET":
        with store.lock:
            items = [dict(r, body_b64=base64.b64encode(r["body"]).decode(), body=None)
                     for r in store.requests]
        for item in items:
            del item["body"]
        return Answer(200, items)
    if path == "/_standin/reset" and method == "POST":
        store.reset()
        return Answer(200, {"ok": True})
    if path == "/_standin/script" and method == "POST":
        try:
            answers = json.loads(body.decode("utf-8"))
            if not isinstance(answers, list) or not all(isinstance(a, dict) for a in answers):
                raise ValueError("a JSON list of objects is required")
            canned = [Canned(a) for a in answers]
        except (ValueError, TypeError, KeyError) as e:
            return error(400, "bad script: %s" % e)
        with store.lock:
            store.script.extend(canned)
            queued = len(store.script)
        return Answer(200, {"queued": queued})
    return error(404, "unknown control request")


class Canned:
    """One scripted answer that replaces the normal handling of a request."""

    def __init__(self, answer):
        self.status = int(answer.get("status", 200))
        self.headers = [(str(n), str(v)) for n, v in answer.get("headers", [])]
        self.body = base64.b64decode(answer.get("body_b64", ""))
        self.gzip = bool(answer.get("gzip", False))
        self.stall_before_headers = float(answer.get("stall_before_headers", 0) or 0)
        self.stall_after_headers = float(answer.get("stall_after_headers", 0) or 0)
        self.close_after_headers = bool(answer.get("close_after_headers", False))
        raw = answer.get("raw_b64")
        self.raw = None if raw is None else base64.b64decode(raw)


# ---------------------------------------------------------------------------------------------
# HTTP/1.1 on the raw socket


class BadRequest(Exception):
    pass


class Gone(Exception):
    """The client went away or the server is stopping."""


def reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status %d" % status


class Connection:
    def __init__(self, sock, tls):
        self.sock = sock
        self.tls = tls
        self.buf = bytearray()  # bytes would make reading a large body quadratic

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise BadRequest("connection closed before the request was complete")
        self.buf += data

    def read_until(self, marker, limit):
        while True:
            i = self.buf.find(marker)
            if i >= 0:
                out = bytes(self.buf[:i])
                del self.buf[:i + len(marker)]
                return out
            if len(self.buf) > limit:
                raise BadRequest("line or header block too long")
            self.fill()

    def read_exact(self, n):
        while len(self.buf) < n:
            self.fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def read_request(self):
        """Reads one request and returns it as recorded: nothing normalised."""
        head = self.read_until(b"\r\n\r\n", MAX_HEADER_BYTES)
        lines = head.split(b"\r\n")
        parts = lines[0].split(b" ")
        if len(parts) != 3 or not parts[0] or not parts[1]:
            raise BadRequest("malformed request line")
        method, target, version = (p.decode("latin-1") for p in parts)
        headers = []
        for line in lines[1:]:
            name, colon, value = line.partition(b":")
            if not colon or not name or name != name.strip():
                raise BadRequest("malformed header line")
            headers.append((name.decode("latin-1"), value.lstrip(b" \t").decode("latin-1")))

        def values(wanted):
            return [v for n, v in headers if n.lower() == wanted]

        if any(v.strip().lower() == "100-continue" for v in values("expect")):
            self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        chunked = any("chunked" in v.lower() for v in values("transfer-encoding"))
        if chunked:
            body = self.read_chunked()
        else:
            lengths = values("content-length")
            try:
                length = int(lengths[0].strip()) if lengths else 0
            except ValueError:
                raise BadRequest("bad Content-Length")
            if length < 0 or length > MAX_BODY_BYTES:
                raise BadRequest("bad Content-Length")
            body = self.read_exact(length)
        return {"method": method, "target": target, "version": version, "headers": headers,
                "body": body, "chunked": chunked, "tls": self.tls}

    def read_chunked(self):
        body = bytearray()
        while True:
            size_line = self.read_until(b"\r\n", 4096)
            try:
                size = int(size_line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest("bad chunk size")
            if size == 0:
                while self.read_until(b"\r\n", MAX_HEADER_BYTES):
                    pass  # trailer fields
                return bytes(body)
            body += self.read_exact(size)
            if len(body) > MAX_BODY_BYTES:
                raise BadRequest("body too large")
            if self.read_exact(2) != b"\r\n":
                raise BadRequest("bad chunk end")

    def send(self, data):
        if STOP.is_set():
            raise Gone()
        try:
            self.sock.sendall(data)
        except OSError:
            raise Gone()

    def stall(self, seconds):
        """Waits, but gives up as soon as the client disconnects or the server stops."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            if STOP.is_set():
                raise Gone()
            pending = self.tls and self.sock.pending()
            if pending or select.select([self.sock], [], [], min(left, 0.1))[0]:
                try:
                    data = self.sock.recv(65536)
                except (socket.timeout, ssl.SSLWantReadError):
                    continue
                except OSError:
                    raise Gone()
                if not data:
                    raise Gone()
                # Anything else the client sends now is of no interest: one request per connection.


def answer_bytes(status, headers, body):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason(status))
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    return head.encode("latin-1") + b"\r\n", body


def with_framing(headers, body):
    names = {n.lower() for n, _ in headers}
    headers = list(headers)
    if "content-length" not in names and "transfer-encoding" not in names:
        headers.append(("Content-Length", str(len(body))))
    if "connection" not in names:
        headers.append(("Connection", "close"))
    return headers


def send_canned(conn, canned):
    if canned.stall_before_headers:
        conn.stall(canned.stall_before_headers)
    if canned.raw is not None:
        conn.send(canned.raw)
        return
    body = canned.body
    headers = list(canned.headers)
    names = {n.lower() for n, _ in headers}
    if canned.gzip:
        body = gzip.compress(body)
        if "content-encoding" not in names:
            headers.append(("Content-Encoding", "gzip"))
    if "content-type" not in names:
        headers.insert(0, ("Content-Type", "application/json"))
    head, body = answer_bytes(canned.status, with_framing(headers, body), body)
    conn.send(head)
    if canned.close_after_headers:
        return
    if canned.stall_after_headers:
        conn.stall(canned.stall_after_headers)
    conn.send(body)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(READ_TIMEOUT)
        tls = self.server.tls_context is not None
        try:
            if tls:
                sock = self.server.tls_context.wrap_socket(sock, server_side=True)
            self.serve(Connection(sock, tls))
        except (Gone, OSError, BadRequest, ssl.SSLError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def serve(self, conn):
        store = self.server.store
        try:
            req = conn.read_request()
        except BadRequest as e:
            if conn.buf or str(e) != "connection closed before the request was complete":
                head, body = answer_bytes(400, with_framing([], b""), b"")
                conn.send(head)
            return
        path = req["target"].split("?", 1)[0]
        if path.startswith("/_standin/"):
            answer = handle_control(store, req["method"], path, req["body"])
        else:
            canned = store.record(req)
            if canned is not None:
                send_canned(conn, canned)
                return
            answer = handle_api(store, req["method"], req["target"], req["headers"], req["body"])
        head, body = answer_bytes(answer.status, with_framing(answer.headers, answer.body),
                                  answer.body)
        conn.send(head + body)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    block_on_close = False

    def __init__(self, port, store, tls_context, verbose):
        self.store = store
        self.tls_context = tls_context
        self.verbose = verbose
        super().__init__(("127.0.0.1", port), Handler)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def env_lines(http_port, https_port, ca_file, token):
    """What a person pastes into another shell to send zol to the stand-in over HTTPS."""
    return "\n".join([
        "# The stand-in service runs until Ctrl+C. In another shell, point zol at it:",
        "export ZOL_BASE_URL=%s" % shlex.quote("https://localhost:%d" % https_port),
        "export ZOL_API_KEY=%s" % shlex.quote(token),
        "export SSL_CERT_FILE=%s" % shlex.quote(ca_file),
        "# (plain HTTP: ZOL_BASE_URL=http://127.0.0.1:%d)" % http_port,
    ])


def main():
    parser = argparse.ArgumentParser(description="Local stand-in for the transcription service.")
    parser.add_argument("--token", default=DEFAULT_TOKEN)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--state-dir", help="where the certificates go (default: a temp dir)")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="stop when standard input reaches its end (the parent went away)")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--env", action="store_true",
                        help="print the shell lines that point zol at the stand-in, not JSON")
    opts = parser.parse_args()

    made_state_dir = opts.state_dir is None
    state_dir = tempfile.mkdtemp(prefix="zol-standin-") if made_state_dir else opts.state_dir
    os.makedirs(state_dir, exist_ok=True)
    try:
        ca_file, cert, key = make_certificates(state_dir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])

        store = Store(opts.token)
        servers = [Server(opts.http_port, store, None, opts.verbose),
                   Server(opts.https_port, store, ctx, opts.verbose)]
        for server in servers:
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                             daemon=True).start()

        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, lambda *_: STOP.set())
        if opts.watch_stdin:
            def watch():
                # os.read, not sys.stdin: a daemon thread holding the buffered reader's lock
                # would make the interpreter wait at exit.
                while os.read(0, 4096):
                    pass
                STOP.set()
            threading.Thread(target=watch, daemon=True).start()

        if opts.env:
            print(env_lines(servers[0].server_address[1], servers[1].server_address[1],
                            ca_file, opts.token), flush=True)
        else:
            print(json.dumps({"http_port": servers[0].server_address[1],
                              "https_port": servers[1].server_address[1],
                              "ca_file": ca_file, "token": opts.token, "state_dir": state_dir}),
                  flush=True)
        while not STOP.wait(0.1):
            pass
        for server in servers:
            server.shutdown()
            server.server_close()
    finally:
        STOP.set()
        if made_state_dir:
            shutil.rmtree(state_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
