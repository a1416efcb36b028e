#!/usr/bin/env bash
# Makes every release file of this commit into one folder, with SHA256SUMS over them. From the
# portable static program of each Linux architecture, three packages of the same files:
#   zol-<version>-linux-x86_64.tar.gz, zol-<version>-linux-aarch64.tar.gz   any Linux
#   zol_<version>_amd64.deb, zol_<version>_arm64.deb         Debian, Ubuntu (depend on nothing)
#   zol-<version>-1.x86_64.rpm, zol-<version>-1.aarch64.rpm  Fedora, RHEL, openSUSE, ...
# and from the Windows build:
#   zol-<version>-windows-x86_64.zip                       zol.exe, README.md, LICENSE.txt
#   zol-<version>-windows-x86_64.msi                       the same, installed under Program
#                                                          Files with the folder on the Path
#
#   scripts/release.sh [--out DIR] [--build DIR] [--only NAME,...]
#
# DIR defaults to release/ (the files) and build-release/ (the builds) in the checkout. --only
# makes the files of some builds: linux-x86_64, linux-aarch64, windows-x86_64 (deb-amd64 and
# deb-arm64 are other names of the first two, whose builds make the Debian packages).
#
# The files are reproducible: built again from the same commit, in another folder, at another
# time, they come out byte for byte the same. Every date inside them is the commit's
# (SOURCE_DATE_EPOCH, which CPack uses for the archives' entries), the build and dependency
# folders are mapped out of the programs (-ffile-prefix-map), zol.exe carries no link time, and
# the archives list their entries in a fixed order (the tarballs sorted by name) with root as
# owner; the rpm packages take their build time from SOURCE_DATE_EPOCH and name no build host.
# scripts/reproducible.sh builds twice and compares. The libraries come from
# scripts/windows-deps.sh and scripts/linux-static-deps.sh (cached per machine).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

out=$src/release
build=$src/build-release
only=linux-x86_64,linux-aarch64,windows-x86_64
while (($#)); do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: scripts/release.sh [--out DIR] [--build DIR] [--only NAME,...]" >&2; exit 2 ;;
  esac
done
only=${only//deb-amd64/linux-x86_64}
only=${only//deb-arm64/linux-aarch64}
for name in ${only//,/ }; do
  case $name in
    linux-x86_64 | linux-aarch64 | windows-x86_64) ;;
    *) echo "release: no release build named $name" >&2; exit 2 ;;
  esac
done
wanted() { [[ ",$only," == *",$1,"* ]]; }
jobs=${ZOL_JOBS:-2}

SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(zol VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
echo "== release $version of $(git -C "$src" rev-parse --short HEAD), dated $(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ)"
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
  echo "release: the checkout has changes that are not committed; the files would not be the commit's" >&2
  exit 1
fi

echo "== libraries and packages (built once per machine, then cached)"
windeps="" linuxdeps_x86_64="" linuxdeps_aarch64=""
if wanted windows-x86_64; then windeps=$(scripts/windows-deps.sh); fi
if wanted linux-x86_64; then linuxdeps_x86_64=$(scripts/linux-static-deps.sh x86_64); fi
if wanted linux-aarch64; then linuxdeps_aarch64=$(scripts/linux-static-deps.sh aarch64); fi

rm -rf "$out"
mkdir -p "$out" "$build"

# One Release build without tests, its folders mapped out of everything it writes, then its
# package. $1 names the build, the rest are configure options.
release_build() {
  local name=$1 dir=$build/$1 maps
  shift
  maps="-ffile-prefix-map=$src=. -ffile-prefix-map=$dir=."
  for deps in "$windeps" "$linuxdeps_x86_64" "$linuxdeps_aarch64"; do
    [ -z "$deps" ] || maps+=" -ffile-prefix-map=$deps=/deps"
  done
  echo "== $name"
  rm -rf "$dir"
  # Through the environment, which CMake adds to a toolchain file's own flags rather than
  # replacing them.
  CXXFLAGS="$maps" cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_TESTS=OFF \
    "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  (cd "$dir" && cpack -B "$dir/package" >/dev/null)
}

# CPack lists a tarball's entries in the order it installed them. They are written again sorted
# by name, dated from the commit, owned by root and with the modes of a umask of 022 whatever
# this machine's, and compressed with no name or time in the gzip header.
sorted_tarball() {   # the archive CPack made, the file to write
  local from=$1 to=$2 tmp top
  tmp=$(mktemp -d)
  tar -C "$tmp" -xzf "$from"
  top=$(basename "$from" .tar.gz)
  [ -d "$tmp/$top" ] || { echo "release: $from holds no folder $top" >&2; exit 1; }
  tar -C "$tmp" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=u+w,go-w,a+rX --format=gnu -cf - "$top" | gzip -n -9 >"$to"
  rm -rf "$tmp"
}

# The portable build of one architecture: its tarball, .deb and .rpm. $1 is the machine's name
# for it, $2 Debian's, $3 the static libraries' prefix.
linux_release() {
  local arch=$1 debian_arch=$2 deps=$3 made
  release_build "linux-$arch" --toolchain "$src/cmake/linux-musl-$arch.cmake" \
    -DZOL_LINUXDEPS_PREFIX="$deps"
  made=$build/linux-$arch/package
  sorted_tarball "$made/zol-$version-linux-$arch.tar.gz" "$out/zol-$version-linux-$arch.tar.gz"
  cp "$made/zol_${version}_$debian_arch.deb" "$made/zol-$version-1.$arch.rpm" "$out/"
}
if wanted linux-x86_64; then linux_release x86_64 amd64 "$linuxdeps_x86_64"; fi
if wanted linux-aarch64; then linux_release aarch64 arm64 "$linuxdeps_aarch64"; fi
if wanted windows-x86_64; then
  # The PE header's link time would differ between two builds: ld leaves it out.
  LDFLAGS=-Wl,--no-insert-timestamp release_build windows-x86_64 \
    --toolchain "$src/cmake/mingw-w64-x86_64.cmake" -DZOL_WINDEPS_PREFIX="$windeps"
  cp "$build/windows-x86_64/package/zol-$version-windows-x86_64.zip" \
    "$build/windows-x86_64/package/zol-$version-windows-x86_64.msi" "$out/"
fi

(cd "$out" && LC_ALL=C ls | grep -vx SHA256SUMS | xargs sha256sum >SHA256SUMS)
echo "== release files in $out"
cat "$out/SHA256SUMS"
