"""`zol auth set` through the real binary: the stored bytes and modes, the refusals, and a stored
key that later commands use."""

import os
import resource
import signal
import stat
import subprocess
import tempfile
import unittest

from harness import ZOL_BIN, E2ETestCase, run_zol, write_config, zol_env

DEFAULT_BASE_URL = b"https://api.zol.dev"
USAGE_ERROR = b"zol: usage: zol auth set <api-key>\n"


def record(base_url: bytes, api_key: bytes) -> bytes:
    return b'{\n  "base_url": "' + base_url + b'",\n  "api_key": "' + api_key + b'"\n}\n'


def mode_of(path: str) -> int:
    return stat.S_IMODE(os.lstat(path).st_mode)


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


class AuthSetTest(E2ETestCase):
    def config_file(self) -> str:
        return os.path.join(self.config_home, "zol", "config.json")

    def auth(self, *args, env=None):
        return run_zol(["auth", *args], env=env, config_home=self.config_home)

    def assert_key_hidden(self, result, key: bytes):
        self.assertNotIn(key, result.out)
        self.assertNotIn(key, result.err)

    def assert_refused(self, result, start: bytes, key: bytes):
        """Failed with one error line beginning with start, nothing on stdout, the key not shown."""
        self.assertEqual((result.rc, result.out), (1, b""))
        self.assertTrue(result.err.startswith(start), result.err)
        self.assertEqual(result.err.count(b"\n"), 1)
        self.assert_key_hidden(result, key)

    def test_fresh_file_has_the_fixed_form_and_owner_only_bits(self):
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                home = tempfile.mkdtemp(dir=self.config_home)
                cfg_home = os.path.join(home, "cfg")  # missing: created with zol/ below it
                old = os.umask(mask)
                try:
                    result = run_zol(["auth", "set", "  zol_live_abc\t"], config_home=cfg_home)
                finally:
                    os.umask(old)
                self.assertEqual((result.rc, result.out, result.err), (0, b"API key saved\n", b""))
                path = os.path.join(cfg_home, "zol", "config.json")
                self.assertEqual(read(path), record(DEFAULT_BASE_URL, b"zol_live_abc"))
                self.assertEqual(mode_of(path), 0o600)
                self.assertEqual(mode_of(os.path.join(cfg_home, "zol")), 0o700)
                self.assertEqual(os.listdir(os.path.join(cfg_home, "zol")), ["config.json"])

    def test_existing_file_keeps_its_base_url_and_the_key_is_used_later(self):
        base_url = self.standin.http_url + "/"
        path = write_config(self.config_home, b'{"API_KEY": "zol_live_old", "other": [1, {"x": null}], '
                                              b'"base_url": "' + base_url.encode() + b'"}')
        os.chmod(path, 0o644)
        os.chmod(os.path.dirname(path), 0o755)
        token = self.standin.token.encode()
        # The environment plays no part in what is stored.
        result = self.auth("set", self.standin.token,
                           env={"ZOL_API_KEY": "zol_live_env", "ZOL_BASE_URL": "http://127.0.0.1:9"})
        self.assertEqual((result.rc, result.out, result.err), (0, b"API key saved\n", b""))
        self.assertEqual(read(path), record(base_url.encode(), token))
        self.assertEqual(mode_of(path), 0o600)
        self.assertEqual(mode_of(os.path.dirname(path)), 0o755)

        quota = self.zol("quota", api_key="", base_url="")
        self.assertEqual(quota.rc, 0, quota.err)
        auth = [v for req in self.standin.requests() for (n, v) in req["headers"] if n.lower() == "authorization"]
        self.assertEqual(auth, ["Bearer " + self.standin.token])

    def test_escapes_round_trip(self):
        cases = [
            (b"zol_live_<a&b>", b"zol_live_\\u003ca\\u0026b\\u003e"),
            (b"zol_live_\xff\xfe", b"zol_live_\\ufffd\\ufffd"),
            (b"zol_live_", b"zol_live_"),
        ]
        for key, stored in cases:
            with self.subTest(key=key):
                result = self.auth(b"set", key)
                self.assertEqual((result.rc, result.out, result.err), (0, b"API key saved\n", b""))
                self.assertEqual(read(self.config_file()), record(DEFAULT_BASE_URL, stored))

    def test_refusals_come_before_reading_and_show_no_key(self):
        path = write_config(self.config_home, b"{broken")
        cases = [
            ([], USAGE_ERROR),
            (["set"], USAGE_ERROR),
            (["SET", "zol_live_secret1"], USAGE_ERROR),
            (["set", "zol_live_secret1", "zol_live_secret2"], USAGE_ERROR),
            (["get", "zol_live_secret1"], USAGE_ERROR),
            (["set", ""], b"zol: invalid API key\n"),
            (["set", "zol_live"], b"zol: invalid API key\n"),
            (["set", "ZOL_LIVE_secret1"], b"zol: invalid API key\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                result = self.auth(*args)
                self.assertEqual((result.rc, result.out, result.err), (1, b"", err))
                self.assert_key_hidden(result, b"secret")
        self.assertEqual(read(path), b"{broken")

    def test_damaged_config_is_refused_and_untouched(self):
        damaged = b'{"api_key": "zol_live_old"} trailing'
        path = write_config(self.config_home, damaged)
        result = self.auth("set", "zol_live_newsecret")
        self.assert_refused(result, b"zol: invalid config: ", b"newsecret")
        self.assertEqual(read(path), damaged)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["config.json"])

    def test_non_directory_in_the_way(self):
        zol_dir = os.path.join(self.config_home, "zol")
        with open(zol_dir, "wb") as f:
            f.write(b"file")
        result = self.auth("set", "zol_live_newsecret")
        self.assert_refused(result, b"zol: mkdir " + zol_dir.encode() + b": ", b"newsecret")

    def test_write_failing_part_way_keeps_the_old_file(self):
        old = record(b"http://old", b"zol_live_old")
        path = write_config(self.config_home, old)
        key = b"zol_live_" + b"s" * 60000

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        env = zol_env(self.config_home, self.config_home)
        result = subprocess.run([ZOL_BIN, "auth", "set", key], env=env, capture_output=True,
                                preexec_fn=limit_file_size, timeout=120)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertTrue(result.stderr.startswith(b"zol: write " + path.encode() + b": "), result.stderr)
        self.assertNotIn(b"sssss", result.stderr)
        self.assertEqual(read(path), old)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["config.json"])

    def test_symlinked_config_stays_a_link(self):
        target = os.path.join(self.config_home, "target.json")
        with open(target, "wb") as f:
            f.write(b'{"base_url": "http://kept"}')
        os.makedirs(os.path.join(self.config_home, "zol"))
        os.symlink(target, self.config_file())
        result = self.auth("set", "zol_live_abc")
        self.assertEqual(result.rc, 0, result.err)
        self.assertTrue(os.path.islink(self.config_file()))
        self.assertEqual(read(target), record(b"http://kept", b"zol_live_abc"))
        self.assertEqual(mode_of(target), 0o600)


if __name__ == "__main__":
    unittest.main()
