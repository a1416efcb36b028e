#!/usr/bin/env bash
# Installs what the Debian arm64 cross-build (cmake/debian-arm64.cmake) and its tests under qemu
# need: the arm64 architecture in dpkg, the cross compiler, the :arm64 development packages of
# libcurl, zlib, utf8proc and GoogleTest, the arm64 C++ runtime the test programs load, and
# qemu-user-static. Does nothing when all of it is there. Runs as root, or as a user who may use
# sudo without a password.
set -euo pipefail

packages=(crossbuild-essential-arm64 libcurl4-openssl-dev:arm64 zlib1g-dev:arm64
          libutf8proc-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64 qemu-user-static)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; return; fi
  sudo -n "$@"
}
# apt_get: apt-get through as_root, waiting for apt's locks.
# shellcheck source=scripts/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
((${#missing[@]})) || exit 0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "== adding the arm64 architecture to dpkg"
  as_root dpkg --add-architecture arm64
fi
apt_get update
apt_get install --no-install-recommends "${missing[@]}"
