#!/usr/bin/env bash
# Builds the static libraries the Windows zol.exe links, from Debian's own source packages:
# nghttp2 (library only), utf8proc and libcurl (Schannel for TLS, HTTP and HTTPS only, HTTP/2
# through nghttp2, zlib from libz-mingw-w64-dev), all for x86_64-w64-mingw32.
#
# It installs the cross toolchain, Wine and the build tools with apt-get, and enables source
# entries made from this machine's own Debian entries, so no host is written anywhere.
#
# curl is built with the changes in scripts/patches/curl-*.patch applied (patch -p1, in name
# order) on top of Debian's own.
#
# The libraries go into a prefix keyed by the recipe (below) and the Debian versions of the three
# source packages:
#   ${ZOL_WINDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/windows-deps}/r<recipe>_curl-<ver>_nghttp2-<ver>_utf8proc-<ver>
# with include/, lib/ (libcurl.a, libnghttp2.a, libutf8proc.a) and zol-windeps.txt, which is
# written last and marks the prefix complete. A later run that finds it builds nothing; one whose
# patches differ from those the prefix was built with builds it again.
#
# Standard output carries one line, the prefix; progress goes to standard error. So:
#   prefix=$(scripts/windows-deps.sh)
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake -DZOL_WINDEPS_PREFIX="$prefix"
# Runs as root, or as a user who may use sudo without a password. ZOL_JOBS sets the build's
# parallelism (default 2).
set -euo pipefail

# Bump when the way the libraries are configured or patched changes. It is part of the prefix's
# name, so that a checkout with another recipe builds beside this one rather than over it.
recipe=4
triple=x86_64-w64-mingw32
jobs=${ZOL_JOBS:-2}
cache=${ZOL_WINDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/windows-deps}
patches_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches

log() { printf '== windows-deps: %s\n' "$*" >&2; }
die() { printf 'windows-deps: %s\n' "$*" >&2; exit 1; }

# apt_get: apt-get through as_root, waiting for apt's locks.
# shellcheck source=scripts/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
          libz-mingw-w64-dev wine wine64 dpkg-dev cmake make xz-utils openssl patch)

# shellcheck source=scripts/debian-sources.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian-sources.sh"

setup_apt() { install_packages_and_sources; }

versions_known() {
  curl_ver=$(source_version curl)
  nghttp2_ver=$(source_version nghttp2)
  utf8proc_ver=$(source_version utf8proc)
  [ -n "$curl_ver" ] && [ -n "$nghttp2_ver" ] && [ -n "$utf8proc_ver" ]
}

curl_patches() { compgen -G "$patches_dir/curl-*.patch" | LC_ALL=C sort || true; }

stamp_text() {
  printf 'recipe %s\ncurl %s\nnghttp2 %s\nutf8proc %s\ntriple %s\n' \
    "$recipe" "$curl_ver" "$nghttp2_ver" "$utf8proc_ver" "$triple"
  local p
  while IFS= read -r p; do
    [ -n "$p" ] && printf 'patch %s %s\n' "$(basename "$p")" "$(sha256sum <"$p" | cut -d' ' -f1)"
  done < <(curl_patches)
}

prefix_name() {
  printf 'r%s_curl-%s_nghttp2-%s_utf8proc-%s' "$recipe" "$curl_ver" "$nghttp2_ver" "$utf8proc_ver" |
    tr ':' '_'
}

prefix_ready() { [ -f "$prefix/zol-windeps.txt" ] && [ "$(cat "$prefix/zol-windeps.txt")" = "$(stamp_text)" ]; }

# Fast path: everything installed, the versions known and the prefix built.
if [ -z "$(missing_packages)" ] && versions_known; then
  prefix=$cache/$(prefix_name)
  if prefix_ready; then
    log "up to date: $prefix"
    printf '%s\n' "$prefix"
    exit 0
  fi
fi

setup_apt
versions_known || die "apt knows no source package for curl, nghttp2 or utf8proc"
prefix=$cache/$(prefix_name)

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9   # another run on this machine may be building the same prefix
if prefix_ready; then
  log "up to date: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

started=$(date +%s)
work=$cache/build.$$
rm -rf "$prefix" "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
log "building into $prefix"

log "fetching the sources of curl $curl_ver, nghttp2 $nghttp2_ver, utf8proc $utf8proc_ver"
fetch_source curl "$curl_ver"
fetch_source nghttp2 "$nghttp2_ver"
fetch_source utf8proc "$utf8proc_ver"

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

cmake_build() {   # source dir, then configure options
  local src=$1 build=$1/build-mingw
  shift
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" >&2
  cmake --build "$build" -j "$jobs" >&2
  cmake --install "$build" >&2
}

# nghttp2 finds both winpthreads' clock_gettime and GetTickCount64 under mingw, and then refers
# to a fallback it did not compile; its clock is taken from GetTickCount64 alone.
log "nghttp2"
cmake_build "$(src_of nghttp2)" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
  -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_THREADS=OFF \
  -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF

log "utf8proc"
cmake_build "$(src_of utf8proc)" -DBUILD_SHARED_LIBS=OFF -DUTF8PROC_ENABLE_TESTING=OFF

# libcurl: Schannel with the Windows root store unless a CA file is given (no bundle is built
# in), HTTP and HTTPS only, HTTP/2 through the static nghttp2 above, gzip through zlib's static
# library. The Unicode build takes file names (a CA file) as UTF-8. The lib/Makefile.am changes
# in Debian's last two patches (the GnuTLS and NSS flavours) do not reach the CMake build.
#
# This curl offers ALPN over Schannel, and so HTTP/2, only when built with MSVC, and never under
# Wine. mingw-w64 has had the ALPN interface since its version 9 and Wine's Schannel negotiates
# ALPN since Wine 5.6, as later curl releases recognise; HAS_ALPN turns it on here, and the Wine
# exception is dropped so that tests under Wine take the path Windows takes.
log "curl"
curl_src=$(src_of curl)
if grep -q '"wine_get_version") &&' "$curl_src/lib/vtls/schannel.c"; then
  sed -i 's/!GetProcAddress(GetModuleHandle(TEXT("ntdll")),$/TRUE || !GetProcAddress(GetModuleHandle(TEXT("ntdll")),/' \
    "$curl_src/lib/vtls/schannel.c"
  grep -q 'TRUE || !GetProcAddress' "$curl_src/lib/vtls/schannel.c" ||
    die "could not lift the Wine exception for ALPN in curl's schannel.c"
fi
# curl-*.patch in scripts/patches, in name order; each one's header says what it mends in
# this curl (the names of IP-address hosts under Schannel, answers HTTP/2 sends early).
while IFS= read -r p; do
  [ -n "$p" ] || continue
  log "applying $(basename "$p")"
  patch -p1 --batch --forward -d "$curl_src" <"$p" >&2 || die "$(basename "$p") does not apply to curl $curl_ver"
done < <(curl_patches)
cmake_build "$curl_src" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DPICKY_COMPILER=OFF \
  "-DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DHAS_ALPN=1" -DENABLE_UNICODE=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DHTTP_ONLY=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_FTP=ON \
  -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON \
  -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
  -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF \
  -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DENABLE_WEBSOCKETS=OFF

for lib in libcurl.a libnghttp2.a libutf8proc.a; do
  [ -f "$prefix/lib/$lib" ] || die "the build left no $prefix/lib/$lib"
done
# The versions fetched, which can be older than those the prefix is named after (fetch_source).
cp "$work/sources.txt" "$prefix/zol-windeps-sources.txt"
stamp_text >"$prefix/zol-windeps.txt"
log "built in $(( $(date +%s) - started )) s"
printf '%s\n' "$prefix"
