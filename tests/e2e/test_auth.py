"""`zol auth set` through the real binary: the stored bytes and modes, the refusals, and a stored
key that later commands use."""

import os
import random
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (NO_LINKS_UNDER_WINE, POSIX_ONLY, UTF16_COMMAND_LINE, WINDOWS, ZOL_BIN,
                     E2ETestCase, config_unchanged, not_utf8, run_zol, win_path, write_config,
                     zol_env)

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

    def test_concurrent_first_saves_into_missing_directories_all_succeed(self):
        # Sixteen first auth set at once, with six missing directories above the file: each run
        # finds directories missing that another makes before it gets there, which must count as
        # made. On Linux each round gives a run that takes such a directory for a failure a good
        # chance (about 40 %); forty rounds make missing it unlikely. Under Wine the runs start
        # too far apart to meet there (none did in 30 rounds), so a few rounds only show that
        # concurrent first saves succeed.
        rounds = 5 if WINDOWS else 40
        for round_number in range(rounds):
            with tempfile.TemporaryDirectory(prefix="zol-e2e-race-") as base:
                config_home = os.path.join(base, *["d%d" % i for i in range(6)])
                env = zol_env(base, config_home)
                keys = [b"zol_live_race%02d" % i for i in range(16)]
                runs = [subprocess.Popen([ZOL_BIN, "auth", "set", key], env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE) for key in keys]
                results = [(run.communicate(timeout=120), run.returncode) for run in runs]
                failed = [(rc, err) for (_, err), rc in results if rc != 0]
                self.assertEqual(failed, [], "round %d" % round_number)
                path = os.path.join(config_home, "zol", "config.json")
                self.assertIn(read(path), [record(DEFAULT_BASE_URL, key) for key in keys])

    @unittest.skipIf(WINDOWS, POSIX_ONLY + " (umask, modes; test_windows covers the Windows side)")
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
        if not WINDOWS:  # the modes are POSIX only
            os.chmod(path, 0o644)
            os.chmod(os.path.dirname(path), 0o755)
        token = self.standin.token.encode()
        # The environment plays no part in what is stored.
        result = self.auth("set", self.standin.token,
                           env={"ZOL_API_KEY": "zol_live_env", "ZOL_BASE_URL": "http://127.0.0.1:9"})
        self.assertEqual((result.rc, result.out, result.err), (0, b"API key saved\n", b""))
        self.assertEqual(read(path), record(base_url.encode(), token))
        if not WINDOWS:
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
                if WINDOWS and not_utf8([key]):
                    self.skipTest(UTF16_COMMAND_LINE)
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
        self.assert_refused(result, b"zol: mkdir " + win_path(zol_dir).encode() + b": ",
                            b"newsecret")

    @unittest.skipIf(WINDOWS, POSIX_ONLY + " (RLIMIT_FSIZE, SIGXFSZ)")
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

    @unittest.skipIf(WINDOWS, NO_LINKS_UNDER_WINE)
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


def can_make_private_mounts():
    """Whether this process may mount in a mount namespace of its own (root, or a user with
    CAP_SYS_ADMIN), which the tests below use for a read-only directory and a full disk."""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return False
    done = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                          capture_output=True)
    return done.returncode == 0


class AuthSetSurvivesFailuresTest(E2ETestCase):
    """auth set that fails part way, whatever the cause, leaves the old file or the new one:
    never a mix, never an empty or missing file, and never a temporary file beside it, except
    after a SIGKILL (which no program can clean up after), where it still holds no more than
    its owner may read."""

    OLD = record(b"http://old", b"zol_live_old")

    def setUp(self):
        super().setUp()
        self.path = write_config(self.config_home, self.OLD)
        os.chmod(self.path, 0o600)
        self.directory = os.path.dirname(self.path)
        self.env = zol_env(self.config_home, self.config_home)

    def assert_old_file_kept(self, result_err):
        self.assertTrue(result_err.startswith(b"zol: ") and result_err.count(b"\n") == 1,
                        result_err)
        self.assertEqual(read(self.path), self.OLD)
        self.assertEqual(os.listdir(self.directory), ["config.json"])

    def test_harness_notices_a_changed_configuration_file(self):
        # Every run of the suite relies on this check (harness.config_unchanged).
        home = tempfile.mkdtemp(dir=self.config_home)
        env = zol_env(home, self.config_home)
        changes = [
            lambda: write_config(self.config_home, self.OLD + b" "),
            lambda: os.chmod(self.path, 0o644),
            lambda: open(os.path.join(self.directory, ".config.json.tmp"), "wb").close(),
            lambda: write_config(os.path.join(home, ".config"), b"{}"),
        ]
        for change in changes:
            with self.subTest(change=change):
                with self.assertRaises(AssertionError):
                    with config_unchanged([ZOL_BIN, "quota"], env):
                        change()
                with config_unchanged([ZOL_BIN, "auth", "set", "zol_live_x"], env):
                    change()
        with config_unchanged([ZOL_BIN, "quota"], env):
            read(self.path)

    @unittest.skipIf(WINDOWS, POSIX_ONLY + " (RLIMIT_FSIZE, SIGXFSZ)")
    def test_file_size_limit_at_every_stage(self):
        # RLIMIT_FSIZE cuts the write of the new content at any length short of the whole.
        key = b"zol_live_" + b"k" * 200
        new = record(b"http://old", key)
        for limit in (0, 1, 2, len(new) // 2, len(new) - 2, len(new) - 1, len(new)):
            with self.subTest(limit=limit):
                write_config(self.config_home, self.OLD)

                def limit_file_size():
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                done = subprocess.run([ZOL_BIN, "auth", "set", key], env=self.env,
                                      capture_output=True, preexec_fn=limit_file_size, timeout=60)
                if limit < len(new):
                    self.assertEqual((done.returncode, done.stdout), (1, b""))
                    self.assertNotIn(b"kkkkkk", done.stderr)
                    self.assert_old_file_kept(done.stderr)
                else:
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (0, b"API key saved\n", b""))
                    self.assertEqual(read(self.path), new)
                    self.assertEqual(mode_of(self.path), 0o600)

    def run_with_private_mounts(self, script, *args):
        """Runs the shell script with args in a mount namespace of its own, so that its mounts
        go with it; then runs `zol auth set zol_live_new` as told by the script ("$@")."""
        if not can_make_private_mounts():
            self.skipTest("no mount namespace for this user")
        if WINDOWS:
            # Wine's server, started outside the namespace, opens and renames the files for
            # zol.exe, so it would see the directory without the test's mounts.
            self.skipTest("Wine's server opens files outside the test's mount namespace")
        return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                               "sh", *args, ZOL_BIN, "auth", "set", "zol_live_new"],
                              env=self.env, capture_output=True, timeout=60)

    def test_read_only_directory(self):
        if os.geteuid() != 0:
            os.chmod(self.directory, 0o500)
            self.addCleanup(os.chmod, self.directory, 0o700)
            done = subprocess.run([ZOL_BIN, "auth", "set", "zol_live_new"], env=self.env,
                                  capture_output=True, timeout=60)
        else:
            # Permission bits do not stop root: the directory is made read-only by a mount.
            done = self.run_with_private_mounts(
                'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" || exit 125\n'
                'shift; exec "$@"', self.directory)
        self.assertEqual((done.returncode, done.stdout), (1, b""), done)
        self.assert_old_file_kept(done.stderr)

    def test_full_disk(self):
        # A small file system of its own for the directory, filled up before auth set runs.
        # What it ends with is copied out, since the mount goes with the namespace.
        out = tempfile.mkdtemp(dir=self.config_home)
        done = self.run_with_private_mounts(
            'dir=$1 out=$2; shift 2\n'
            'cp "$dir/config.json" "$out/old.json" || exit 125\n'
            'mount -t tmpfs -o size=64k,mode=0700 zol-e2e "$dir" || exit 125\n'
            'cp "$out/old.json" "$dir/config.json" && chmod 600 "$dir/config.json" || exit 125\n'
            'dd if=/dev/zero of="$dir/.filler" bs=4096 2>/dev/null\n'
            '"$@"; rc=$?\n'
            'rm "$dir/.filler"\n'
            'cp "$dir/config.json" "$out/config.json" && ls -A "$dir" > "$out/listing"\n'
            'exit $rc', self.directory, out)
        self.assertNotEqual(done.returncode, 125, done)
        self.assertEqual((done.returncode, done.stdout), (1, b""), done)
        self.assertTrue(done.stderr.startswith(b"zol: ") and done.stderr.count(b"\n") == 1,
                        done.stderr)
        self.assertEqual(read(os.path.join(out, "config.json")), self.OLD)
        self.assertEqual(read(os.path.join(out, "listing")), b"config.json\n")

    def test_killed_at_random_points(self):
        # auth set runs again and again and is killed (SIGKILL) after a random time, while a
        # watcher reads the file as fast as it can: every read must give the old record or the
        # record of one of the keys given so far.
        valid = {self.OLD}
        seen_bad = []
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                try:
                    content = read(self.path)
                except FileNotFoundError:
                    content = None
                if content not in valid:
                    seen_bad.append(content)

        def auth_set(key):
            return subprocess.Popen([ZOL_BIN, "auth", "set", key], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # How long one run takes here (a sanitizer build is much slower), to spread the kills
        # over the whole of it.
        started = time.monotonic()
        for i in range(3):
            valid.add(record(b"http://old", b"zol_live_warm%d" % i))
            auth_set("zol_live_warm%d" % i).wait()
        duration = (time.monotonic() - started) / 3

        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        outcomes = {"killed": 0, "finished": 0}
        try:
            for i in range(200):
                key = "zol_live_kill%04d" % i
                valid.add(record(b"http://old", key.encode()))
                proc = auth_set(key)
                time.sleep(rng.uniform(0, 2 * duration))
                proc.kill()
                rc = proc.wait()
                outcomes["finished" if rc == 0 else "killed"] += 1
                self.assertIn(read(self.path), valid, "seed %d" % seed)
        finally:
            stop.set()
            watcher.join()
        self.assertEqual(seen_bad[:3], [], "seed %d" % seed)
        # Both kinds happened, or the test showed nothing.
        self.assertTrue(outcomes["killed"] and outcomes["finished"], outcomes)
        if not WINDOWS:  # the modes are POSIX only
            self.assertEqual(mode_of(self.path), 0o600)
            # Temporary files of killed runs may stay behind; like the file, only the owner
            # reads them.
            for name in os.listdir(self.directory):
                self.assertEqual(mode_of(os.path.join(self.directory, name)), 0o600, name)
        result = self.auth_set_once("zol_live_after")
        self.assertEqual((result.rc, result.err), (0, b""))
        self.assertEqual(read(self.path), record(b"http://old", b"zol_live_after"))

    def auth_set_once(self, key):
        return run_zol(["auth", "set", key], config_home=self.config_home)


if __name__ == "__main__":
    unittest.main()
