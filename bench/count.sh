#!/usr/bin/env bash
# Counts the instructions that testing and laying out an answer takes, with valgrind's callgrind,
# which repeats exactly from run to run however busy the machine is: the 1 MB and 25 MB answers
# of long texts and of word-level timings (bench/make_answers.py), each through zol_json_count
# (bench/json_count.cpp). Prints instructions in all and per byte of answer. Under valgrind the
# processor offers AVX2 but not AVX-512, so these are the counts of the AVX2 path.
#
#   bench/count.sh [--build DIR] [--base PROGRAM]
#
# --build names a build directory configured with -DZOL_BENCH=ON (default build-bench, configured
# and built here when missing); --base adds the counts of another zol_json_count (one built from an
# earlier tree) beside them. This is a measurement, not a test: nothing here fails on a count.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
base=""
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    *) echo "usage: bench/count.sh [--build DIR] [--base PROGRAM]" >&2; exit 2 ;;
  esac
done

if [ ! -x "$build/bench/zol_json_count" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_TESTS=OFF -DZOL_BENCH=ON >/dev/null
  cmake --build "$build" --target zol_json_count >/dev/null
fi
count="$(realpath "$build/bench/zol_json_count")"
[ -z "$base" ] || base="$(realpath "$base")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/make_answers.py "$work"

# The instructions one program takes on one answer.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo "| answer | bytes | program | instructions | per byte |"
echo "|---|---|---|---|---|"
for answer in text1m large dense1m dense; do
  bytes=$(stat -c %s "$work/$answer.json")
  for program in "$count" ${base:+"$base"}; do
    n=$(instructions "$program" "$work/$answer.json")
    name=zol
    [ "$program" = "$count" ] || name="zol (base)"
    printf '| %s | %s | %s | %s | %s |\n' "$answer" "$bytes" "$name" "$n" \
      "$(/usr/bin/python3 -c "print(f'{$n / $bytes:.1f}')")"
  done
done
