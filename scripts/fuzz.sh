#!/usr/bin/env bash
# Runs the libFuzzer targets one after another, each for a bounded time on a copy of its seed
# corpus (tests/fuzz/corpus/<target>), so nothing new is written into the checkout. A finding
# fails the run; libFuzzer's report and the input, hex-escaped and in base64, go to the log.
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
#
# BUILD_DIR defaults to build-fuzz (configured with -DZOL_FUZZ=ON, built with --target fuzz),
# SECONDS_PER_TARGET to 30, and the targets to all of them.
#
# Every run starts from the same random seed (ZOL_FUZZ_SEED, 1 by default), so a short run is a
# gate that passes or fails the same way on every machine and replays exactly: a faster machine
# only goes further down the same path. ZOL_FUZZ_SEED=0 lets libFuzzer pick a new seed each
# time, for runs that look for new findings.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${2:-30}
seed=${ZOL_FUZZ_SEED:-1}
shift $(($# > 2 ? 2 : $#))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(reindent config body trim flags url proxy gzip winpath headers)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zol-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The input of a finding in two forms a reader can paste back into a file.
show_input() {
  local file=$1
  echo "-- input $(basename "$file") ($(wc -c <"$file") bytes)"
  echo "hex-escaped: $(od -An -v -tx1 "$file" | tr -d ' \n' | sed 's/../\\x&/g')"
  echo "base64: $(base64 -w0 "$file")"
}

failed=()
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "== fuzz_$target: not built ($binary)"
    failed+=("$target")
    continue
  fi
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ -d "tests/fuzz/corpus/$target" ]; then
    cp -R "tests/fuzz/corpus/$target/." "$dir/corpus/"
  fi
  dict=()
  case "$target" in
    reindent | config) dict=(-dict=tests/fuzz/json.dict) ;;
    *) [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict") ;;
  esac
  # -timeout: one input taking this long is itself a finding. -rss_limit_mb: so is memory
  # beyond it (the largest legitimate input holds one 25 MiB answer).
  if "$binary" "${dict[@]}" -seed="$seed" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    echo "== fuzz_$target: no finding in ${seconds}s (${runs:-?} runs, seed $seed)"
  else
    echo "== fuzz_$target: FINDING"
    # The broken property first, then libFuzzer's own report without its progress lines.
    grep -A1 '^property broken' "$dir/log" || true
    grep -v '^#[0-9]' "$dir/log" | tail -n 60
    for input in "$dir/artifacts"/*; do
      [ -f "$input" ] && show_input "$input"
    done
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi
echo "fuzz targets: ${#targets[@]} ran ${seconds}s each without a finding"
