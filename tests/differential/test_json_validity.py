"""zol's JSON validity test against a judge written apart from zol's scanner.

The judge is Python's json module (the C scanner) with its extensions turned off: NaN, Infinity
and -Infinity are refused, control characters in strings are refused (strict), and the whole text
must be one value with only JSON white space around it. Where zol's rules differ from the
module's, the judge checks them itself:
- nesting deeper than 10000 levels is not valid (the module only knows Python's recursion limit);
- bytes inside strings are not tested for UTF-8: each byte that is not valid UTF-8 becomes a lone
  surrogate (surrogateescape), which the module takes inside a string and refuses anywhere else;
- an escaped lone surrogate (\\ud800) is valid, as it is for the module.

Thousands of documents are generated and mutated; zol_json_verdicts (built with the tests) prints
zol's verdict on each, and every one must match. ZOL_DIFF_SEED and ZOL_DIFF_DOCS change the seed
and the number of documents for longer runs.
"""

import json
import json.decoder
import json.scanner
import os
import random
import subprocess
import sys
import threading
import unittest

HELPER = os.environ.get("ZOL_JSON_VERDICTS", "")
# A cross-built helper runs under the build's emulator (qemu-user-static for arm64).
EMULATOR = [os.environ["ZOL_EMULATOR"]] if os.environ.get("ZOL_EMULATOR") else []
MAX_DEPTH = 10000
SEED = int(os.environ.get("ZOL_DIFF_SEED", "20240610"))
DOCS = int(os.environ.get("ZOL_DIFF_DOCS", "6000"))


class Refused(ValueError):
    """A constant (NaN, Infinity, -Infinity) that JSON does not have."""


def _refuse_constant(name):
    raise Refused(name)


def _ignore(_value):
    # Numbers are not converted: a 5000-digit integer is valid JSON, whatever Python's limit on
    # converting it says.
    return None


def nesting_depth(data: bytes) -> int:
    """The deepest nesting of objects and arrays, counting brackets outside strings. Exact for
    valid JSON; for anything else the document is invalid whatever this says."""
    depth = deepest = 0
    in_string = escaped = False
    for byte in data:
        if in_string:
            if escaped:
                escaped = False
            elif byte == 0x5C:
                escaped = True
            elif byte == 0x22:
                in_string = False
        elif byte == 0x22:
            in_string = True
        elif byte in (0x5B, 0x7B):
            depth += 1
            deepest = max(deepest, depth)
        elif byte in (0x5D, 0x7D):
            depth -= 1
    return deepest


def reference_valid(data: bytes) -> bool:
    if nesting_depth(data) > MAX_DEPTH:
        return False
    text = data.decode("utf-8", "surrogateescape")
    try:
        json.loads(text, strict=True, parse_constant=_refuse_constant, parse_int=_ignore,
                   parse_float=_ignore, object_pairs_hook=_ignore)
    except (ValueError, RecursionError):
        return False
    return True


def reference_verdicts(docs):
    """The judge's verdicts, computed on a thread with room for 10000 levels of recursion."""
    result = []
    old_limit = sys.getrecursionlimit()
    old_stack = threading.stack_size(512 << 20)
    try:
        sys.setrecursionlimit(4 * MAX_DEPTH + 1000)
        worker = threading.Thread(target=lambda: result.extend(reference_valid(d) for d in docs))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(old_stack)
        sys.setrecursionlimit(old_limit)
    if len(result) != len(docs):
        raise AssertionError("the reference stopped early")
    return result


def zol_verdicts(docs):
    """(isValidJSON, reindentJSON gave a text) for each document, from zol_json_verdicts."""
    payload = b"".join(b"%d\n%s" % (len(d), d) for d in docs)
    done = subprocess.run(EMULATOR + [HELPER], input=payload, stdout=subprocess.PIPE, check=True, timeout=600)
    lines = done.stdout.split(b"\n")[:-1]
    if len(lines) != len(docs):
        raise AssertionError("zol_json_verdicts answered %d of %d documents" % (len(lines), len(docs)))
    # The third mark says whether zol agreed with the byte-at-a-time reference (verdict and layout).
    for doc, line in zip(docs, lines):
        if line[2:3] != b"=":
            raise AssertionError("zol and the reference differ on %r" % doc[:200])
    # The second verdict is None where the helper did not re-indent (a large document).
    return [(line[0:1] == b"1", None if line[1:2] == b"-" else line[1:2] == b"1") for line in lines]


# ---- generated documents -------------------------------------------------------------------

WHITE = [b"", b"", b" ", b"\n", b"\t", b"\r", b"  ", b"\r\n", b" \t\n"]
ESCAPES = [b'\\"', b"\\\\", b"\\/", b"\\b", b"\\f", b"\\n", b"\\r", b"\\t"]
RAW = [b"\x7f", b"\xc3\xa9", b"\xe2\x80\xa8", b"\xef\xbf\xbd", b"\xf0\x9f\x98\x80",
       # Bytes that are no valid UTF-8: stray continuation, bad lead, overlong, encoded surrogate,
       # above U+10FFFF, cut short.
       b"\x80", b"\xff", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x80", b"\xc3"]


class Generator:
    def __init__(self, rng):
        self.rng = rng

    def ws(self):
        return self.rng.choice(WHITE)

    def string(self):
        rng = self.rng
        parts = [b'"']
        for _ in range(rng.randrange(8)):
            kind = rng.randrange(5)
            if kind == 0:
                parts.append(bytes(rng.choice(b"abcxyz ABC019-_.:,[]{}'")
                                   for _ in range(rng.randrange(1, 6))))
            elif kind == 1:
                parts.append(rng.choice(ESCAPES))
            elif kind == 2:
                # \u escapes, lone surrogates among them, in either case.
                unit = rng.choice([rng.randrange(0x10000), rng.randrange(0xD800, 0xE000)])
                parts.append((rng.choice(["\\u%04x", "\\u%04X"]) % unit).encode())
            else:
                parts.append(rng.choice(RAW))
        parts.append(b'"')
        return b"".join(parts)

    def number(self):
        rng = self.rng
        out = b"-" if rng.random() < 0.3 else b""
        out += b"0" if rng.random() < 0.3 else (str(rng.randrange(1, 10)).encode() +
                                               b"".join(str(rng.randrange(10)).encode()
                                                        for _ in range(rng.randrange(6))))
        if rng.random() < 0.3:
            out += b"." + b"".join(str(rng.randrange(10)).encode() for _ in range(rng.randrange(1, 4)))
        if rng.random() < 0.3:
            out += rng.choice([b"e", b"E"]) + rng.choice([b"", b"+", b"-"]) + str(rng.randrange(400)).encode()
        return out

    def value(self, depth=0):
        rng = self.rng
        kind = rng.randrange(7 if depth < 5 else 5)
        if kind == 0:
            return self.string()
        if kind == 1:
            return self.number()
        if kind in (2, 3, 4):
            return rng.choice([b"true", b"false", b"null", b"0", b'""'])
        if kind == 5:
            items = [self.ws() + self.value(depth + 1) + self.ws() for _ in range(rng.randrange(4))]
            return b"[" + (b",".join(items) if items else self.ws()) + b"]"
        members = [self.ws() + self.string() + self.ws() + b":" + self.ws() + self.value(depth + 1) + self.ws()
                   for _ in range(rng.randrange(4))]
        return b"{" + (b",".join(members) if members else self.ws()) + b"}"

    def document(self):
        return self.ws() + self.value() + self.ws()


INSERTS = [b" ", b"\t", b"\n", b"\r", b"\x0b", b"\x0c", b"\xc2\xa0", b"\xef\xbb\xbf", b"\x00", b"\x1f",
           b'"', b"\\", b",", b":", b"[", b"]", b"{", b"}", b"-", b"+", b".", b"e", b"E", b"0", b"01",
           b"Infinity", b"-Infinity", b"NaN", b"true", b"nul", b"\\u", b"\\ud800", b"\\x41", b"\\U0041",
           b"\\u+123", b"\\u1_23", b"\x80", b"\xff", b"'", b"/*c*/", b"//"]


def mutate(rng, doc):
    data = bytearray(doc)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(data) + 1)
        op = rng.randrange(6)
        if op == 0:
            data[at:at] = rng.choice(INSERTS)
        elif op == 1 and data:
            del data[min(at, len(data) - 1):at + rng.randrange(1, 4)]
        elif op == 2 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif op == 3:
            del data[at:]
        elif op == 4 and at < len(data):
            end = min(len(data), at + rng.randrange(1, 8))
            data[end:end] = data[at:end]
        elif op == 5 and at + 1 < len(data):
            data[at], data[at + 1] = data[at + 1], data[at]
    return bytes(data)


def deep(depth, opener=b"[", closer=b"]", inner=b"", tail=b""):
    return opener * depth + inner + closer * depth + tail


# Documents whose verdict is known: both zol and the judge must give it.
KNOWN = [
    (b"", False), (b" \n\t\r", False), (b"\xef\xbb\xbf{}", False), (b"{}\x00", False), (b"{} {}", False),
    (b"[1,]", False), (b'{"a":1,}', False), (b"[01]", False), (b"[1.]", False), (b"[.5]", False),
    (b"[1e]", False), (b"[1e+]", False), (b"[-]", False), (b"[+1]", False), (b"[0x1]", False),
    (b"[NaN]", False), (b"[Infinity]", False), (b"-Infinity", False), (b'"\\x41"', False),
    (b'"\\u12"', False), (b'"\\u12g4"', False), (b'"\\u+123"', False), (b'"\\u1_23"', False),
    (b'"\t"', False), (b'"\x1f"', False), (b"\xff", False), (b"[\xc2\xa0]", False), (b"[1\x0b]", False),
    (b"[1\x0c]", False), (b'{"a" 1}', False), (b"{1:2}", False), (b"[1 2]", False), (b"tru", False),
    (b"nulll", False), (b"'a'", False), (b"[1]/*c*/", False),
    (b"[-0]", True), (b'"\\ud800"', True), (b'"\\udc00\\ud800"', True), (b'"\\uD834\\uDD1E"', True),
    (b'"\x7f"', True), (b'"\xff"', True), (b'"\xc0\x80"', True), (b'"\xed\xa0\x80"', True),
    (b'["\xe2\x80"]', True), (b'"a"  \n', True), (b"1" * 5000, True), (b"1e400", True),
    (b"-0.0E-0", True), (b" [ ] ", True), (b'{"":""}', True), (b'"' + b"x" * 100000 + b'"', True),
    (deep(MAX_DEPTH - 1), True), (deep(MAX_DEPTH), True), (deep(MAX_DEPTH + 1), False),
    (deep(MAX_DEPTH, b'{"a":', b"}", b"1"), True), (deep(MAX_DEPTH + 1, b'{"a":', b"}", b"1"), False),
    (deep(MAX_DEPTH // 2, b'[{"k":', b"}]", b"null"), True),
    (deep(MAX_DEPTH // 2 + 1, b'[{"k":', b"}]", b"null"), False),
    (deep(MAX_DEPTH, inner=b'"[[[[{{{{"'), True), (deep(MAX_DEPTH, tail=b" x"), False),
    (deep(MAX_DEPTH + 1)[:-1], False), (deep(MAX_DEPTH)[:-1], False),
]


@unittest.skipUnless(HELPER, "ZOL_JSON_VERDICTS names the helper that prints zol's verdicts")
class JSONValidity(unittest.TestCase):
    def setUp(self):
        # The pure-Python fallback reads \\u escapes with int(), which takes "+123" and "1_23".
        self.assertIsNotNone(json.scanner.c_make_scanner, "the judge needs json's C scanner")
        self.assertIsNotNone(json.decoder.c_scanstring, "the judge needs json's C scanner")

    def compare(self, docs):
        want = reference_verdicts(docs)
        got = zol_verdicts(docs)
        mismatches = []
        for doc, judged, (valid, reindented) in zip(docs, want, got):
            if valid != judged or reindented not in (None, valid):
                mismatches.append("%r...: zol valid=%s reindent=%s, judge=%s"
                                  % (doc[:120], valid, reindented, judged))
        self.assertEqual(mismatches, [], "%d of %d documents differ" % (len(mismatches), len(docs)))
        return want

    def test_known_documents(self):
        docs = [d for d, _ in KNOWN]
        want = self.compare(docs)
        self.assertEqual(want, [v for _, v in KNOWN], "the judge itself got a known verdict wrong")

    def test_generated_and_mutated_documents(self):
        rng = random.Random(SEED)
        gen = Generator(rng)
        generated = [gen.document() for _ in range(DOCS // 3)]
        mutated = [mutate(rng, rng.choice(generated)) for _ in range(DOCS - len(generated))]
        docs = generated + mutated
        want = self.compare(docs)
        # A useful mix: neither side of the verdict may be rare.
        self.assertGreater(sum(want), len(docs) // 5)
        self.assertGreater(len(docs) - sum(want), len(docs) // 5)

    def test_mutated_deep_documents(self):
        rng = random.Random(SEED + 1)
        bases = [deep(MAX_DEPTH), deep(MAX_DEPTH - 1, b'{"a":[', b"]}", b'"\xff"'),
                 deep(MAX_DEPTH // 2, b"[{\"\":", b"}]", b"0")]
        docs = []
        for _ in range(60):
            base = rng.choice(bases)
            data = bytearray(base)
            at = rng.choice([rng.randrange(len(data)), rng.randrange(MAX_DEPTH - 50, MAX_DEPTH + 50)])
            data[at:at] = rng.choice([b"[", b"]", b"{}", b",", b" ", b'"', b"[[", b"]]"])
            docs.append(bytes(data))
        self.compare(docs)


if __name__ == "__main__":
    unittest.main()
