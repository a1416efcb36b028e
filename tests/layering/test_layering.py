"""The layering check (scripts/check_layering.py) against the rules this build declares, and the
tables of rooms in doc/architecture.md against the same rules.

Each case copies src/ to a temporary tree, adds one include that a room may not have (or one
file no room owns), and runs the check there: it must fail, naming the file, the line and the
rule. The untouched copy must pass. Run by CTest, which passes ZOL_SOURCE_DIR (the checkout) and
ZOL_LAYERING_RULES (the rules the build wrote from src/*/CMakeLists.txt).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ZOL_SOURCE_DIR", "")
RULES = os.environ.get("ZOL_LAYERING_RULES", "")
CHECK = os.path.join(SOURCE_DIR, "scripts", "check_layering.py")


def last_include_line(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return max(i for i, line in enumerate(lines, 1) if line.startswith("#include"))


def add_line_after(path, number, text):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    lines.insert(number, text + "\n")
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        if not SOURCE_DIR or not RULES:
            raise AssertionError("ZOL_SOURCE_DIR and ZOL_LAYERING_RULES are not set (CTest sets them)")
        self.tmp = tempfile.mkdtemp(prefix="zol-layering-")
        self.src = os.path.join(self.tmp, "src")
        shutil.copytree(os.path.join(SOURCE_DIR, "src"), self.src)
        with open(RULES, encoding="utf-8") as f:
            self.rules = json.load(f)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_check(self):
        rules = os.path.join(self.tmp, "rules.json")
        with open(rules, "w", encoding="utf-8") as f:
            json.dump(self.rules, f)
        return subprocess.run([sys.executable, CHECK, self.src, rules], capture_output=True, text=True,
                              timeout=120)

    def check_with(self, file, *added):
        """Runs the check with the lines added after the last include of the file, which is put
        back afterwards; gives the check's result and the number of the first added line."""
        path = os.path.join(self.src, file)
        at = last_include_line(path) + 1
        for offset, line in enumerate(added):
            add_line_after(path, at - 1 + offset, line)
        try:
            return self.run_check(), at
        finally:
            shutil.copy(os.path.join(SOURCE_DIR, "src", file), path)

    def assert_refused(self, file, added, message):
        """The check refuses the file with the lines added, naming the first added line (or
        the one given with the message as (offset, text)) and the rule."""
        offset, message = message if isinstance(message, tuple) else (0, message)
        done, at = self.check_with(file, *([added] if isinstance(added, str) else added))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"layering: src/{file}:{at + offset}: {message}", done.stderr)

    def test_the_tree_as_it_is_passes(self):
        done = self.run_check()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")

    def test_an_include_a_room_did_not_declare_fails_naming_the_file_and_the_rule(self):
        cases = [
            # A pure room reaching up to the handlers, the text room reaching up to JSON, a
            # header reaching sideways to the HTTP room's Buffer, and a test beyond its DEPS.
            ("json/encode.cpp", '#include "commands/commands.hpp"',
             '"commands/commands.hpp" from the room commands, which zol_json may not use: '
             "its DEPS in src/json/CMakeLists.txt allow base, text"),
            ("text/text.cpp", '#include "json/scanner.hpp"',
             '"json/scanner.hpp" from the room json, which zol_text may not use: '
             "its DEPS in src/text/CMakeLists.txt allow nothing"),
            ("json/layout.hpp", '#include "http/buffer.hpp"',
             '"http/buffer.hpp" from the room http, which zol_json may not use'),
            ("platform/streams.hpp", '#include "config/config.hpp"',
             '"config/config.hpp" from the room config, which zol_platform may not use'),
            ("json/scanner_test.cpp", '#include "http/url.hpp"',
             '"http/url.hpp" from the room http, which zol_json_test may not use'),
        ]
        for file, include, rule in cases:
            with self.subTest(file=file, include=include):
                self.assert_refused(file, include, f"includes {rule}")

    def test_a_header_not_named_from_src_fails(self):
        commands = os.path.join(self.src, "commands", "commands.hpp")
        cases = [
            ('#include "../commands/commands.hpp"',
             'includes "../commands/commands.hpp", which is no file of src/'),
            ('#include "json/../commands/commands.hpp"', "which is no file of src/"),
            (f'#include "{commands}"', "which is no file of src/"),
            ("#include ZOL_HEADER", "an include must name its header in quotes or angle brackets"),
        ]
        for include, rule in cases:
            with self.subTest(include=include):
                done, at = self.check_with("json/encode.cpp", include)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"src/json/encode.cpp:{at}: ", done.stderr)
                self.assertIn(rule, done.stderr)

    def test_a_file_the_check_does_not_read_cannot_be_included(self):
        # Its own includes would go unchecked.
        with open(os.path.join(self.src, "json", "table.def"), "w", encoding="utf-8") as f:
            f.write('#include "http/url.hpp"\n')
        self.assert_refused("json/encode.cpp", '#include "json/table.def"',
                            'includes "json/table.def", which is not a header this check reads')

    def test_a_project_header_in_angle_brackets_fails_even_of_its_own_room(self):
        # The compiler would not find it either (-iquote), but the check says why.
        for include in ("<http/url.hpp>", "<json/encode.hpp>", "<./http/url.hpp>", "<json/../http/url.hpp>",
                        "<commands/no_such.hpp>"):
            with self.subTest(include=include):
                self.assert_refused("json/encode.cpp", "#include " + include,
                                    f"includes {include}, a header of src/: project headers are named in quotes")

    def test_an_include_the_preprocessor_reads_is_read_however_it_is_written(self):
        rule = 'includes "commands/commands.hpp" from the room commands, which zol_json may not use'
        cases = [
            ('/* a comment */ #include "commands/commands.hpp"', rule),
            ('# /* a comment */ include "commands/commands.hpp" // and another', rule),
            ('%:include "commands/commands.hpp"', rule),
            (("#include \\", '"commands/commands.hpp"'), rule),
            (("# \\", 'include "commands/commands.hpp"'), rule),
            (("/* a comment", 'over lines */ #include "commands/commands.hpp"'), (1, rule)),
            (('[[maybe_unused]] static const char* kOpen = "/*";', '#include "commands/commands.hpp"'), (1, rule)),
            (("[[maybe_unused]] static const int kMillion = 1'000'000;", '#include "commands/commands.hpp"'),
             (1, rule)),
            ("#include_next <http/url.hpp>", "#include_next <http/url.hpp>: only #include brings in a header"),
            ('#import "commands/commands.hpp"', '#import "commands/commands.hpp": only #include brings in a header'),
        ]
        for added, message in cases:
            with self.subTest(added=added):
                self.assert_refused("json/encode.cpp", added, message)

    def test_what_only_looks_like_an_include_passes(self):
        cases = [
            ("// #include \"commands/commands.hpp\"",),
            ("/*", '#include "commands/commands.hpp"', "*/"),
            ('[[maybe_unused]] static const char* kText = R"(', '#include "commands/commands.hpp"', ')";'),
        ]
        for added in cases:
            with self.subTest(added=added):
                done, _ = self.check_with("json/encode.cpp", *added)
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_third_party_header_outside_the_room_that_links_it_fails(self):
        cases = [
            ("config/config.cpp", "#include <curl/curl.h>", "<curl/curl.h> of CURL::libcurl, which zol_config "
             "does not link: only zol_http may include it"),
            ("json/scanner.cpp", "#include <utf8proc.h>", "<utf8proc.h> of zol::utf8proc, which zol_json "
             "does not link: only zol_text may include it"),
            ("api/client.cpp", "#include <zlib.h>", "<zlib.h> of ZLIB::ZLIB, which zol_api does not link"),
        ]
        for file, include, rule in cases:
            with self.subTest(file=file):
                self.assert_refused(file, include, f"includes {rule}")

    def test_a_source_file_no_target_compiles_fails(self):
        with open(os.path.join(self.src, "api", "service.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "api/client.hpp"\n')
        done = self.run_check()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("src/api/service.cpp: no target compiles it: name it in the SOURCES of zol_api or of a "
                      "test in src/api/CMakeLists.txt", done.stderr)

    def test_a_folder_without_a_library_fails(self):
        os.mkdir(os.path.join(self.src, "extra"))
        with open(os.path.join(self.src, "extra", "extra.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "base/error.hpp"\n')
        done = self.run_check()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("src/extra/extra.cpp: belongs to no room", done.stderr)

    def test_rooms_that_use_each_other_fail(self):
        self.rules["zol_text"]["uses"].append("json")
        done = self.run_check()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("the rooms' DEPS run in a circle: text -> json -> text", done.stderr)


class ReadmeTable(unittest.TestCase):
    """The tables of rooms in doc/architecture.md and test programs say what the build declares."""

    LIBS = {"libcurl": "CURL::libcurl", "zlib": "ZLIB::ZLIB", "utf8proc": "zol::utf8proc",
            "GoogleTest": "GTest::gtest"}

    def test_each_row_names_the_declared_deps_and_libs(self):
        with open(RULES, encoding="utf-8") as f:
            rules = json.load(f)
        with open(os.path.join(SOURCE_DIR, "doc", "architecture.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("## How the code is laid out"):]
        rows = {}
        for line in section.splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if line.startswith("|") and len(cells) >= 4:
                target = next((c.split()[0].strip("`") for c in cells[:2] if c.startswith("`zol")), None)
                if target in rules:
                    rows[target] = (cells[-2], cells[-1])
        self.assertEqual(set(rows), set(rules))

        def names(cell):
            return set() if cell in ("", "nothing") else {n.strip() for n in cell.split(",")}

        for target, (deps, libs) in sorted(rows.items()):
            with self.subTest(target=target):
                rule = rules[target]
                declared = set(rule["uses"])
                if rule["kind"] == "test":
                    declared -= {rule["room"]}
                self.assertEqual(names(deps), declared)
                self.assertEqual({self.LIBS[n] for n in names(libs)}, set(rule["libs"]))


if __name__ == "__main__":
    unittest.main()
