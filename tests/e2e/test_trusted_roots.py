"""Where zol takes its trusted roots from, each case in a root of its own whose "system" roots are
the test's CAs.

A static zol (the portable build) carries no CA path of its own. Each case runs zol in a root that
holds nothing but the binary (and, for a build that needs them, the dynamic loader and the shared
libraries it lists) and the stand-in's CA at one place (or at none), entered with chroot(2) (as
root) or in a user namespace of its own, and asks for the quota over HTTPS. The portable build
finds the first known place that holds roots, and with none the request fails with one line naming
the places and the way out. On every build SSL_CERT_FILE and SSL_CERT_DIR win over the system's
roots, and naming either one means that only what it names is trusted: the Debian build's libcurl
keeps a built-in bundle and a built-in directory, neither of which may count then.

Under qemu (ZOL_QEMU_EXE names the arm64 binary), the root holds qemu-aarch64-static too, which
runs it, and the loader of a dynamic binary lists its libraries under qemu as well.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import SANITIZED, ZOL_BIN, StandIn, WINDOWS

QEMU_EXE = os.environ.get("ZOL_QEMU_EXE", "")
TARGET = QEMU_EXE or ZOL_BIN

PLACES = ["/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
          "/etc/ssl/ca-bundle.pem", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
          "/etc/ssl/cert.pem", "/etc/ssl/certs/", "/etc/pki/tls/certs/"]
FIFO = object()
NO_ROOTS = ("no trusted root certificates found (looked at %s); set SSL_CERT_FILE to a file of "
            "PEM certificates, or install the system's CA certificates" % ", ".join(PLACES))


def is_static_elf(path):
    """Whether path is an ELF program without a program interpreter (a dynamic loader)."""
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 16)
    except OSError:
        return False
    if data[:4] != b"\x7fELF" or data[4] != 2:  # 64-bit only
        return False
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    for i in range(phnum):
        p_type, = struct.unpack_from(order + "I", data, phoff + i * phentsize)
        if p_type == 3:  # PT_INTERP
            return False
    return True


def interpreter(path):
    """The program interpreter (dynamic loader) an ELF program names, or None."""
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from(order + "IIQQQQ", data,
                                                                   phoff + i * phentsize)
        if p_type == 3:
            return data[p_offset:p_offset + p_filesz].rstrip(b"\0").decode()
    return None


def shared_objects(path, qemu):
    """The loader and every shared library a dynamic program loads, as the loader lists them
    (ldd's way, which also works for another architecture under qemu): absolute paths."""
    loader = interpreter(path)
    argv = ([qemu] if qemu else []) + [loader, "--list", path]
    done = subprocess.run(argv, capture_output=True, text=True, check=True)
    found = {loader}
    for line in done.stdout.splitlines():
        words = line.split()
        if "=>" in words and words.index("=>") + 1 < len(words):
            found.add(words[words.index("=>") + 1])
        elif words and words[0].startswith("/"):
            found.add(words[0])
    return sorted(p for p in found if p.startswith("/"))


def root_runner():
    """How to run a program in another root: chroot as root, else unshare with a user namespace
    of its own; None when neither works here."""
    # Named by their full paths: the runs' PATH is the empty root's.
    chroot, unshare = shutil.which("chroot"), shutil.which("unshare")
    if os.geteuid() == 0 and chroot:
        return [chroot]
    if unshare:
        done = subprocess.run([unshare, "-r", "--root=/", "true"], capture_output=True)
        if done.returncode == 0:
            return [unshare, "-r", "--root"]
    return None


RUNNER = root_runner()


STATIC = is_static_elf(TARGET)
PORTABLE_ONLY = ("the portable build only: a libcurl with a place of its own (the Debian build's) "
                 "looks there, not at every distribution's")


@unittest.skipIf(WINDOWS, "Linux only: the places are Linux distributions' own")
@unittest.skipIf(RUNNER is None, "cannot enter another root here (no root, no user namespace)")
@unittest.skipIf(SANITIZED, "a sanitizer build needs /proc, which the roots do not have; the "
                 "g++ build of the same sources runs these cases")
class TrustedRootsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn()
        cls.standin.start()
        cls.addClassCleanup(cls.standin.stop)
        cls.url = "https://127.0.0.1:%d" % cls.standin.https_port
        with open(cls.standin.ca_file, "rb") as f:
            cls.ca = f.read()
        hashed = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cls.standin.ca_file],
                                capture_output=True, check=True, text=True)
        cls.ca_hash = hashed.stdout.strip()
        # A CA that signed nothing the stand-in shows.
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", tmp + "/k",
                            "-out", tmp + "/ca.pem", "-days", "2", "-subj", "/CN=other CA"],
                           capture_output=True, check=True)
            with open(tmp + "/ca.pem", "rb") as f:
                cls.other_ca = f.read()
            hashed = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", tmp + "/ca.pem"],
                                    capture_output=True, check=True, text=True)
            cls.other_ca_hash = hashed.stdout.strip()
        cls.libraries = [] if STATIC else shared_objects(
            TARGET, shutil.which(os.environ.get("ZOL_QEMU") or "qemu-aarch64-static") if QEMU_EXE else None)

    def run_in_root(self, files, env=None, url=None):
        """Runs `zol quota` in a root holding the binary and files ({path: bytes, or None for a
        directory, or FIFO}); returns the exit status, standard output and standard error."""
        root = tempfile.mkdtemp(prefix="zol-e2e-root-")
        self.addCleanup(shutil.rmtree, root, True)
        shutil.copy(TARGET, os.path.join(root, "zol"))
        argv = ["/zol"]
        if QEMU_EXE:
            shutil.copy(shutil.which(os.environ.get("ZOL_QEMU") or "qemu-aarch64-static"),
                        os.path.join(root, "qemu"))
            argv = ["/qemu", "/zol"]
        for library in self.libraries:
            os.makedirs(os.path.dirname(root + library), exist_ok=True)
            shutil.copy(library, root + library)
        for path, content in files.items():
            full = root + path
            if content is None:
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if content is FIFO:
                os.mkfifo(full)
                continue
            with open(full, "wb") as f:
                f.write(content)
        child_env = {"PATH": "/", "XDG_CONFIG_HOME": "/config", "HOME": "/home",
                     "ZOL_BASE_URL": url or self.url, "ZOL_API_KEY": self.standin.token}
        child_env.update(env or {})
        done = subprocess.run(RUNNER + [root] + argv + ["quota"], env=child_env,
                              capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr.decode(errors="replace")

    def assert_answered(self, run):
        status, out, err = run
        self.assertEqual((status, err), (0, ""))
        self.assertIn(b'"plan"', out)

    @unittest.skipUnless(STATIC, PORTABLE_ONLY)
    def test_each_distributions_place(self):
        cases = [(p, {p: self.ca}) for p in PLACES[:5]]
        cases.append(("/etc/ssl/certs/<hash>.0", {"/etc/ssl/certs/%s.0" % self.ca_hash: self.ca}))
        cases.append(("/etc/pki/tls/certs/<hash>.0",
                      {"/etc/pki/tls/certs/%s.0" % self.ca_hash: self.ca}))
        for name, files in cases:
            with self.subTest(place=name):
                self.assert_answered(self.run_in_root(files))

    @unittest.skipUnless(STATIC, PORTABLE_ONLY)
    def test_none(self):
        # Nothing anywhere; an empty bundle and directories that exist but hold no hashed
        # certificate count as nothing too.
        cases = {
            "nothing": {},
            "empty bundle and bare directories": {PLACES[0]: b"", "/etc/ssl/certs/README": b"x",
                                                 "/etc/pki/tls/certs": None},
        }
        for name, files in cases.items():
            with self.subTest(case=name):
                status, out, err = self.run_in_root(files)
                self.assertEqual(status, 1)
                self.assertEqual(out, b"")
                self.assertEqual(err, 'zol: Get "%s/api/transcript-access": %s\n' % (self.url, NO_ROOTS))

    @unittest.skipUnless(STATIC, PORTABLE_ONLY)
    def test_fifo_in_a_bundles_place_is_passed_over(self):
        # A FIFO is opened without waiting for a writer, and is no bundle.
        self.assert_answered(self.run_in_root({PLACES[0]: FIFO, PLACES[1]: self.ca}))

    @unittest.skipUnless(STATIC, PORTABLE_ONLY)
    def test_fixed_order(self):
        # The first place that holds roots is taken, even when a later one would verify.
        status, _, err = self.run_in_root({PLACES[0]: self.other_ca, "/etc/ssl/cert.pem": self.ca})
        self.assertEqual(status, 1)
        self.assertIn("SSL certificate problem", err)
        self.assert_answered(self.run_in_root({PLACES[1]: self.ca, "/etc/ssl/cert.pem": self.other_ca}))

    def test_environment_wins(self):
        wrong_first = {PLACES[0]: self.other_ca}
        cases = {
            "SSL_CERT_FILE": ({"/ca.pem": self.ca}, {"SSL_CERT_FILE": "/ca.pem"}),
            "SSL_CERT_DIR": ({"/cadir/%s.0" % self.ca_hash: self.ca}, {"SSL_CERT_DIR": "/cadir"}),
        }
        for name, (files, env) in cases.items():
            with self.subTest(variable=name):
                self.assert_answered(self.run_in_root(dict(wrong_first, **files), env=env))
        # Named but missing, it still wins: the request fails rather than falling back.
        status, _, err = self.run_in_root({PLACES[0]: self.ca}, env={"SSL_CERT_FILE": "/missing.pem"})
        self.assertEqual(status, 1)
        self.assertNotIn("no trusted root certificates", err)

    def test_a_named_place_is_all_that_is_trusted(self):
        # The system's roots, at every place a libcurl may have built in (a bundle and a
        # directory), hold the stand-in's CA; SSL_CERT_FILE or SSL_CERT_DIR naming another CA
        # alone must have the stand-in's certificate refused, whichever of the two is named.
        system = {PLACES[0]: self.ca, "/etc/ssl/certs/%s.0" % self.ca_hash: self.ca}
        self.assert_answered(self.run_in_root(system))
        private = {"/private.pem": self.other_ca,
                   "/private/%s.0" % self.other_ca_hash: self.other_ca}
        cases = {
            "SSL_CERT_FILE": {"SSL_CERT_FILE": "/private.pem"},
            "SSL_CERT_DIR": {"SSL_CERT_DIR": "/private"},
            "both": {"SSL_CERT_FILE": "/private.pem", "SSL_CERT_DIR": "/private"},
        }
        for name, env in cases.items():
            with self.subTest(variable=name):
                status, out, err = self.run_in_root(dict(system, **private), env=env)
                self.assertEqual((status, out), (1, b""), err)
                self.assertIn("SSL certificate problem", err)
                self.assertEqual(err.count("\n"), 1, err)

    def test_plain_http_needs_no_roots(self):
        self.assert_answered(self.run_in_root({}, url=self.standin.http_url))


if __name__ == "__main__":
    unittest.main()
