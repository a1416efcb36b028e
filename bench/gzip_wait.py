"""The helper of gzip_wait.sh.

  gzip_wait.py answers DIR      writes a5.json and a10.json (about 5 and 10 MB of transcripts, the
                                shape make_answers.py gives them) with a .gz beside each
  gzip_wait.py report JSON...   prints every run of each command of each hyperfine result: a
                                histogram side by side, then the runs that waited, median, p90
  gzip_wait.py silences WARMUP CAPTURE.txt JSON
                                counts, per command of the hyperfine result, the connections of
                                CAPTURE.txt (tcpdump -nn -tt of the run) with a silence of 30 ms
                                or more before their first FIN; hyperfine opened WARMUP + runs
                                connections per command, one command after the other

A run "waited" when it took at least 30 ms more than the fastest run of its command: a delayed
acknowledgement costs 40 ms or more, noise on an idle machine a few."""

import json
import os
import random
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_answers  # noqa: E402

WAIT_MS = 30
BIN_MS = 5


def answers(directory):
    rng = random.Random(1)
    for name, size in (("a5.json", 5_000_000), ("a10.json", 10_000_000)):
        data = json.dumps(make_answers.answer(size, rng), ensure_ascii=False, separators=(",", ":"))
        make_answers.write(directory, name, data.encode())


def percentile(sorted_ms, fraction):
    """The nearest-rank percentile: the smallest run at or above the fraction of the runs."""
    rank = max(1, -(-len(sorted_ms) * fraction // 1))
    return sorted_ms[int(rank) - 1]


def report(path):
    with open(path) as f:
        results = json.load(f)["results"]
    case = os.path.splitext(os.path.basename(path))[0]
    columns = [(r["command"], sorted(t * 1000 for t in r["times"])) for r in results]
    print(f"## {case}: every run, {BIN_MS} ms bins (runs per bin)")
    width = max(12, *(len(name) for name, _ in columns))
    print("ms".rjust(9) + "".join(name.rjust(width + 2) for name, _ in columns))
    low = int(min(ms[0] for _, ms in columns) // BIN_MS) * BIN_MS
    high = int(max(ms[-1] for _, ms in columns) // BIN_MS) * BIN_MS
    for start in range(low, high + 1, BIN_MS):
        counts = [sum(1 for t in ms if start <= t < start + BIN_MS) for _, ms in columns]
        cells = "".join((str(n) if n else ".").rjust(width + 2) for n in counts)
        print(f"{start:4d}-{start + BIN_MS:<4d}" + cells)
    print()
    print(f"| {case} | runs | waited (>= fastest + {WAIT_MS} ms) | fastest | median | p90 | slowest |")
    print("|---|---|---|---|---|---|---|")
    for name, ms in columns:
        waited = sum(1 for t in ms if t >= ms[0] + WAIT_MS)
        print(f"| {name} | {len(ms)} | {waited} ({100 * waited / len(ms):.0f} %) | {ms[0]:.1f} ms "
              f"| {statistics.median(ms):.1f} ms | {percentile(ms, 0.9):.1f} ms | {ms[-1]:.1f} ms |")
    print()


def connections(capture):
    """Each connection's packet times up to its first FIN, in the order the connections opened."""
    opened = []
    current = {}  # by the connection's two ends; a later connection may reuse them
    with open(capture) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 7 or fields[1] != "IP":
                continue
            ends = tuple(sorted((fields[2], fields[4].rstrip(":"))))
            flags = fields[6]
            if flags.startswith("[S]"):
                current[ends] = {"times": [], "closed": False}
                opened.append(current[ends])
            connection = current.get(ends)
            if connection is None or connection["closed"]:
                continue
            connection["times"].append(float(fields[0]))
            connection["closed"] = "F" in flags
    return [c["times"] for c in opened]


def silences(warmup, capture, path):
    with open(path) as f:
        results = json.load(f)["results"]
    per_command = warmup + len(results[0]["times"])
    opened = connections(capture)
    # The connections before hyperfine's (a readiness check) are the ones beyond its count.
    opened = opened[len(opened) - per_command * len(results):]
    case = os.path.splitext(os.path.basename(path))[0]
    print(f"| {case} | connections | with a silence >= {WAIT_MS} ms | longest silence |")
    print("|---|---|---|---|")
    for index, result in enumerate(results):
        mine = opened[index * per_command:(index + 1) * per_command]
        longest = [max((b - a for a, b in zip(t, t[1:])), default=0) * 1000 for t in mine]
        waited = sum(1 for ms in longest if ms >= WAIT_MS)
        print(f"| {result['command']} | {len(mine)} | {waited} | {max(longest, default=0):.1f} ms |")
    print()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "answers":
        answers(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "report":
        for path in sys.argv[2:]:
            report(path)
    elif len(sys.argv) == 5 and sys.argv[1] == "silences":
        silences(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
