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
#
# Then the portable Linux build: one static zol for x86-64 against musl, built against static
# libraries made from Debian's sources (scripts/linux-static-deps.sh, cached outside the
# checkout), its unit tests, its packaging test (static, hardened) and the whole end-to-end suite,
# with the trusted-roots cases run in a root that holds nothing but zol and a CA at each place
# Linux systems keep one, and with none.
#
# Then arm64: the Debian package cross-built with multiarch (cmake/debian-arm64.cmake) and the
# portable static zol for aarch64 (same script and recipe), each run under qemu-user-static:
# the unit, packaging and differential tests and, of the end-to-end suite, the files that show
# the platform itself (test_spine: every command against the stand-in over HTTP and HTTPS;
# test_trusted_roots: the empty roots). The arm64 Debian package is made too.
#
# Stages: scripts/test.sh [STAGE] runs one part of the above; all is the default, what CI runs.
#   quick     the g++ build, then its unit, compile, layering and end-to-end tests (without the
#             cases that wait out time limits): the loop for a change, a minute or two
#   linux     the g++ build with every test and the Debian package, the sanitizer build and
#             its tests, the fuzz targets
#   portable  the portable static build for x86-64 and its tests
#   arm64     both arm64 builds under qemu and the arm64 package (the portable one unless
#             ZOL_SKIP_PORTABLE=1)
#   windows   the Windows build under Wine and the zip
#   all       linux, portable, arm64 and windows in turn, and ZOL_REPRO's comparison
# The format check runs in every stage.
#
# Switches (environment variables, 1 to turn on):
#   ZOL_QEMU_E2E=1      every end-to-end file under qemu, for both arm64 builds (long: each start
#                       of zol under qemu costs a good part of a second); without it the other
#                       end-to-end files (commands, faults, secrets, wire, auth, ...) run natively
#                       only, against the x86-64 builds.
#   ZOL_REPRO=1         last, scripts/reproducible.sh: every release file built twice in two
#                       folders and compared byte for byte (long); without it nothing checks that
#                       two builds give the same bytes.
#   ZOL_SKIP_PORTABLE=1 leaves out both portable static builds and their tests.
#   ZOL_SKIP_ARM64=1    leaves out both arm64 builds, their tests under qemu and the arm64 package.
#   ZOL_SKIP_WINDOWS=1  leaves out the Windows build, its tests under Wine and the zip.
set -euo pipefail
cd "$(dirname "$0")/.."

stage=${1:-all}
case $stage in
  quick | linux | portable | arm64 | windows | all) ;;
  *)
    echo "usage: scripts/test.sh [quick|linux|portable|arm64|windows|all]" >&2
    exit 2
    ;;
esac
# Whether the stage asked for takes in the part named.
runs() { [ "$stage" = all ] || [ "$stage" = "$1" ]; }

# The packages, from scripts/packages.txt (which .ci/run reads too); apt_get waits for apt's locks.
# shellcheck source=scripts/apt.sh
. scripts/apt.sh
groups=(build demo test)
if [ "${ZOL_SKIP_ARM64:-}" != 1 ]; then groups+=(arm64); fi
if [ "${ZOL_REPRO:-}" = 1 ]; then groups+=(repro); fi
mapfile -t packages < <(packages_in "${groups[@]}")
if [ "${ZOL_SKIP_ARM64:-}" != 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  apt_as_root dpkg --add-architecture arm64
fi
install_missing "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

echo "== format (clang-format, as .clang-format says)"
if git ls-files --error-unmatch CMakeLists.txt >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
else
  mapfile -t sources < <(find src tests -name '*.cpp' -o -name '*.hpp')
fi
clang-format --dry-run --Werror "${sources[@]}"

if runs linux || [ "$stage" = quick ]; then
  echo "== build (g++)"
  cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
        -DCMAKE_CXX_COMPILER=g++
  cmake --build build-check -j "$jobs"
fi

if [ "$stage" = quick ]; then
  echo "== tests (g++ build): unit, compile, layering, end-to-end"
  ZOL_SKIP_SLOW=1 ctest --test-dir build-check --output-on-failure -j "$jobs" \
    -L '^(unit|compile|layering|e2e)$'
fi

if runs linux; then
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

  echo "== build (g++, the JSON room's scalar blocks, as on a processor without SSE2 or NEON)"
  cmake -S . -B build-scalar -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
        -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-DZOL_JSON_SCALAR
  cmake --build build-scalar -j "$jobs" --target zol_json_test zol_json_reference_test zol_api_test \
        zol_json_verdicts

  echo "== tests (the JSON room's scalar blocks)"
  ctest --test-dir build-scalar --output-on-failure -j "$jobs" \
        -R '^(Vectors/|Reindent\.|JSON|Blocks\.|EncodeBody|PrintJSONTest\.|unit\.json|differential\.)'

  fuzz_seconds=${ZOL_FUZZ_SECONDS:-30}
  if [ "$fuzz_seconds" != 0 ]; then
    echo "== build (clang, libFuzzer targets)"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON -DZOL_FUZZ=ON \
          -DZOL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
    cmake --build build-fuzz -j "$jobs" --target fuzz

    echo "== fuzzing (${fuzz_seconds}s per target, on copies of tests/fuzz/corpus)"
    bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"
  fi
fi

# A portable build folder configured against another prefix (an older recipe) keeps that
# prefix's compiler specs in its cache: it is started again.
forget_other_prefix() {   # build folder, prefix
  if [ -f "$1/CMakeCache.txt" ] &&
     ! grep -qxF "ZOL_LINUXDEPS_PREFIX:PATH=$2" "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
}

if runs portable && [ "${ZOL_SKIP_PORTABLE:-}" != 1 ]; then
  echo "== portable Linux x86-64: static libraries for musl (built once per machine, then cached)"
  linuxdeps=$(scripts/linux-static-deps.sh x86_64)
  forget_other_prefix build-static "$linuxdeps"

  echo "== build (musl, static, Linux x86-64)"
  cmake -S . -B build-static -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
        --toolchain cmake/linux-musl-x86_64.cmake -DZOL_LINUXDEPS_PREFIX="$linuxdeps"
  cmake --build build-static -j "$jobs"

  echo "== tests (portable build)"
  ZOL_SKIP_SLOW=1 ctest --test-dir build-static --output-on-failure -j "$jobs"
fi

if runs arm64 && [ "${ZOL_SKIP_ARM64:-}" != 1 ]; then
  # Under qemu every start of zol costs a good part of a second: unless ZOL_QEMU_E2E=1, only the
  # end-to-end files that show the platform itself run, beside the unit and packaging tests.
  arm64_tests=()
  if [ "${ZOL_QEMU_E2E:-}" != 1 ]; then
    arm64_tests=(-R '^(unit|compile|packaging|differential)\.|^e2e\.(test_spine|test_trusted_roots)$')
  fi

  echo "== arm64: the multiarch packages for the Debian cross-build"
  scripts/debian-arm64-deps.sh

  echo "== build (aarch64-linux-gnu-g++, Debian arm64)"
  cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
        --toolchain cmake/debian-arm64.cmake
  cmake --build build-arm64 -j "$jobs"

  echo "== tests (Debian arm64 build, under qemu)"
  ZOL_SKIP_SLOW=1 ctest --test-dir build-arm64 --output-on-failure -j "$jobs" "${arm64_tests[@]}"

  echo "== Debian package (arm64)"
  cmake --build build-arm64 --target package

  if [ "${ZOL_SKIP_PORTABLE:-}" != 1 ]; then
    echo "== portable Linux aarch64: static libraries for musl (built once per machine, then cached)"
    linuxdeps_arm64=$(scripts/linux-static-deps.sh aarch64)
    forget_other_prefix build-static-arm64 "$linuxdeps_arm64"

    echo "== build (musl, static, Linux aarch64)"
    cmake -S . -B build-static-arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON \
          --toolchain cmake/linux-musl-aarch64.cmake -DZOL_LINUXDEPS_PREFIX="$linuxdeps_arm64"
    cmake --build build-static-arm64 -j "$jobs"

    echo "== tests (portable aarch64 build, under qemu)"
    ZOL_SKIP_SLOW=1 ctest --test-dir build-static-arm64 --output-on-failure -j "$jobs" "${arm64_tests[@]}"
  fi
fi

if runs windows && [ "${ZOL_SKIP_WINDOWS:-}" != 1 ]; then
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
fi

if [ "$stage" = all ] && [ "${ZOL_REPRO:-}" = 1 ]; then
  echo "== release files, built twice and compared (reproducible builds)"
  # The files of the builds this run made, the others being switched off.
  release_files=deb-amd64
  [ "${ZOL_SKIP_ARM64:-}" = 1 ] || release_files+=,deb-arm64
  [ "${ZOL_SKIP_PORTABLE:-}" = 1 ] || release_files+=,linux-x86_64
  [ "${ZOL_SKIP_PORTABLE:-}" = 1 ] || [ "${ZOL_SKIP_ARM64:-}" = 1 ] || release_files+=,linux-aarch64
  [ "${ZOL_SKIP_WINDOWS:-}" = 1 ] || release_files+=,windows-x86_64
  scripts/reproducible.sh --only "$release_files"
fi
