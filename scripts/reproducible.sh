#!/usr/bin/env bash
# Checks that the release files are reproducible: builds them twice from this commit with
# scripts/release.sh, in two different folders and a while apart, and compares them byte for
# byte. Where two files differ, diffoscope (Debian package diffoscope) shows where; the
# report goes to standard output and the script fails.
#
#   scripts/reproducible.sh [--only NAME,...] [WORK]   (WORK defaults to a new temporary folder)
#
# --only is passed to scripts/release.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

only=()
if [ "${1:-}" = --only ]; then only=(--only "$2"); shift 2; fi
work=${1:-$(mktemp -d -t zol-reproducible-XXXXXX)}
mkdir -p "$work"
echo "== first build, in $work/one"
scripts/release.sh "${only[@]}" --build "$work/one/build" --out "$work/one/release"
# A later time and another folder: neither may show in the files.
sleep 2
echo "== second build, in $work/second-build"
scripts/release.sh "${only[@]}" --build "$work/second-build/b" --out "$work/second-build/release"

status=0
for f in "$work/one/release"/*; do
  name=$(basename "$f")
  other=$work/second-build/release/$name
  if [ ! -f "$other" ]; then
    echo "== $name: missing from the second build"
    status=1
  elif cmp -s "$f" "$other"; then
    echo "== $name: the same"
  else
    echo "== $name: DIFFERS"
    status=1
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$f" "$other" || true
    fi
  fi
done
exit "$status"
