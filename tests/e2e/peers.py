"""Real peers for the wire tests, each started on 127.0.0.1 with free ports and its own temp dir.

Nginx: nginx with TLS (certificates made here with openssl), HTTP/2 on one port, HTTP/1.1 only
  on another.
Tinyproxy: the tinyproxy forward proxy in the foreground, logging every request line.
TLSFront: nginx's stream module taking TLS and passing the bytes on to another port; in front of
  tinyproxy it makes an HTTPS proxy.
ConnectRecorder: a small CONNECT proxy that records each request head and tunnels to 127.0.0.1
  whatever host name was asked for, so a name no resolver knows can be used (and the CONNECT head
  itself, which tinyproxy does not show, can be looked at).
SilentServer: accepts connections and never answers (a TLS server that stalls in the handshake).
H2Canned: an HTTP/2 server (python3-h2, over TLS) that gives canned answers, trailers included,
  or does to a request's stream whatever a function of the test's does (a reset, a GOAWAY).
H2EarlyAnswer: an HTTP/2 server that answers a request from its headers alone, before reading
  any of its body, and may then reset the stream with NO_ERROR.
RawPeer: runs a function of the test's on each connection, over TLS with a given certificate
  or not: the faults no well-behaved server makes (resets, trickles, endless answers).
"""

import datetime
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time

# Every certificate is signed through signed_for_wine, which Wine's certificate checks need.
from standin import signed_for_wine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc=None, log=None, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            break
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    detail = ""
    if log and os.path.exists(log):
        with open(log, errors="replace") as f:
            detail = f.read()[-2000:]
    raise RuntimeError(f"peer did not listen on port {port}: {detail}")


def stop_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def loopback_alias():
    """A host name that zol does not take for localhost or a loopback address, but that resolves to
    127.0.0.1 here: the machine's own name where it does (Debian lists it in /etc/hosts), else the
    short numeric form "127.1", which resolvers read as 127.0.0.1 and zol reads as a host name."""
    name = socket.gethostname()
    try:
        infos = socket.getaddrinfo(name, 80, socket.AF_INET, socket.SOCK_STREAM)
        addresses = {info[4][0] for info in infos}
    except OSError:
        addresses = set()
    if addresses == {"127.0.0.1"} and name.lower() != "localhost":
        return name
    return "127.1"


def make_certificates(directory, dns_names, ip_address=True):
    """Makes a CA and a server certificate for dns_names (and 127.0.0.1 when ip_address);
    returns the paths (ca, cert, key)."""
    names = [f"DNS:{n}" for n in dns_names] + (["IP:127.0.0.1"] if ip_address else [])
    return make_certificates_for(directory, names, dns_names[0])


def make_certificates_for(directory, names, common_name):
    """Makes a CA and a server certificate whose subjectAltName is names (entries such as
    "DNS:localhost" or "IP:::1") and whose subject is CN=common_name; returns the paths
    (ca, cert, key)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True)

    def signed(pem, *args):
        signed_for_wine(lambda: openssl(*args), os.path.join(directory, pem))

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    signed("ca.pem", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
           "-subj", "/CN=zol e2e test CA",
           "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", f"/CN={common_name}")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write(f"subjectAltName={','.join(names)}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    signed("server.pem", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return tuple(os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))


CA_CONFIG = """[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
"""


def make_certificate_set(directory, dns_name="localhost"):
    """Server certificates that differ from a good one in one way each, all on one key
    (key.pem), made with openssl ca and explicit dates. Returns a dict of paths: "ca" (the
    CA to trust), "other_ca" (a CA that signed none of them), and the server certificates
    "good" (dns_name and 127.0.0.1, valid since yesterday until tomorrow), "expired" (ended
    yesterday), "not_yet_valid" (starts tomorrow), "wrong_name" (for another name only),
    "self_signed" (good's names and dates, signed by its own key), "untrusted" (good, but
    signed by other_ca), and "key"."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True)

    def signed(pem, *args):
        signed_for_wine(lambda: openssl(*args), os.path.join(directory, pem))

    def when(days):
        moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days)
        return moment.strftime("%Y%m%d%H%M%SZ")

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    ca_ext = ["-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"]
    for name in ("ca", "other_ca"):
        signed(name + ".pem", "req", "-x509", *ec, "-keyout", name + ".key", "-out", name + ".pem",
               "-days", "3", "-subj", "/CN=zol e2e %s" % name.replace("_", " "), *ca_ext)
    openssl("req", *ec, "-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=" + dns_name)
    leaf = ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n")
    for name, san in [("right.ext", "DNS:%s,IP:127.0.0.1" % dns_name),
                      ("wrong.ext", "DNS:not-%s.test" % dns_name)]:
        with open(os.path.join(directory, name), "w") as f:
            f.write("subjectAltName=%s\n%s" % (san, leaf))
    with open(os.path.join(directory, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG)
    os.mkdir(os.path.join(directory, "issued"))
    open(os.path.join(directory, "index.txt"), "w").close()
    with open(os.path.join(directory, "serial"), "w") as f:
        f.write("1000\n")

    def issue(out, start, end, ext="right.ext", ca="ca"):
        def sign():
            open(os.path.join(directory, "index.txt"), "w").close()  # no record of earlier ones
            openssl("ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", ca + ".pem",
                    "-keyfile", ca + ".key", "-in", "server.csr", "-out", out, "-extfile", ext,
                    "-startdate", when(start), "-enddate", when(end))
        signed_for_wine(sign, os.path.join(directory, out))

    issue("good.pem", -1, 1)
    issue("expired.pem", -3, -1)
    issue("not_yet_valid.pem", 1, 3)
    issue("wrong_name.pem", -1, 1, ext="wrong.ext")
    issue("untrusted.pem", -1, 1, ca="other_ca")
    signed("self_signed.pem", "req", "-x509", "-key", "key.pem", "-out", "self_signed.pem",
           "-days", "1", "-subj", "/CN=" + dns_name,
           "-addext", "subjectAltName=DNS:%s,IP:127.0.0.1" % dns_name,
           "-addext", "basicConstraints=CA:FALSE", "-addext", "extendedKeyUsage=serverAuth")
    names = ["ca", "other_ca", "good", "expired", "not_yet_valid", "wrong_name", "self_signed",
             "untrusted"]
    paths = {n: os.path.join(directory, n + ".pem") for n in names}
    paths["key"] = os.path.join(directory, "key.pem")
    return paths


class _Peer:
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()


class Nginx(_Peer):
    """nginx over TLS. h2_port offers HTTP/2 and HTTP/1.1 by ALPN, h1_port HTTP/1.1 only.
    GET /api/transcript-access answers {"proto":"<protocol>","bearer":"yes|no"}, bearer telling
    whether the Authorization header was "Bearer <token>"; the answer is gzip-compressed when
    asked for. The access log holds one line per request: protocol, method, target, Content-Encoding
    of the answer. ca_file is the CA's certificate; ca_dir a directory holding it under its hash
    name, as SSL_CERT_DIR wants it."""

    def __init__(self, dns_names, token, ip_address=True):
        self.dns_names = list(dns_names)
        self.token = token
        self.ip_address = ip_address

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="zol-nginx-")
        self.ca_file, cert, key = make_certificates(self.dir, self.dns_names, self.ip_address)
        self.ca_dir = os.path.join(self.dir, "ca-dir")
        os.mkdir(self.ca_dir)
        shutil.copy(self.ca_file, self.ca_dir)
        subprocess.run(["openssl", "rehash", self.ca_dir], check=True, capture_output=True)
        self.h2_port, self.h1_port = free_port(), free_port()
        self.access_log = os.path.join(self.dir, "access.log")
        self.error_log = os.path.join(self.dir, "error.log")
        d = self.dir
        conf = f"""
daemon off;
master_process on;
worker_processes 1;
user root;
pid {d}/nginx.pid;
error_log {d}/error.log info;
events {{ worker_connections 64; }}
http {{
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  log_format wire '$server_protocol $request_method $request_uri $sent_http_content_encoding';
  access_log {self.access_log} wire;
  map $http_authorization $bearer {{ "Bearer {self.token}" yes; default no; }}
  gzip on;
  gzip_min_length 1;
  gzip_types application/json;
  ssl_certificate {cert};
  ssl_certificate_key {key};
  server {{
    listen 127.0.0.1:{self.h2_port} ssl http2;
    listen 127.0.0.1:{self.h1_port} ssl;
    location = /api/transcript-access {{
      default_type application/json;
      return 200 '{{"proto":"$server_protocol","bearer":"$bearer"}}';
    }}
  }}
}}
"""
        self.conf = os.path.join(d, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(
            ["nginx", "-p", d + "/", "-c", self.conf, "-e", self.error_log],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(self.h2_port, self.proc, self.error_log)
            wait_for_port(self.h1_port, self.proc, self.error_log)
        except Exception:
            self.stop()
            raise

    def log_lines(self, wait=True):
        # nginx writes a request's line when the request ends, which can trail the client's exit.
        deadline = time.monotonic() + (5 if wait else 0)
        while True:
            with open(self.access_log, errors="replace") as f:
                lines = f.read().splitlines()
            if lines or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    def clear_log(self):
        open(self.access_log, "w").close()

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Tinyproxy(_Peer):
    """tinyproxy in the foreground; its log has a line "Request (file descriptor N): <request line>"
    for every request it takes, CONNECT included."""

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="zol-tinyproxy-")
        self.port = free_port()
        self.log = os.path.join(self.dir, "tinyproxy.log")
        self.conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(self.conf, "w") as f:
            f.write(f'Port {self.port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n'
                    f'LogFile "{self.log}"\nLogLevel Connect\nMaxClients 20\n')
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", self.conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            wait_for_port(self.port, self.proc, self.log)
        except Exception:
            self.stop()
            raise
        self.url = f"http://127.0.0.1:{self.port}"

    def request_lines(self):
        """The request lines tinyproxy has taken so far, oldest first."""
        marker = "): "
        out = []
        with open(self.log, errors="replace") as f:
            for line in f:
                if "Request (file descriptor" in line:
                    out.append(line.split(marker, 1)[1].strip())
        return out

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class TLSFront(_Peer):
    """nginx's stream module on 127.0.0.1:port: takes TLS with a certificate for dns_names (and
    127.0.0.1 when ip_address) signed by a CA of its own (ca_file; ca_dir holds it under its hash
    name), and passes the plain bytes on to 127.0.0.1:upstream_port. In front of tinyproxy it is
    an HTTPS proxy made of real parts."""

    MODULE = "/usr/lib/nginx/modules/ngx_stream_module.so"

    def __init__(self, upstream_port, dns_names, ip_address=True):
        self.upstream_port = upstream_port
        self.dns_names = list(dns_names)
        self.ip_address = ip_address

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="zol-tlsfront-")
        self.ca_file, cert, key = make_certificates(self.dir, self.dns_names, self.ip_address)
        self.ca_dir = os.path.join(self.dir, "ca-dir")
        os.mkdir(self.ca_dir)
        shutil.copy(self.ca_file, self.ca_dir)
        subprocess.run(["openssl", "rehash", self.ca_dir], check=True, capture_output=True)
        self.port = free_port()
        self.error_log = os.path.join(self.dir, "error.log")
        d = self.dir
        conf = f"""
load_module {self.MODULE};
daemon off;
master_process on;
worker_processes 1;
user root;
pid {d}/nginx.pid;
error_log {d}/error.log info;
events {{ worker_connections 64; }}
stream {{
  server {{
    listen 127.0.0.1:{self.port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    proxy_pass 127.0.0.1:{self.upstream_port};
  }}
}}
"""
        self.conf = os.path.join(d, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(
            ["nginx", "-p", d + "/", "-c", self.conf, "-e", self.error_log],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(self.port, self.proc, self.error_log)
        except Exception:
            self.stop()
            raise

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def _read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
        if len(data) > 65536:
            break
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def _pipe(src, dst):
    try:
        while True:
            chunk = src.recv(65536)
            if not chunk:
                break
            dst.sendall(chunk)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _Listener(_Peer):
    address = "127.0.0.1"  # or "::1"
    # The receive buffer and the segment size of the connections, in bytes (0: the system's).
    # Small ones keep the client's sending buffer small too (Linux sizes it by the segment), so
    # that a request body of some 100 KB keeps going out for as long as the peer does not read.
    receive_buffer = 0
    segment_size = 0

    def start(self):
        self.sock = socket.socket(socket.AF_INET6 if ":" in self.address else socket.AF_INET)
        if self.receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.receive_buffer)
        if self.segment_size:
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, self.segment_size)
        self.sock.bind((self.address, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.conns.append(conn)
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        pass

    def stop(self):
        self.sock.close()
        with self.lock:
            for c in self.conns:
                c.close()


class ConnectRecorder(_Listener):
    """A CONNECT-only proxy: records every request head (bytes, latin-1 text) and tunnels CONNECT
    requests to 127.0.0.1 on the port asked for, whatever host name was asked for."""

    delay = 0.0  # seconds to wait before answering a CONNECT, as a slow proxy would

    def start(self):
        self.heads = []
        super().start()
        self.url = f"http://127.0.0.1:{self.port}"

    def handle(self, conn):
        head, rest = _read_head(conn)
        with self.lock:
            self.heads.append(head.decode("latin-1"))
        parts = head.split(b" ")
        if len(parts) < 3 or parts[0] != b"CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()
            return
        port = int(parts[1].rsplit(b":", 1)[1])
        try:
            upstream = socket.create_connection(("127.0.0.1", port))
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            conn.close()
            return
        with self.lock:
            self.conns.append(upstream)
        time.sleep(self.delay)
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        threading.Thread(target=_pipe, args=(upstream, conn), daemon=True).start()
        _pipe(conn, upstream)


class SilentServer(_Listener):
    """Accepts connections, reads what comes, and never answers."""

    def handle(self, conn):
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass


class H2Canned(_Listener):
    """HTTP/2 over TLS (ALPN h2 only) with python3-h2, certificate for localhost and 127.0.0.1
    (ca_file). Each request takes the next of answers, a list of (status, headers, body,
    trailers) with headers and trailers as lists of (name, value), or of functions called with
    the h2 connection and the request's stream id, which send what they like (a stream reset,
    a GOAWAY); a function that yields sends what it has queued at each yield, then the bytes
    yielded as they are (a frame h2 would refuse to send) or waits the seconds yielded. paths
    records the request paths in order."""

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="zol-h2-")
        self.ca_file, cert, key = make_certificates(self.dir, ["localhost"])
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.ctx.set_alpn_protocols(["h2"])
        self.answers = []
        self.paths = []
        super().start()

    def handle(self, conn):
        # python3-h2 is Debian's: imported only here, so the other peers need no more than the
        # standard library.
        import h2.events
        tls = None
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
            h2c = self._server_connection(tls)
            while True:
                data = tls.recv(65536)
                if not data:
                    return
                for event in h2c.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        self._record_path(event)
                        with self.lock:
                            answer = self.answers.pop(0) if self.answers else (404, [], b"", [])
                        sid = event.stream_id
                        if callable(answer):
                            for step in answer(h2c, sid) or ():
                                tls.sendall(h2c.data_to_send())
                                if isinstance(step, bytes):
                                    tls.sendall(step)
                                else:
                                    time.sleep(step)
                            continue
                        status, headers, body, trailers = answer
                        h2c.send_headers(sid, [(":status", str(status))] + list(headers))
                        h2c.send_data(sid, body, end_stream=not trailers)
                        if trailers:
                            h2c.send_headers(sid, list(trailers), end_stream=True)
                tls.sendall(h2c.data_to_send())
        except Exception:  # a socket, TLS or protocol error: the client sees the connection end
            pass
        finally:
            (tls or conn).close()

    # Whether h2 refuses to send header fields HTTP/2 forbids (transfer-encoding and the like);
    # off, a test can send them.
    check_headers = True

    def _server_connection(self, tls):
        """The server's side of an HTTP/2 connection on tls, its preface sent."""
        import h2.config
        import h2.connection
        h2c = h2.connection.H2Connection(h2.config.H2Configuration(
            client_side=False, validate_outbound_headers=self.check_headers,
            normalize_outbound_headers=self.check_headers))
        h2c.initiate_connection()
        tls.sendall(h2c.data_to_send())
        return h2c

    def _record_path(self, event):
        with self.lock:
            self.paths.append(dict(event.headers).get(b":path", b"").decode())

    def stop(self):
        super().stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class H2EarlyAnswer(H2Canned):
    """Answers each request as soon as its HEADERS frame has come, before any of its body is
    read (frames go to the h2 state machine one at a time), with answer = (status, headers,
    body); it never reads a body, so the client's flow-control window is never opened again.
    With reset, it then ends the request stream with RST_STREAM(NO_ERROR), in the same write as
    the answer or, with reset_after (seconds), in a write of its own that late; resets counts
    the resets sent (none when the request had already ended). With cut, the answer's last
    DATA frame does not end the stream, so only the reset ends it. h2 sends whatever
    Content-Length the headers say."""

    answer = (200, [], b"")
    reset = False
    reset_after = 0.0
    cut = False

    def start(self):
        self.resets = 0
        super().start()

    def handle(self, conn):
        import h2.events
        import h2.exceptions
        tls = None
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
            h2c = self._server_connection(tls)
            pending = b""
            preface = 24  # "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
            while True:
                data = tls.recv(65536)
                if not data:
                    return
                pending += data
                while preface or len(pending) >= 9:
                    size = preface or 9 + int.from_bytes(pending[:3], "big")
                    if len(pending) < size:
                        break
                    frame, pending, preface = pending[:size], pending[size:], 0
                    for event in h2c.receive_data(frame):
                        if isinstance(event, h2.events.RequestReceived):
                            self._record_path(event)
                            self._answer(tls, h2c, event.stream_id, h2.exceptions)
                    tls.sendall(h2c.data_to_send())
        except Exception:  # a socket, TLS or protocol error: the client sees the connection end
            pass
        finally:
            (tls or conn).close()

    def _answer(self, tls, h2c, stream, h2_exceptions):
        status, headers, body = self.answer
        h2c.send_headers(stream, [(":status", str(status))] + list(headers))
        send_h2_data(h2c, stream, body, end_stream=not self.cut)
        if not self.reset:
            return
        if self.reset_after:
            tls.sendall(h2c.data_to_send())
            time.sleep(self.reset_after)
        try:
            h2c.reset_stream(stream, 0)  # NO_ERROR
        except h2_exceptions.StreamClosedError:  # the request had ended: nothing to reset
            return
        with self.lock:
            self.resets += 1


def send_h2_data(h2c, stream, body, end_stream):
    """Queues body on stream in DATA frames no larger than the client allows (h2 refuses a larger
    one), the last one with end_stream. The client's flow-control window must hold it all."""
    size = h2c.max_outbound_frame_size
    if len(body) > h2c.local_flow_control_window(stream):
        raise ValueError("the client's window does not hold %d bytes" % len(body))
    pieces = [body[i:i + size] for i in range(0, len(body), size)] or [b""]
    for i, piece in enumerate(pieces):
        h2c.send_data(stream, piece, end_stream=end_stream and i == len(pieces) - 1)


def h2_rst_stream(stream, error_code):
    """An RST_STREAM frame as bytes: h2 sends none on a stream both sides have ended."""
    return struct.pack(">I", 4)[1:] + bytes([3, 0]) + struct.pack(">II", stream, error_code)


def reset(conn):
    """Ends a connection with a TCP reset instead of an orderly close."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class RawPeer(_Listener):
    """Calls handler(peer, conn) for each connection, in a thread of its own; a socket error
    (the client went away) ends it quietly and the connection is closed afterwards unless the
    handler did so. With cert and key, the connection is TLS (ALPN http/1.1) and handler only
    runs once the handshake has succeeded; handshakes counts the successful ones. address is
    where it listens, 127.0.0.1 or ::1. read_request(conn) reads a request head and records it
    in heads (latin-1 text)."""

    def __init__(self, handler, cert=None, key=None, address="127.0.0.1"):
        self.handler = handler
        self.address = address
        self.ctx = None
        if cert:
            self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ctx.load_cert_chain(cert, key)
            self.ctx.set_alpn_protocols(["http/1.1"])

    def start(self):
        self.heads = []
        self.handshakes = 0
        super().start()

    def read_request(self, conn):
        head, _ = _read_head(conn)
        with self.lock:
            self.heads.append(head.decode("latin-1"))
        return head

    def handle(self, conn):
        try:
            if self.ctx is not None:
                conn = self.ctx.wrap_socket(conn, server_side=True)
                with self.lock:
                    self.handshakes += 1
                    self.conns.append(conn)
            self.handler(self, conn)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass
