#!/usr/bin/env python3
"""Holds every file of src/ against the rooms the build declares (cmake/rooms.cmake).

    check_layering.py SRC_DIR RULES_JSON

RULES_JSON is what the build wrote from its zol_library, zol_test and zol_program calls: for each
target its room, the files it claims, the rooms it may use (DEPS) and the third-party libraries it
links (LIBS). A source file belongs to the target that compiles it, and one that none compiles is
an error; a header belongs to the library of its folder. A file may include headers of its own
room and of the rooms its target uses, and the headers of a third-party library only when its
target links that library. A header of src/ is named in quotes; in angle brackets it is refused
(the build names src/ with -iquote, so the compiler refuses it too). The rooms' DEPS may not run
in a circle. Every break is reported as "src/<file>:<line>: <what it includes>: <the rule>"; the exit
status is 1 when there is any.
"""

import json
import os
import re
import sys

# After comments and line splices are gone (logical_lines), as the preprocessor sees them; "%:"
# is the digraph of "#". include_next and import are refused below: zol uses neither.
DIRECTIVE = re.compile(r"^\s*(?:#|%:)\s*(include|include_next|import)\b")
INCLUDE = re.compile(r'^\s*(?:#|%:)\s*include\s*([<"])([^>"]+)[>"]\s*$')
# What the lexer skips over whole: string and character literals (with an encoding prefix), the
# opening of a raw string, numbers (whose digit separators are quotes), names.
RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^ ()\\\t\v\f\n]{0,16})\(')
LITERAL = re.compile(r"""(?:u8|u|U|L)?(?:"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')""")
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
NAME = re.compile(r"[A-Za-z_][0-9A-Za-z_]*")
SOURCES = (".cpp", ".hpp", ".h", ".cc", ".hh", ".inc", ".ipp")
HEADERS = (".hpp", ".h", ".hh", ".inc", ".ipp")

# Third-party headers, by the target that brings them.
THIRD_PARTY = (
    ("curl/", "CURL::libcurl"),
    ("zlib.h", "ZLIB::ZLIB"),
    ("utf8proc.h", "zol::utf8proc"),
    ("gtest/", "GTest::gtest"),
    ("gmock/", "GTest::gtest"),
)


def logical_lines(text):
    """The lines of a source file as the preprocessor reads its directives: lines joined where
    one ends in a backslash, each comment turned into one blank, literals kept as they are. Each
    comes with the number of the physical line it starts on."""
    # Joined lines first, as the preprocessor does, keeping where each character was.
    chars, lines = [], []
    line, i = 1, 0
    while i < len(text):
        if text.startswith("\\\n", i) or text.startswith("\\\r\n", i):
            i += 2 if text[i + 1] == "\n" else 3
            line += 1
            continue
        chars.append(text[i])
        lines.append(line)
        line += text[i] == "\n"
        i += 1
    joined = "".join(chars)
    out, at = [], []  # the text without comments, and the line of each of its characters

    def keep(start, end):
        out.append(joined[start:end])
        at.extend(lines[start:end])

    i = 0
    while i < len(joined):
        if joined.startswith("//", i):
            end = joined.find("\n", i)
            i = len(joined) if end < 0 else end
            out.append(" ")
            at.append(lines[i - 1])
            continue
        if joined.startswith("/*", i):
            end = joined.find("*/", i + 2)
            out.append(" ")
            at.append(lines[i])
            i = len(joined) if end < 0 else end + 2
            continue
        m = RAW_OPEN.match(joined, i)
        if m:
            # A raw string's lines are none of the file's lines: only its line feeds are kept.
            end = joined.find(")" + m.group(1) + '"', m.end())
            end = len(joined) if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
            at.extend(lines[i:i + 2])
            for k in range(i, end):
                if joined[k] == "\n":
                    keep(k, k + 1)
            i = end
            continue
        m = LITERAL.match(joined, i) or NUMBER.match(joined, i) or NAME.match(joined, i)
        end = m.end() if m else i + 1
        keep(i, end)
        i = end
    result, start = [], 0
    clean = "".join(out)
    for text_line in clean.split("\n"):
        first = start + len(text_line) - len(text_line.lstrip())
        result.append((at[first] if first < len(at) else (at[-1] if at else 1), text_line))
        start += len(text_line) + 1
    return result


def room_of(path):
    """The room a path relative to src/ lies in: its first folder (none at the top of src/)."""
    return path.split("/", 1)[0] if "/" in path else None


def project_header(src_dir, header):
    """Whether an angle-bracket header names a file or a room of src/ (however it is spelt)."""
    first = header.replace("\\", "/").lstrip("./").split("/", 1)[0]
    return (os.path.exists(os.path.join(src_dir, header)) or
            (first != "" and os.path.isdir(os.path.join(src_dir, first))))


def listing(names):
    return ", ".join(sorted(names)) if names else "nothing"


def library_cycles(rules):
    """Rooms whose libraries' DEPS lead back to themselves, as "a -> b -> a" texts."""
    uses = {r["room"]: set(r["uses"]) for r in rules.values() if r["kind"] == "library"}
    found, state = [], {}

    def visit(room, path):
        state[room] = "open"
        for dep in sorted(uses.get(room, ())):
            if state.get(dep) == "open":
                found.append(" -> ".join(path[path.index(dep):] + [dep]))
            elif dep not in state:
                visit(dep, path + [dep])
        state[room] = "done"

    for room in sorted(uses):
        if room not in state:
            visit(room, [room])
    return found


def check(src_dir, rules):
    problems = []
    libraries = {r["room"]: name for name, r in rules.items() if r["kind"] == "library"}
    claimed = {f: name for name, r in rules.items() for f in r["files"]}
    linking = {}
    for name, r in rules.items():
        for lib in r["libs"]:
            linking.setdefault(lib, []).append(name)

    for cycle in library_cycles(rules):
        problems.append(f"the rooms' DEPS run in a circle: {cycle}")

    files = []
    for folder, _, names in os.walk(src_dir):
        for n in names:
            if n.endswith(SOURCES):
                files.append(os.path.relpath(os.path.join(folder, n), src_dir).replace(os.sep, "/"))

    for path in sorted(files):
        owner = claimed.get(path)
        if owner is None:
            owner = libraries.get(room_of(path))
            if owner is None:
                problems.append(f"src/{path}: belongs to no room: its folder declares no zol_library")
                continue
            if not path.endswith(HEADERS):
                problems.append(f"src/{path}: no target compiles it: name it in the SOURCES of "
                                f"{owner} or of a test in {rules[owner]['declared']}")
                continue
        rule = rules[owner]
        allowed = {rule["room"], *rule["uses"]}
        where = f"DEPS in {rule['declared']}"
        with open(os.path.join(src_dir, path), encoding="utf-8") as f:
            lines = logical_lines(f.read())
        for number, line in lines:
            directive = DIRECTIVE.match(line)
            if not directive:
                continue
            at = f"src/{path}:{number}"
            if directive.group(1) != "include":
                problems.append(f"{at}: {line.strip()}: only #include brings in a header")
                continue
            m = INCLUDE.match(line)
            if not m:
                problems.append(f"{at}: {line.strip()}: an include must name its header in quotes or "
                                f"angle brackets, so that its room can be told")
                continue
            kind, header = m.groups()
            if kind == '"':
                climbs = os.path.isabs(header) or ".." in header.split("/")
                if climbs or not os.path.isfile(os.path.join(src_dir, header)):
                    problems.append(f'{at}: includes "{header}", which is no file of src/: headers are '
                                    f'named from src/ ("room/name.hpp")')
                    continue
                if not header.endswith(SOURCES):
                    problems.append(f'{at}: includes "{header}", which is not a header this check reads: '
                                    f"name it .hpp, so that what it includes is checked too")
                    continue
                room = room_of(header)
                if room not in allowed:
                    problems.append(f'{at}: includes "{header}" from the room {room}, which {owner} may '
                                    f"not use: its {where} allow {listing(allowed - {rule['room']})}")
                continue
            if project_header(src_dir, header):
                problems.append(f'{at}: includes <{header}>, a header of src/: project headers are named '
                                f'in quotes ("room/name.hpp"), so that their room is checked')
                continue
            for prefix, lib in THIRD_PARTY:
                if header.startswith(prefix) and lib not in rule["libs"]:
                    problems.append(f"{at}: includes <{header}> of {lib}, which {owner} does not link: "
                                    f"only {listing(linking.get(lib, []))} may include it (LIBS)")
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check_layering.py SRC_DIR RULES_JSON", file=sys.stderr)
        return 2
    with open(argv[2], encoding="utf-8") as f:
        rules = json.load(f)
    problems = check(argv[1], rules)
    for p in problems:
        print(f"layering: {p}", file=sys.stderr)
    if problems:
        print(f"layering: {len(problems)} break(s) of the rooms' rules; cmake/rooms.cmake says how a "
              f"room declares what it uses", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
