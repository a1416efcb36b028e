"""zol under a small stack (ulimit -s 64): every command, the configuration loaded and saved,
an exchange over HTTP and over HTTPS, and an answer large enough to be laid out on the helper
threads, whose stacks the limit also sizes where the C library takes it as their default.
"""

import json
import os
import resource
import subprocess
import unittest

from harness import POSIX_ONLY, SANITIZED, WINDOWS, ZOL_BIN, E2ETestCase, write_config, zol_env

STACK_BYTES = 64 * 1024


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK_BYTES, STACK_BYTES))


@unittest.skipIf(WINDOWS, POSIX_ONLY + " (RLIMIT_STACK)")
@unittest.skipIf(bool(os.environ.get("ZOL_QEMU_EXE")), "qemu-user itself needs a larger stack")
@unittest.skipIf(SANITIZED, "a sanitizer build's frames, with their redzones, need a larger stack")
class SmallStackTest(E2ETestCase):
    def run_small(self, *args, env=None, stdin=b""):
        child_env = zol_env(self.config_home, self.config_home, env)
        done = subprocess.run([ZOL_BIN, *args], input=stdin, capture_output=True, env=child_env,
                              preexec_fn=small_stack, timeout=120)
        return done

    def assertRan(self, done, out=None):
        self.assertEqual((done.returncode, done.stderr), (0, b""), done)
        if out is not None:
            self.assertEqual(done.stdout, out)

    def test_every_command_runs_in_a_64_kib_stack(self):
        token = self.standin.token
        self.assertRan(self.run_small("version"))
        # The first save makes the directories, the second replaces the file.
        for _ in range(2):
            self.assertRan(self.run_small("auth", "set", token), b"API key saved\n")
        large = json.dumps([{"id": "t%06d" % i, "text": "word " * 20, "n": [i, i * 2, {"k": None}]}
                            for i in range(20000)]).encode()
        for url in (self.standin.http_url, self.standin.https_url):
            write_config(self.config_home, json.dumps({"base_url": url, "api_key": token}))
            commands = [("quota",), ("list",), ("search", "x"), ("get", "abc"), ("status", "abc"),
                        ("submit", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
                        ("summary", "get", "abc"), ("summary", "set", "abc")]
            for args in commands:
                with self.subTest(url=url, args=args):
                    self.standin.reset()
                    self.standin.script(dict(status=200, body=b'{"ok":[1,{"a":"b"}]}'))
                    self.assertRan(self.run_small(*args, stdin=b"a summary"),
                                   b'{\n  "ok": [\n    1,\n    {\n      "a": "b"\n    }\n  ]\n}\n')
            with self.subTest(url=url, answer="large"):
                self.standin.reset()
                self.standin.script(dict(status=200, body=large))
                done = self.run_small("list")
                self.assertRan(done)
                self.assertEqual(json.loads(done.stdout), json.loads(large))


if __name__ == "__main__":
    unittest.main()
