#!/usr/bin/env bash
# Installs what is missing, builds zol, and runs every test: the unit tests and the end-to-end
# tests with g++, then the whole suite again in an address + undefined-behaviour sanitizer build
# made with clang, and last every libFuzzer target for a short while (ZOL_FUZZ_SECONDS each,
# 30 by default; 0 skips them). Warnings are errors in all builds. The g++ build also makes the
# Debian package, build-check/zol_<version>_<arch>.deb, which CI then installs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          libcurl4-openssl-dev zlib1g-dev libutf8proc-dev libgtest-dev googletest
          python3 python3-h2 openssl ca-certificates nginx libnginx-mod-stream tinyproxy
          nghttp2-server scdoc man-db bash-completion zsh fish dpkg-dev file lintian
          clang-format)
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
