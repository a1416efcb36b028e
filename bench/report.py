"""Prints the medians of the hyperfine runs in a results directory, zol's ratio to each peer, and
peak resident memory, as a Markdown table ready for the README."""

import json
import os
import sys

CASES = ("small-http", "small-https-h2", "medium-https-h2", "text1m-plain", "large-plain", "large-gzip",
         "dense1m-plain", "dense-plain", "dense-gzip")


def label(command, base=""):
    if command.startswith("taskset "):
        command = command.split(" ", 3)[3]
    if base and base + " " in command:
        return "zol (base)"
    if " | jq" in command:
        return "curl \\| jq ." + (" (compressed)" if "--compressed" in command else "")
    if command.startswith("curl"):
        return "curl -o /dev/null" + (" --compressed" if "--compressed" in command else "")
    return "zol"


def main():
    results = sys.argv[1]
    base = sys.argv[2] if len(sys.argv) > 2 else ""
    print("| case | zol median | peer | peer median | zol / peer |")
    print("|---|---|---|---|---|")
    for case in CASES:
        path = os.path.join(results, case + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            runs = json.load(f)["results"]
        zol = next(r for r in runs if label(r["command"], base) == "zol")
        for peer in runs:
            if peer is zol:
                continue
            ratio = zol["median"] / peer["median"]
            print(f"| {case} | {zol['median'] * 1000:.1f} ms | {label(peer['command'], base)} "
                  f"| {peer['median'] * 1000:.1f} ms | {ratio:.2f}x |")
    rss = os.path.join(results, "rss.txt")
    if os.path.exists(rss):
        print()
        print("| case | zol peak RSS | answer | RSS / answer |")
        print("|---|---|---|---|")
        with open(rss) as f:
            for line in f:
                case, kilobytes, answer = line.split()
                peak = int(kilobytes) * 1024
                print(f"| {case} | {peak / 1e6:.1f} MB | {int(answer) / 1e6:.1f} MB "
                      f"| {peak / int(answer):.2f}x |")


if __name__ == "__main__":
    main()
