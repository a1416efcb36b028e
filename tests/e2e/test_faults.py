"""The faults a broken or hostile server can produce, end to end, as one table.

For each fault zol must end with one error line ("zol: ", the message and a line feed, nothing
else on standard error), exit status 1 and nothing on standard output; before the 45-second
limit (with a margin for a slow machine: no timing is asserted beyond that); and with its peak
memory bounded: at most twice the 25 MiB answer cap and 40 MB more than the same binary takes to
fail at once (that baseline holds what a sanitizer runtime costs by itself). The few rows where
the right outcome is a success (a control row that shows its fixture works, and an answer longer
than its Content-Length) say what zol prints instead.

Each row names the server that shows the fault: the stand-in with a canned or raw answer, a raw
socket server (resets, trickles, endless answers, TLS with a certificate made here), the python3-h2
peer, or none at all. Every server runs on 127.0.0.1 or is named localhost.

The cases of time limits, certificates and redirects with a detail of their own stay in
test_wire.py (stalls before and after the headers, the TLS handshake limit, trust through
SSL_CERT_FILE and SSL_CERT_DIR against nginx, the redirect limit on one host).

ZOL_SKIP_SLOW=1 skips the rows that wait for the 45-second limit.
"""

import contextlib
import os
import re
import resource
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

import peers
from harness import (PATCHED_LIBCURL, SANITIZED, WINDOWS, ZOL_BIN, E2ETestCase, ZolRun, gzip_bomb,
                     gzip_of, raw_answer, run_with_rusage, zol_env)

SLOW = os.environ.get("ZOL_SKIP_SLOW") == "1"
QUOTA = "/api/transcript-access"
TOKEN = "zol_live_faults_Wq3ZpR8x"
LIMIT_SECONDS = 45
MARGIN_SECONDS = 15
ANSWER_CAP = 26214400
MEMORY_GROWTH_KIB = (2 * ANSWER_CAP + 40_000_000) // 1024
OK_BODY = b'{"ok":true}'
OK_PRINTED = b'{\n  "ok": true\n}\n'

# What the error line looks like, as a pattern for the whole of standard error without its line
# feed. A failure of the exchange names the method and the URL ({url}: the first request's);
# a failure while the body is read carries the reading's own message only. The causes that the
# HTTP and TLS libraries word are not pinned; zol's own are.
AT_URL = rb'zol: Get "{url}": [^\n]+'
# A certificate the system's trusted roots refuse says how to trust others; one refused by roots
# the user named does not.
SYSTEM_ROOTS_REFUSE = AT_URL + re.escape(
    b" (not trusted by the system's roots; SSL_CERT_FILE names a file of other roots to trust)")
NAMED_ROOTS_REFUSE = rb'zol: Get "{url}": (?![^\n]*SSL_CERT_FILE)[^\n]+'
READING = rb'zol: (?!Get ")[^\n]+'
# Where the headers and the fault come in one read, the HTTP library may fail the exchange before
# zol has seen the headers, or the reading after: either way one error line.
EITHER = rb'zol: [^\n]+'
GZIP = rb"zol: gzip: [^\n]+"


def exactly(message):
    return re.escape(message)


TOO_LONG = exactly(b"zol: answer exceeded 25 MiB (26214400 bytes)")
STREAM_REFUSED = AT_URL.replace(b"[^\\n]+", re.escape(
    b"server refused the HTTP/2 stream (REFUSED_STREAM)"))
DIFFERING_LENGTHS = AT_URL.replace(b"[^\\n]+", re.escape(
    b"server's answer has differing Content-Length values"))
INVALID_LENGTH = exactly(b"zol: server's answer has an invalid Content-Length")
TIMED_OUT_IN_HEADERS = rb'zol: Get "{url}": ' + re.escape(
    b"request canceled (Client.Timeout exceeded while awaiting headers)")
TIMED_OUT_IN_BODY = b"zol: " + re.escape(
    b"request canceled (Client.Timeout or context cancellation while reading body)")


# ---------------------------------------------------------------------------------------------
# What the raw servers do with a connection. Each reads the request first (as a client would
# expect), except those that fail the TLS handshake, which have no request to read.


def answer_then(data, end="close", pause=0.3):
    """Sends data, waits a moment so that the client has read it, and closes or resets."""
    def handler(peer, conn):
        peer.read_request(conn)
        conn.sendall(data)
        time.sleep(pause)
        if end == "reset":
            peers.reset(conn)
    return handler


def close_notify_then(wait):
    """Over TLS: a 200 answer that only the connection's end frames (no Content-Length, not
    chunked), then the server's close_notify; with wait, the server waits for the client's
    before it closes, else it closes at once."""
    def handler(peer, conn):
        peer.read_request(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + OK_BODY)
        conn.settimeout(60 if wait else 0)
        try:
            conn.unwrap()
        except (OSError, ssl.SSLError):  # not waiting: the client's answer is not there yet
            pass
    return handler


def endless(first, piece, pause=0.0):
    """Sends first, then piece again and again until the client goes away."""
    def handler(peer, conn):
        peer.read_request(conn)
        conn.sendall(first)
        while True:
            conn.sendall(piece)
            if pause:
                time.sleep(pause)
    return handler


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def cut_handshake(how):
    """Takes the client's first TLS record (its hello), then ends the handshake: closes, resets,
    sends the start of a record that never completes and closes, or answers in plain HTTP."""
    def handler(peer, conn):
        header = recv_exact(conn, 5)
        recv_exact(conn, int.from_bytes(header[3:5], "big"))
        if how == "reset":
            peers.reset(conn)
            return
        if how == "cut record":
            conn.sendall(b"\x16\x03\x03\x01\x00" + b"\x02\x00\x00\xfc\x03\x03" + b"\x11" * 8)
        elif how == "plain http":
            conn.sendall(raw_answer(OK_BODY))
        time.sleep(0.3)
    return handler


def h2_reset(code):
    def act(h2c, stream):
        h2c.reset_stream(stream, code)
    return act


def h2_part_then_reset(code):
    def act(h2c, stream):
        h2c.send_headers(stream, [(":status", "200"), ("content-length", "100")])
        h2c.send_data(stream, b'{"a":')
        h2c.reset_stream(stream, code)
    return act


def h2_then_reset(body, ended, pause=0.0):
    """An answer of body without content-length, its last DATA frame ending
    the stream or not (ended), then RST_STREAM(NO_ERROR): in the same write as the last data, or
    pause seconds later in a write of its own."""
    def act(h2c, stream):
        h2c.send_headers(stream, [(":status", "200")])
        peers.send_h2_data(h2c, stream, body, end_stream=ended)
        if pause:
            yield pause
        # Sent as bytes: once both sides have ended the stream, h2 refuses to reset it.
        yield peers.h2_rst_stream(stream, H2_NO_ERROR)
    return act


def h2_lengths(*values):
    def act(h2c, stream):
        h2c.send_headers(stream, [(":status", "200")] + [("content-length", v) for v in values])
        h2c.send_data(stream, b'{"a":1}', end_stream=True)
    return act


def h2_goaway(h2c, stream):
    h2c.close_connection(error_code=H2_INTERNAL_ERROR)


H2_NO_ERROR, H2_INTERNAL_ERROR, H2_REFUSED_STREAM, H2_CANCEL = 0, 2, 7, 8


# ---------------------------------------------------------------------------------------------
# The rows. serve(test, stack) starts what the row needs (stopped by stack) and returns a Served.


@dataclass
class Served:
    base: str
    env: dict = field(default_factory=dict)
    after: Optional[Callable] = None  # after(test, run): more checks once zol has ended


@dataclass
class Fault:
    name: str
    serve: Callable
    err: Optional[bytes] = None  # the pattern standard error must match, when zol must fail
    out: Optional[bytes] = None  # what zol must print, when it must succeed
    slow: bool = False
    # A fault of zol's, reported and not yet mended: the row must fail its checks (as with
    # unittest.expectedFailure) until the mend lands, which then removes this note.
    known_fault: str = ""
    # The row needs the mend of the HTTP library that the builds with their own libcurl carry
    # (scripts/patches); a build linking the system's libcurl cannot tell this fault.
    patched_libcurl: bool = False


def canned(answer):
    def serve(test, stack):
        test.standin.reset()
        test.standin.script(answer)
        return Served(test.standin.http_url)
    return serve


def raw(handler):
    def serve(test, stack):
        peer = stack.enter_context(peers.RawPeer(handler))
        return Served("http://127.0.0.1:%d" % peer.port)
    return serve


def refused(scheme):
    def serve(test, stack):
        return Served("%s://127.0.0.1:%d" % (scheme, peers.free_port()))
    return serve


def never_accepted(test, stack):
    """A listening socket whose queue is full: the kernel drops further connection requests, so
    connecting neither succeeds nor fails until the client gives up."""
    listener = stack.enter_context(socket.socket())
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    for _ in range(4):
        filler = stack.enter_context(socket.socket())
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
    time.sleep(0.2)
    return Served("http://127.0.0.1:%d" % port)


def stall_then_never_accepted(test, stack):
    """A redirect after 20 seconds to a server that never accepts the connection: the second
    hop's connect limit is cut down to the 25 seconds left, so the deadline is what ends it."""
    target = never_accepted(test, stack)

    def handler(peer, conn):
        peer.read_request(conn)
        time.sleep(20)
        conn.sendall(raw_answer(b"moved", b"Location: " + target.base.encode() + QUOTA.encode(),
                                status=b"302 Found"))
        time.sleep(0.3)
    peer = stack.enter_context(peers.RawPeer(handler))

    def after(test, run):
        test.assertEqual(run.err, b'zol: Get "%s%s": request canceled (Client.Timeout exceeded '
                         b'while awaiting headers)\n' % (target.base.encode(), QUOTA.encode()))
    return Served("http://127.0.0.1:%d" % peer.port, after=after)


def tls(certificate, handler=answer_then(raw_answer(OK_BODY)), system_roots=False):
    """A TLS server with one of the certificates of peers.make_certificate_set, reached as
    localhost with only that set's CA trusted, or with the system's roots. Unless the
    certificate is the good one, no request may reach it: the key would go with it."""
    def serve(test, stack):
        certs = test.certs
        peer = stack.enter_context(peers.RawPeer(handler, certs[certificate], certs["key"]))

        def after(test, run):
            if certificate != "good" or system_roots:
                # A connection may be taken and closed (the name is checked after the
                # handshake), but nothing is sent on it.
                test.assertEqual([head for head in peer.heads if head], [])
        trust = {} if system_roots else {"SSL_CERT_FILE": certs["ca"]}
        return Served("https://localhost:%d" % peer.port, {"SSL_CERT_FILE": None,
                                                           "SSL_CERT_DIR": None, **trust}, after)
    return serve


def tls_cut(how):
    def serve(test, stack):
        peer = stack.enter_context(peers.RawPeer(cut_handshake(how)))
        return Served("https://localhost:%d" % peer.port,
                      {"SSL_CERT_FILE": test.certs["ca"], "SSL_CERT_DIR": None})
    return serve


def h2(*actions, requests=None):
    """The HTTP/2 peer with actions for its next requests; with requests, the number of
    requests it must have seen."""
    def serve(test, stack):
        test.h2.answers[:] = list(actions)
        test.h2.paths.clear()

        def after(test, run):
            if requests is not None:
                test.assertEqual(len(test.h2.paths), requests)
        return Served("https://localhost:%d" % test.h2.port,
                      {"SSL_CERT_FILE": test.h2.ca_file, "SSL_CERT_DIR": None}, after)
    return serve


def redirect_loop(test, stack):
    """Two servers, 127.0.0.1 and localhost, each sending zol to the other, for ever."""
    def bounce(location):
        def handler(peer, conn):
            peer.read_request(conn)
            conn.sendall(raw_answer(b"moved", b"Location: " + location().encode(),
                                    status=b"302 Found"))
        return handler

    a = stack.enter_context(peers.RawPeer(bounce(lambda: "http://localhost:%d/b" % b.port)))
    b = stack.enter_context(peers.RawPeer(bounce(lambda: "http://127.0.0.1:%d/a" % a.port)))

    def after(test, run):
        # Ten requests, then the tenth answer's Location names the failure; the key went with
        # the first only, the other host's name being no subdomain of the first's.
        test.assertEqual(run.err, b'zol: Get "http://127.0.0.1:%d/a": stopped after 10 '
                         b'redirects\n' % a.port)
        test.assertEqual((len(a.heads), len(b.heads)), (5, 5))
        sent = [h for h in a.heads + b.heads if "\r\nAuthorization:" in h]
        test.assertEqual(sent, a.heads[:1])
    return Served("http://127.0.0.1:%d" % a.port, after=after)


def length_then_close(value):
    """A 200 answer with the body {"a":1} and a Content-Length of value, then a close."""
    return canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: " + value + b"\r\n\r\n{\"a\":1}"))


def gzipped(body):
    return dict(raw=raw_answer(body, b"Content-Encoding: gzip"))


# An answer of a few bytes and one of 1 MB (a JSON string), and what zol prints of them whole.
H2_CUT_BODIES = [("small", b'{"a":1}'), ("1 MB", b'"' + b"x" * 1_000_000 + b'"')]
H2_WHOLE_PRINTED = [b'{\n  "a": 1\n}\n', b'"' + b"x" * 1_000_000 + b'"\n']
H2_RESET_TIMES = [(", in the same write", 0.0), (", a moment later", 0.3)]

GOOD_GZIP = gzip_of(b'{"a":"' + b"x" * 1000 + b'"}')
HEADER_FILLER = b"".join(b"X-Filler-%d: %s\r\n" % (i, b"y" * 100) for i in range(100000))
CHUNKED = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
TRAILER_LINE = b"X-T: " + b"a" * 93 + b"\r\n"  # 100 bytes

FAULTS = [
    # The connection.
    Fault("connection refused", refused("http"), AT_URL),
    Fault("connection refused, https", refused("https"), AT_URL),
    Fault("reset before the headers", raw(answer_then(b"", "reset")), AT_URL),
    Fault("closed before the headers", canned(dict(raw=b"")), AT_URL),
    Fault("reset in the middle of the headers",
          raw(answer_then(b"HTTP/1.1 200 OK\r\nContent-Ty", "reset")), AT_URL),
    Fault("closed in the middle of the headers",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Len")), AT_URL),
    Fault("no status line", canned(dict(raw=b"garbage\r\n\r\n")), AT_URL),
    Fault("reset in the middle of the body",
          raw(answer_then(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", "reset")),
          READING),
    Fault("closed right after the headers", canned(dict(body=OK_BODY, close_after_headers=True)),
          READING),
    # The body's length.
    Fault("Content-Length longer than the body",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"a\":")), READING),
    # The answer is the declared bytes; what follows them is no part of it (on a connection
    # kept open it would begin the next answer), so it is neither read nor an error.
    Fault("Content-Length shorter than the body",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}{\"b\":2}")),
          out=b'{\n  "a": 1\n}\n'),
    Fault("Content-Length shorter than the body, cutting its JSON",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{\"a\":1}")),
          out=b'{"a":'),
    # Two lengths leave the answer's end to whoever reads it; HTTP makes that an error. The same
    # length said twice is one length.
    Fault("two Content-Length values that differ",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 3\r\n\r\n"
                          b"{\"a\":1}")), DIFFERING_LENGTHS),
    Fault("a Content-Length list of values that differ",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 3, 7\r\n\r\n{\"a\":1}")),
          DIFFERING_LENGTHS),
    Fault("Content-Length repeated, in fields and in a list (the control)",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 7, 7\r\n\r\n"
                          b"{\"a\":1}")), out=b'{\n  "a": 1\n}\n'),
    # A length that is no length: the HTTP library would read "0x7" as 0 and "3 7" as 3, and one
    # past 63 bits as no length at all, reading to the end of the connection. None of them is
    # taken; a length of 63 bits is, and the answer is then cut short of it.
    *[Fault("Content-Length " + name, length_then_close(value), INVALID_LENGTH) for name, value in [
        ("in hexadecimal", b"0x7"),
        ("of two numbers", b"3 7"),
        ("with a plus sign", b"+7"),
        ("negative", b"-1"),
        ("empty", b""),
        ("of a number and a word", b"7, seven"),
        ("one past 63 bits", b"9223372036854775808"),
        ("of 23 nines", b"9" * 23),
        ("of 23 nines, repeated", b"9" * 23 + b", " + b"9" * 23),
    ]],
    Fault("Content-Length of 63 bits", length_then_close(b"9223372036854775807"), READING),
    Fault("Content-Length with leading zeros (the control)", length_then_close(b"0007"),
          out=b'{\n  "a": 1\n}\n'),
    # Chunked bodies.
    Fault("chunked body cut short", canned(dict(raw=CHUNKED + b"5\r\n{\"a\":\r\n")), READING),
    Fault("chunk size not hexadecimal",
          canned(dict(raw=CHUNKED + b"zz\r\n{\"a\":1}\r\n0\r\n\r\n")), READING),
    Fault("chunk longer than its size",
          canned(dict(raw=CHUNKED + b"3\r\n{\"a\":1}\r\n0\r\n\r\n")), READING),
    Fault("chunk size beyond 64 bits",
          canned(dict(raw=CHUNKED + b"1ffffffffffffffff\r\n{\"a\":1}\r\n0\r\n\r\n")), READING),
    # gzip.
    Fault("gzip: not gzip at all", canned(gzipped(b'{"a":1}')), GZIP),
    Fault("gzip: damaged deflate data",
          canned(gzipped(GOOD_GZIP[:10] + b"\xff" * 20 + GOOD_GZIP[30:])), GZIP),
    Fault("gzip: wrong checksum",
          canned(gzipped(GOOD_GZIP[:-8] + b"\0\0\0\0" + GOOD_GZIP[-4:])), GZIP),
    Fault("gzip: bytes after the stream", canned(gzipped(GOOD_GZIP + b"junk")), GZIP),
    # The compressed stream stops before its end although the answer is complete by its length.
    Fault("gzip: truncated", canned(gzipped(GOOD_GZIP[:-8])),
          exactly(b"zol: gzip: unexpected end of the compressed answer")),
    # 256 MiB of zeros in about 256 KiB: zol stops just past 25 MiB of inflated bytes, without
    # holding the rest, and fails rather than print a cut answer.
    Fault("gzip: bomb", canned(gzipped(gzip_bomb(256))), TOO_LONG),
    # Endless answers.
    Fault("endless body", raw(endless(b"HTTP/1.1 200 OK\r\n\r\n", b"a" * 65536)), TOO_LONG),
    Fault("endless chunked body",
          raw(endless(CHUNKED, b"10000\r\n" + b"a" * 65536 + b"\r\n")), TOO_LONG),
    # Header blocks past the limit.
    Fault("header block of 10 MiB in short lines",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\n" + HEADER_FILLER + b"\r\n")), AT_URL),
    Fault("header line of 11 MiB",
          canned(dict(raw=b"HTTP/1.1 200 OK\r\nX-Long: " + b"z" * (11 << 20) + b"\r\n\r\n")),
          AT_URL),
    Fault("endless header lines",
          raw(endless(b"HTTP/1.1 200 OK\r\n", b"X-A: " + b"a" * 100 + b"\r\n")), AT_URL),
    Fault("endless interim answers", raw(endless(b"", b"HTTP/1.1 100 Continue\r\n\r\n")),
          AT_URL),
    # Slow servers: connecting ends at its own 30-second limit (the message gives the time) unless
    # less time is left, everything else at the 45-second limit.
    Fault("connection never accepted", never_accepted,
          rb'zol: Get "{url}": [^\n]* after 300\d\d ms[^\n]*', slow=True),
    Fault("a redirect, then a connection never accepted", stall_then_never_accepted,
          rb'zol: Get "[^"]+": [^\n]+', slow=True),
    Fault("trickling header line", raw(endless(b"HTTP/1.1 200 OK\r\nX-A: ", b"a", 0.5)),
          TIMED_OUT_IN_HEADERS, slow=True),
    Fault("trickling body",
          raw(endless(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n", b"a", 0.5)),
          TIMED_OUT_IN_BODY, slow=True),
    # Trailers after a chunked body: the HTTP library keeps every line it is given, so zol takes
    # no more of them than 300 KiB, line ends included, and fails as the body's reading.
    Fault("trailers of exactly 300 KiB (the control)",
          canned(dict(raw=CHUNKED + b"2\r\n{}\r\n0\r\n" + TRAILER_LINE * 3072 + b"\r\n")),
          out=b"{}\n"),
    Fault("trailers one byte past 300 KiB",
          canned(dict(raw=CHUNKED + b"2\r\n{}\r\n0\r\n" + TRAILER_LINE * 3071
                          + b"X-U: " + b"a" * 94 + b"\r\n\r\n")),
          exactly(b"zol: server's answer headers too large")),
    Fault("endless trailers", raw(endless(CHUNKED + b"2\r\n{}\r\n0\r\n", TRAILER_LINE)),
          exactly(b"zol: server's answer headers too large")),
    # TLS: certificates that differ from the good one in one way each.
    Fault("TLS: good certificate (the control)", tls("good"), out=OK_PRINTED),
    Fault("TLS: untrusted certificate", tls("untrusted"), NAMED_ROOTS_REFUSE),
    Fault("TLS: expired certificate", tls("expired"), NAMED_ROOTS_REFUSE),
    Fault("TLS: certificate not yet valid", tls("not_yet_valid"), NAMED_ROOTS_REFUSE),
    Fault("TLS: certificate for another name", tls("wrong_name"), NAMED_ROOTS_REFUSE),
    Fault("TLS: self-signed certificate", tls("self_signed"), NAMED_ROOTS_REFUSE),
    Fault("TLS: certificate of an authority the system does not know",
          tls("good", system_roots=True), SYSTEM_ROOTS_REFUSE),
    Fault("TLS: self-signed certificate, against the system's roots",
          tls("self_signed", system_roots=True), SYSTEM_ROOTS_REFUSE),
    # TLS: an answer framed by the connection's end, which the server's close_notify ends.
    Fault("TLS: close-framed answer, close_notify, the server waiting for the client's",
          tls("good", close_notify_then(wait=True)), out=OK_PRINTED),
    Fault("TLS: close-framed answer, close_notify and the server's close at once",
          tls("good", close_notify_then(wait=False)), out=OK_PRINTED),
    # TLS: the server ends the handshake.
    Fault("TLS: closed after the client's hello", tls_cut("close"), AT_URL),
    Fault("TLS: reset after the client's hello", tls_cut("reset"), AT_URL),
    Fault("TLS: server's hello cut short", tls_cut("cut record"), AT_URL),
    Fault("TLS: plain HTTP answer", tls_cut("plain http"), AT_URL),
    # HTTP/2.
    Fault("HTTP/2: answer (the control)", h2((200, [], OK_BODY, [])), out=OK_PRINTED),
    Fault("HTTP/2: stream reset before the headers", h2(h2_reset(H2_INTERNAL_ERROR)), AT_URL),
    Fault("HTTP/2: stream reset without error before the headers", h2(h2_reset(H2_NO_ERROR)),
          AT_URL),
    Fault("HTTP/2: stream reset in the middle of the body",
          h2(h2_part_then_reset(H2_CANCEL)), AT_URL),
    Fault("HTTP/2: GOAWAY", h2(h2_goaway), AT_URL),
    # The library's HTTP/2 layer resets a stream whose answer repeats content-length (even with
    # the same value) before zol sees the headers; zol's own check stands behind it.
    Fault("HTTP/2: two content-length values that differ", h2(h2_lengths("7", "3")), AT_URL),
    Fault("HTTP/2: a content-length list of values that differ", h2(h2_lengths("3, 7")), AT_URL),
    Fault("HTTP/2: content-length in hexadecimal", h2(h2_lengths("0x7")), AT_URL),
    # An answer without content-length ends where the server ends the stream: a reset without
    # error before that cuts it short, whether it comes with the last data or later; after it,
    # the answer stands (the controls).
    *[Fault("HTTP/2: %s answer without length cut by a reset without error%s" % (size, when),
            h2(h2_then_reset(body, ended=False, pause=pause)), READING if pause else EITHER,
            patched_libcurl=True)
      for size, body in H2_CUT_BODIES for when, pause in H2_RESET_TIMES],
    *[Fault("HTTP/2: %s answer without length, ended, then a reset without error%s (the control)"
            % (size, when), h2(h2_then_reset(body, ended=True, pause=pause)), out=printed)
      for (size, body), printed in zip(H2_CUT_BODIES, H2_WHOLE_PRINTED)
      for when, pause in H2_RESET_TIMES],
    # A refused stream is one the server did not act on, which the HTTP library would send again
    # on a new connection, up to 5 times more; zol sends each request once and fails instead.
    Fault("HTTP/2: stream refused, every time",
          h2(*[h2_reset(H2_REFUSED_STREAM)] * 10, requests=1), STREAM_REFUSED),
    Fault("HTTP/2: stream refused once, then answered",
          h2(h2_reset(H2_REFUSED_STREAM), (200, [], OK_BODY, []), requests=1), STREAM_REFUSED),
    # Redirects.
    Fault("redirect loop across hosts", redirect_loop,
          rb'zol: Get "[^"]+": stopped after 10 redirects'),
]


class FaultMatrixTest(E2ETestCase):
    """The stand-in (canned answers), the HTTP/2 peer and a set of certificates for the whole
    table; raw servers per row."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cert_dir = tempfile.mkdtemp(prefix="zol-e2e-certs-")
        cls.addClassCleanup(shutil.rmtree, cert_dir, True)
        cls.certs = peers.make_certificate_set(cert_dir)
        cls.h2 = peers.H2Canned()
        cls.h2.start()
        cls.addClassCleanup(cls.h2.stop)
        # What this binary takes to fail at once, sanitizer runtimes included.
        with tempfile.TemporaryDirectory(prefix="zol-e2e-faults-") as home:
            env = zol_env(home, home, {"ZOL_BASE_URL": "http://127.0.0.1:%d" % peers.free_port(),
                                       "ZOL_API_KEY": TOKEN})
            run, cls.baseline_kib = run_with_rusage([ZOL_BIN, "quota"], env)
        if run.rc != 1:
            raise RuntimeError("the baseline run did not fail: %r" % (run,))

    def test_faults(self):
        for fault in FAULTS:
            if not fault.slow:
                with self.subTest(fault.name):
                    if fault.patched_libcurl and not PATCHED_LIBCURL:
                        self.skipTest("needs the HTTP/2 mend in a libcurl built with "
                                      "scripts/patches")
                    self.check_row(fault, self.launch(fault))

    @unittest.skipIf(SLOW, "ZOL_SKIP_SLOW=1: waits for the 45-second limit")
    def test_slow_faults(self):
        # Side by side: each waits out the limit, and none uses the stand-in's shared script.
        slow = [f for f in FAULTS if f.slow]
        results = [None] * len(slow)

        def launch(i):
            try:
                results[i] = self.launch(slow[i])
            except BaseException as e:  # reported by the subtest below
                results[i] = e

        threads = [threading.Thread(target=launch, args=(i,)) for i in range(len(slow))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for fault, result in zip(slow, results):
            with self.subTest(fault.name):
                if isinstance(result, BaseException):
                    raise result
                self.check_row(fault, result)

    def launch(self, fault):
        """Runs `zol quota` against the row's server; returns what check takes."""
        with contextlib.ExitStack() as stack:
            served = fault.serve(self, stack)
            env = zol_env(self.config_home, self.config_home,
                          {"ZOL_BASE_URL": served.base, "ZOL_API_KEY": TOKEN, **served.env})
            started = time.monotonic()
            run, max_rss_kib = run_with_rusage([ZOL_BIN, "quota"], env,
                                               timeout=LIMIT_SECONDS + MARGIN_SECONDS + 30)
            elapsed = time.monotonic() - started
            return served, run, max_rss_kib, elapsed

    def check_row(self, fault, result):
        if not fault.known_fault:
            self.check(fault, *result)
            return
        with self.assertRaises(AssertionError, msg="mended? then drop known_fault from the row"):
            self.check(fault, *result)

    def check(self, fault, served, run, max_rss_kib, elapsed):
        self.assertLess(elapsed, LIMIT_SECONDS + MARGIN_SECONDS, run)
        self.assertLess(max_rss_kib - self.baseline_kib, MEMORY_GROWTH_KIB, run)
        self.assertNotIn(TOKEN.encode(), run.out + run.err)
        if fault.out is not None:
            self.assertEqual(run, ZolRun(0, fault.out, b""))
        else:
            self.assertEqual((run.rc, run.out), (1, b""), run)
            url = re.escape((served.base + QUOTA).encode())
            self.assertRegex(run.err, b"\\A" + fault.err.replace(b"{url}", url) + b"\n\\Z")
            # Whoever worded the cause, it reads as zol's: no blank before the line feed, and a
            # first word with capitals inside (an initialism, a name such as OpenSSL) as written.
            self.assertNotRegex(run.err, rb"\s\n\Z")
            first_word = re.match(rb'zol: (?:[A-Z][a-z]+ "[^"]*": )?(\S*)', run.err).group(1)
            self.assertFalse(first_word[:1].islower() and first_word[1:] != first_word[1:].lower(),
                             run.err)
        if served.after:
            served.after(self, run)


def chunked_answer(body, piece=8000):
    return CHUNKED + b"".join(b"%x\r\n" % len(body[i:i + piece]) + body[i:i + piece] + b"\r\n"
                              for i in range(0, len(body), piece)) + b"0\r\n\r\n"


@unittest.skipIf(WINDOWS or os.environ.get("ZOL_QEMU_EXE") or SANITIZED,
                 "an address-space limit (RLIMIT_AS) needs zol run natively without a sanitizer")
class AddressSpaceTest(E2ETestCase):
    """zol under a limit of its address space (ulimit -v), against the stand-in's raw answers."""

    def run_limited(self, answer, limit_kib):
        self.standin.reset()
        self.standin.script(dict(raw=answer))
        env = zol_env(self.config_home, self.config_home,
                      {"ZOL_BASE_URL": self.standin.http_url, "ZOL_API_KEY": TOKEN})

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib << 10, limit_kib << 10))
        done = subprocess.run([ZOL_BIN, "quota"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, preexec_fn=limit, timeout=60)
        return ZolRun(done.returncode, done.stdout, done.stderr)

    def least_limit(self, answer):
        """The least limit, to 1 MiB, under which zol prints answer whole."""
        low, high = 4 << 10, 1 << 20  # KiB
        while high - low > 1 << 10:
            middle = (low + high) // 2
            if self.run_limited(answer, middle).rc == 0:
                high = middle
            else:
                low = middle
        return high

    def test_memory_follows_the_answer_and_running_out_is_one_error_line(self):
        # What zol needs for an answer of a few bytes, then 8 MiB more: enough for a chunked
        # answer of 109 KB (its body grows step by step, not straight to the 25 MiB cap) and
        # too little for one of 20 MB, which must then fail with one error line.
        base = self.least_limit(raw_answer(OK_BODY))
        small = b'"' + b"x" * 109_000 + b'"'
        run = self.run_limited(chunked_answer(small), base + (8 << 10))
        self.assertEqual(run, ZolRun(0, small + b"\n", b""))
        for answer in (chunked_answer(b'"' + b"x" * 20_000_000 + b'"'),
                       raw_answer(b'"' + b"x" * 20_000_000 + b'"')):
            with self.subTest(chunked=answer.startswith(CHUNKED)):
                run = self.run_limited(answer, base + (8 << 10))
                self.assertEqual((run.rc, run.out), (1, b""), run)
                self.assertRegex(run.err, rb"\Azol: [^\n]+\n\Z")


if __name__ == "__main__":
    unittest.main()
