#!/usr/bin/env bash
# Installs what is missing, builds zol, and runs every test: the unit tests and the end-to-end
# tests with g++, then the whole suite again in an address + undefined-behaviour sanitizer build
# made with clang, then every libFuzzer target for a short while (ZOL_FUZZ_SECONDS each,
# 30 by default; 0 skips them). Warnings are errors in all builds. The g++ build also makes the
# Debian package, build-check/zol_<version>_<arch>.deb, which CI then installs.
#
# Then the Windows build: zol.exe cross-built with mingw-w64 against static libraries made from
# Debian's sources (scripts/windows-deps.sh, cached outside the checkout), its unit tests and the
# end-to-end suite run under Wine, its imports checked, and the release zip made,
# build-windows/zol-<version>-windows-x86_64.zip. ZOL_SKIP_WINDOWS=1 leaves that part out.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          libcurl4-openssl-dev zlib1g-dev libutf8proc-dev libgtest-dev googletest
          python3 python3-h2 openssl ca-certificates nginx libnginx-mod-stream tinyproxy
          nghttp2-server scdoc man-db bash-completion zsh fish dpkg-dev file lintian
          clang-format g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
          libz-mingw-w64-dev wine wine64 make xz-utils patch)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)

echo "== format (clang-format, as .clang-format says)"
if git ls-files --error-unmatch CMakeLists.txt >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
else
  mapfile -t sources < <(find src tests -name '*.cpp' -o -name '*.hpp')
fi
clang-format --dry-run --Werror "${sources[@]}"

echo "== build (g++)"
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
      -DCMAKE_CXX_COMPILER=g++
cmake --build build-check -j "$jobs"

echo "== tests (g++ build)"
ctest --test-dir build-check --output-on-failure -j "$jobs"

echo "== Debian package (g++ build)"
cmake --build build-check --target package

echo "== build (clang, address + undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOL_WERROR=ON -DZOL_SANITIZE=ON \
      -DCMAKE_CXX_COMPILER=clang++
cmake --build build-asan -j "$jobs"

echo "== tests (sanitizer build)"
# The cases that wait out the time limits have run once above; skip them here.
ZOL_SKIP_SLOW=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

fuzz_seconds=${ZOL_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== build (clang, libFuzzer targets)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON -DZOL_FUZZ=ON \
        -DZOL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-fuzz -j "$jobs" --target fuzz

  echo "== fuzzing (${fuzz_seconds}s per target, on copies of tests/fuzz/corpus)"
  bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"
fi

if [ "${ZOL_SKIP_WINDOWS:-}" = 1 ]; then
  exit 0
fi

echo "== Windows: static libcurl, nghttp2 and utf8proc (built once per machine, then cached)"
windeps=$(scripts/windows-deps.sh)

echo "== build (mingw-w64, Windows x86-64)"
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
      --toolchain cmake/mingw-w64-x86_64.cmake -DZOL_WINDEPS_PREFIX="$windeps"
cmake --build build-windows -j "$jobs"

echo "== tests (Windows build, under Wine)"
# The Wine server starts here, detached, before ctest: one started by a test would hold on to
# ctest's pipes. When it was started here, it is stopped again however the tests end.
. scripts/wine-env.sh
trap '[ -z "${ZOL_WINE_STARTED_SERVER:-}" ] || scripts/wine-env.sh --stop' EXIT
ctest --test-dir build-windows --output-on-failure -j "$jobs"

echo "== Windows zip (Windows build)"
cmake --build build-windows --target package
