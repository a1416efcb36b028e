#!/usr/bin/env bash
# Makes a minimal Debian system for each suite named, once per machine, and prints its folder:
#
#   scripts/debian-roots.sh [--arch ARCH] SUITE...     e.g. bullseye bookworm trixie
#
# The packaging tests install the release .deb into copies of these roots (an overlay mounted on
# top, so the root itself is never changed) and run zol there, the way a user of that release
# would. Each root is `debootstrap --variant=minbase` with ca-certificates added, from
# deb.debian.org, kept in ${XDG_CACHE_HOME:-~/.cache}/zol/roots/<suite>-<arch>-r<recipe> outside
# the checkout and reused when present. It is made in a temporary folder beside that one and
# renamed only once complete, under a lock, so that two runs at once make it once and a run that
# was stopped leaves nothing that looks ready. The time each root took goes to standard error.
# Needs root (debootstrap and chroot) and the network for the first run.
set -euo pipefail

recipe=1
arch=$(dpkg --print-architecture)
if [ "${1:-}" = --arch ]; then arch=$2; shift 2; fi
(($#)) || { echo "usage: scripts/debian-roots.sh [--arch ARCH] SUITE..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "debian-roots: debootstrap needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debian-roots: apt-get install debootstrap" >&2; exit 1; }

cache=${XDG_CACHE_HOME:-$HOME/.cache}/zol/roots
mkdir -p "$cache"
exec {lock}>"$cache/.lock"
flock "$lock"

for suite in "$@"; do
  root=$cache/$suite-$arch-r$recipe
  if [ ! -f "$root/.zol-root-complete" ]; then
    rm -rf "$root" "$root.partial"
    start=$(date +%s)
    echo "debian-roots: making $suite ($arch) in $root" >&2
    if ! debootstrap --variant=minbase --arch="$arch" --include=ca-certificates \
           "$suite" "$root.partial" http://deb.debian.org/debian >"$cache/$suite-$arch.log" 2>&1; then
      echo "debian-roots: debootstrap of $suite failed; see $cache/$suite-$arch.log" >&2
      # debootstrap unmounts what it mounted when it fails, but not always all of it.
      for m in proc sys dev/pts dev; do umount -l "$root.partial/$m" 2>/dev/null || true; done
      exit 1
    fi
    # The packages apt fetched and the lists of the mirror are of no use to the tests, which
    # install one local package that depends on nothing.
    rm -rf "$root.partial"/var/cache/apt/archives/*.deb "$root.partial"/var/lib/apt/lists/*_*
    touch "$root.partial/.zol-root-complete"
    mv "$root.partial" "$root"
    echo "debian-roots: $suite ($arch) took $(($(date +%s) - start)) s" >&2
  fi
  echo "$root"
done
