#!/usr/bin/env bash
# Builds what the portable Linux zol links, static and against musl, from Debian's own source
# packages: zlib, OpenSSL (TLS only, no engines or modules), nghttp2 (library only), libcurl
# (HTTP and HTTPS, HTTP/2, no built-in CA place: zol finds the system's roots itself), utf8proc,
# and the C++ runtime, libstdc++, from the gcc-12-source package (Debian has no C++ runtime for
# musl). One architecture per run:
#
#   prefix=$(scripts/linux-static-deps.sh x86_64)    # musl-gcc over the system's gcc
#   prefix=$(scripts/linux-static-deps.sh aarch64)   # the same wrapper over Debian's arm64 cross gcc
#   cmake -S . -B build-static --toolchain cmake/linux-musl-x86_64.cmake -DZOL_LINUXDEPS_PREFIX="$prefix"
#
# The prefix also holds zol-musl.specs, the compiler specs that build C and C++ against musl,
# this libstdc++ and static-pie start files; the toolchain files pass it to gcc and g++.
#
# It installs what it needs with apt-get (musl-tools, musl-dev, gcc-12-source; for aarch64 the
# arm64 architecture, crossbuild-essential-arm64, musl-dev:arm64 and qemu-user-static) and
# enables source entries made from this machine's Debian entries. The libraries go into a prefix
# keyed by a recipe number and the Debian versions of every package they come from:
#   ${ZOL_LINUXDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/linux-static-deps}/<arch>-r<recipe>-<hash>
# zol-linuxdeps.txt, written last, lists those versions and marks the prefix complete; a later
# run that finds it builds nothing. Standard output carries one line, the prefix; progress goes
# to standard error. Runs as root, or as a user who may use sudo without a password. ZOL_JOBS
# sets the build's parallelism (default 2).
set -euo pipefail

# Bump when the way the libraries are configured or patched changes; a prefix built another way
# is redone.
recipe=5
jobs=${ZOL_JOBS:-2}
cache=${ZOL_LINUXDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/linux-static-deps}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
patches_dir=$here/patches

arch=${1:-}
case $arch in
  x86_64)  debarch=amd64; gnu=x86_64-linux-gnu; openssl_target=linux-x86_64 ;;
  aarch64) debarch=arm64; gnu=aarch64-linux-gnu; openssl_target=linux-aarch64 ;;
  *) echo "usage: scripts/linux-static-deps.sh x86_64|aarch64" >&2; exit 2 ;;
esac
musl=$arch-linux-musl
native=$(dpkg --print-architecture)

log() { printf '== linux-static-deps (%s): %s\n' "$arch" "$*" >&2; }
die() { printf 'linux-static-deps: %s\n' "$*" >&2; exit 1; }

# apt_get: apt-get through as_root, waiting for apt's locks.
# shellcheck source=scripts/apt.sh
. "$here/apt.sh"
# shellcheck source=scripts/debian-sources.sh
. "$here/debian-sources.sh"

packages=(musl-tools musl-dev gcc-12-source g++ cmake make perl dpkg-dev xz-utils file
          linux-libc-dev patch)
if [ "$debarch" != "$native" ]; then
  packages+=(crossbuild-essential-"$debarch" "musl-dev:$debarch" qemu-user-static)
fi

setup_apt() {
  local missing
  if [ "$debarch" != "$native" ] && ! dpkg --print-foreign-architectures | grep -qx "$debarch"; then
    log "adding the $debarch architecture to dpkg"
    as_root dpkg --add-architecture "$debarch"
    apt_get update
  fi
  install_packages_and_sources
}

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }

versions_known() {
  zlib_ver=$(source_version zlib)
  openssl_ver=$(source_version openssl)
  nghttp2_ver=$(source_version nghttp2)
  curl_ver=$(source_version curl)
  utf8proc_ver=$(source_version utf8proc)
  gcc_source_ver=$(installed_version gcc-12-source)
  musl_ver=$(installed_version "musl-dev:$debarch")
  compiler_ver=$(installed_version "g++-12$([ "$debarch" = "$native" ] || echo "-$gnu" | tr _ -)")
  [ -n "$zlib_ver" ] && [ -n "$openssl_ver" ] && [ -n "$nghttp2_ver" ] && [ -n "$curl_ver" ] &&
    [ -n "$utf8proc_ver" ] && [ -n "$gcc_source_ver" ] && [ -n "$musl_ver" ] && [ -n "$compiler_ver" ]
}

stamp_text() {
  printf 'recipe %s\narch %s\nzlib %s\nopenssl %s\nnghttp2 %s\ncurl %s\nutf8proc %s\n' \
    "$recipe" "$arch" "$zlib_ver" "$openssl_ver" "$nghttp2_ver" "$curl_ver" "$utf8proc_ver"
  printf 'gcc-12-source %s\nmusl %s\ncompiler %s\n' "$gcc_source_ver" "$musl_ver" "$compiler_ver"
  local p
  while IFS= read -r p; do
    [ -n "$p" ] && printf 'patch %s %s\n' "$(basename "$p")" "$(sha256sum <"$p" | cut -d' ' -f1)"
  done < <(curl_patches)
}

# The curl changes in scripts/patches that concern this curl: every curl-*.patch in name order
# but those named after the Windows TLS library (curl-schannel-*.patch), whose code this build
# does not compile.
curl_patches() {
  compgen -G "$patches_dir/curl-*.patch" | grep -v '/curl-schannel-[^/]*$' | LC_ALL=C sort || true
}

prefix_of() { printf '%s/%s-r%s-%s' "$cache" "$arch" "$recipe" "$(stamp_text | sha256sum | cut -c1-16)"; }
prefix_ready() { [ -f "$prefix/zol-linuxdeps.txt" ] && [ "$(cat "$prefix/zol-linuxdeps.txt")" = "$(stamp_text)" ]; }

# The compiler specs: musl's headers, start files and C library instead of glibc's, the C++
# headers and library built below, and static-pie executables (position-independent, relocated
# by the program itself at start), which PIE's address randomisation and full RELRO need. The C
# headers come after every other folder (-idirafter), so that the C++ compiler, whose options
# include cc1's, finds the C++ headers first and their #include_next finds the C ones; a C file
# never sees the C++ headers (libstdc++'s stdatomic.h is empty for C). The C++ runtime refers to the threads
# functions directly, not through weak references: in a static program those would stay unbound
# unless something else pulled them in, and std::call_once and std::mutex would then fail.
#
# Every executable is linked static-pie, whatever -pie or -static-pie the build system passes
# (CMake puts its -pie after a toolchain's -static-pie, which would make it dynamic). The specs
# are written again by every run, also one that finds the libraries built: they hold nothing the
# libraries were built with but the header folders, and a change to the rest needs no rebuild.
write_specs() {
  local musl_lib=/usr/lib/$musl musl_include=/usr/include/$musl kernel_include=$prefix/kernel-include
  # musl's archives alone in the library path, so that no -Bdynamic (g++ puts one after a
  # -static-libstdc++) can reach its libc.so and make the program dynamic.
  mkdir -p "$prefix/musl-lib"
  cp "$musl_lib"/*.a "$prefix/musl-lib/"
  cat >"$prefix/zol-musl.specs.new" <<SPECS
%rename cpp_options old_cpp_options

*cpp_options:
-nostdinc %(old_cpp_options) -idirafter $musl_include -idirafter $kernel_include -idirafter include%s

*cc1:
%(cc1_cpu) -D_GLIBCXX_GTHREAD_USE_WEAK=0 -nostdinc -idirafter $musl_include -idirafter $kernel_include -idirafter include%s

*cc1plus:
-isystem $prefix/include/c++/12 -isystem $prefix/include/c++/12/$musl

*link_libgcc:
-L$prefix/lib -L$prefix/musl-lib -L .%s

*libgcc:
libgcc.a%s %:if-exists(libgcc_eh.a%s) $prefix/lib/libzol-dlfo.a

*startfile:
%{shared:;static:$musl_lib/crt1.o;:$musl_lib/rcrt1.o} $musl_lib/crti.o %{static:crtbeginT.o%s;:crtbeginS.o%s}

*endfile:
%{static:crtend.o%s;:crtendS.o%s} $musl_lib/crtn.o

*link:
-nostdlib --eh-frame-hdr --build-id %{shared:-shared;static:-static;:-static -pie --no-dynamic-linker -z text} %{rdynamic:-export-dynamic}
SPECS
  mv "$prefix/zol-musl.specs.new" "$prefix/zol-musl.specs"
}

# musl's headers leave the kernel's to the system (OpenSSL's secure heap includes linux/mman.h):
# a copy of Debian's linux-libc-dev headers for the architecture goes beside them.
kernel_headers() {
  local kernel_include=$prefix/kernel-include
  mkdir -p "$kernel_include"
  cp -rL /usr/include/linux /usr/include/asm-generic "$kernel_include/"
  if [ -d "/usr/include/$gnu/asm" ]; then
    cp -rL "/usr/include/$gnu/asm" "$kernel_include/"
  else
    cp -rL "/usr/$gnu/include/asm" "$kernel_include/"
  fi
}


if [ -z "$(missing_packages)" ] && versions_known; then
  prefix=$(prefix_of)
  if prefix_ready; then
    write_specs
    log "up to date: $prefix"
    printf '%s\n' "$prefix"
    exit 0
  fi
fi

setup_apt
versions_known || die "apt knows no source package for one of zlib, openssl, nghttp2, curl, utf8proc"
prefix=$(prefix_of)

mkdir -p "$cache"
exec 9>"$cache/.lock-$arch"
flock 9   # another run on this machine may be building the same prefix
if prefix_ready; then
  write_specs
  log "up to date: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

started=$(date +%s)
work=$cache/build-$arch.$$
rm -rf "$prefix" "$work"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
trap 'rm -rf "$work"' EXIT
log "building into $prefix"
step_started=$started
step_done() { local now; now=$(date +%s); log "$1 done in $((now - step_started)) s"; step_started=$now; }

kernel_headers
write_specs

CC="$gnu-gcc -specs $prefix/zol-musl.specs"
CXX="$gnu-g++ -specs $prefix/zol-musl.specs"
# Position-independent code for static-pie, stack canaries, build paths mapped out of anything
# that records them (OpenSSL's error records name their source files), no debug data.
flags="-O2 -g0 -fPIC -fstack-protector-strong -fstack-clash-protection -ffile-prefix-map=$work=."

# The exception unwinder in Debian's libgcc_eh.a, built for glibc, finds a code address's unwind
# tables with glibc's _dl_find_object, which musl lacks. This one answers from dl_iterate_phdr,
# which musl has, the way glibc answers for a program that loaded nothing else. The layout is
# glibc's struct dl_find_object on x86-64 and arm64 (neither has the dlfo_eh_dbase member).
log "_dl_find_object for libgcc's unwinder"
cat >"$work/dlfo.c" <<'DLFO'
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>

struct dl_find_object {
  unsigned long long dlfo_flags;
  void *dlfo_map_start;
  void *dlfo_map_end;
  void *dlfo_link_map;
  void *dlfo_eh_frame;
  unsigned long long dlfo_reserved[7];
};

struct search {
  uintptr_t pc;
  struct dl_find_object *result;
  int found;
};

static int visit(struct dl_phdr_info *info, size_t size, void *data) {
  struct search *s = data;
  uintptr_t start = UINTPTR_MAX, end = 0;
  void *eh_frame = NULL;
  int holds = 0;
  (void)size;
  for (size_t i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    uintptr_t low = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD) {
      uintptr_t high = low + ph->p_memsz;
      if (low < start) start = low;
      if (high > end) end = high;
      if (s->pc >= low && s->pc < high) holds = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (void *)low;
    }
  }
  if (!holds) return 0;
  s->result->dlfo_flags = 0;
  s->result->dlfo_map_start = (void *)start;
  s->result->dlfo_map_end = (void *)end;
  s->result->dlfo_link_map = NULL;
  s->result->dlfo_eh_frame = eh_frame;
  s->found = 1;
  return 1;
}

int _dl_find_object(void *pc, struct dl_find_object *result) {
  struct search s = {(uintptr_t)pc, result, 0};
  dl_iterate_phdr(visit, &s);
  return s.found ? 0 : -1;
}
DLFO
$CC $flags -Wall -Wextra -Werror -c "$work/dlfo.c" -o "$work/dlfo.o"
"$gnu-ar" rcD "$prefix/lib/libzol-dlfo.a" "$work/dlfo.o"
step_done "_dl_find_object"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}

# The versions fetched are written to zol-linuxdeps-sources.txt in the prefix (fetch_source).
log "fetching the sources of zlib $zlib_ver, openssl $openssl_ver, nghttp2 $nghttp2_ver, curl $curl_ver, utf8proc $utf8proc_ver"
fetch_source zlib "$zlib_ver"
fetch_source openssl "$openssl_ver"
fetch_source nghttp2 "$nghttp2_ver"
fetch_source curl "$curl_ver"
fetch_source utf8proc "$utf8proc_ver"
step_done "sources"

# libstdc++ alone, configured for musl (the generic locale model, POSIX threads) and compiled
# with the same gcc 12 that compiles zol. Only what it needs of the gcc tree is unpacked: of
# libstdc++'s test suite and documents (six in seven of its files) only the makefile templates
# that configure fills in.
log "libstdc++ (gcc-12-source $gcc_source_ver)"
gcc_tarball=$(ls /usr/src/gcc-12/gcc-*.tar.xz | head -n1)
[ -f "$gcc_tarball" ] || die "gcc-12-source left no tarball in /usr/src/gcc-12"
gcc_dir=$(basename "$gcc_tarball" .tar.xz); gcc_dir=${gcc_dir%-dfsg}
tar -C "$work" -xJf "$gcc_tarball" \
  --exclude="$gcc_dir/libstdc++-v3/testsuite/[!M]*" --exclude="$gcc_dir/libstdc++-v3/doc/[!Mx]*" \
  --exclude="$gcc_dir/libstdc++-v3/doc/xsl/[!c]*" \
  --wildcards --no-wildcards-match-slash \
  "$gcc_dir/libstdc++-v3" "$gcc_dir/libgcc" "$gcc_dir/libiberty" "$gcc_dir/include" \
  "$gcc_dir/config" "$gcc_dir/gcc/BASE-VER" "$gcc_dir/gcc/DATESTAMP" "$gcc_dir/*.m4" \
  "$gcc_dir/config.guess" "$gcc_dir/config.sub" "$gcc_dir/install-sh" "$gcc_dir/ltmain.sh" \
  "$gcc_dir/missing" "$gcc_dir/mkinstalldirs" "$gcc_dir/move-if-change" "$gcc_dir/config-ml.in" \
  "$gcc_dir/config.rpath" "$gcc_dir/compile" "$gcc_dir/depcomp"
mkdir -p "$work/libstdc++"
# In gcc's own tree the threads header of libgcc's build sits beside libstdc++'s build; without
# it configure finds no threads, and std::mutex and std::call_once are left out.
mkdir -p "$work/libgcc"
cp "$work/$gcc_dir/libgcc/gthr-posix.h" "$work/libgcc/gthr-default.h"
(cd "$work/libstdc++" &&
  CC="$CC" CXX="$CXX" CFLAGS="$flags" CXXFLAGS="$flags" \
    "$work/$gcc_dir/libstdc++-v3/configure" --host="$musl" --build="$(gcc -dumpmachine)" \
    --prefix="$prefix" --with-gxx-include-dir="$prefix/include/c++/12" \
    --disable-multilib --disable-shared --enable-static --disable-nls --disable-libstdcxx-pch \
    --disable-libstdcxx-verbose --disable-libstdcxx-filesystem-ts --disable-libstdcxx-backtrace \
    --enable-clocale=generic \
    --enable-cxx-flags="$flags" AR="$gnu-ar" RANLIB="$gnu-ranlib" >&2 &&
  make -j "$jobs" >&2 && make install >&2)
step_done "libstdc++"

log "zlib"
(cd "$(src_of zlib)" && CC="$CC" CFLAGS="$flags" AR="$gnu-ar" RANLIB="$gnu-ranlib" \
  ./configure --static --prefix="$prefix" --libdir="$prefix/lib" >&2 &&
  make -j "$jobs" libz.a >&2 && make install >&2)
step_done "zlib"

# OpenSSL for TLS clients: no shared libraries or loadable modules, no engines, no tests or
# documents, none of the protocols and algorithms libcurl's TLS never uses: no SSL 3, DTLS, SRP
# or SRTP, none of the ciphers no TLS server offers a client today, no CMS, time stamps, CMP,
# OCSP stapling checks (zol never asks for them), certificate transparency or RFC 3779 address
# blocks. Its configuration is
# read from /etc/ssl/openssl.cnf when one is there, as Debian's own OpenSSL reads it.
log "openssl"
(cd "$(src_of openssl)" &&
  CC="$CC" AR="$gnu-ar" RANLIB="$gnu-ranlib" ./Configure "$openssl_target" $flags \
    --prefix="$prefix" --libdir=lib --openssldir=/etc/ssl \
    no-shared no-module no-tests no-engine no-dso no-async no-afalgeng no-comp no-legacy \
    no-ssl3 no-dtls no-srp no-gost no-idea no-mdc2 no-rc5 no-ui-console no-ktls \
    no-aria no-bf no-camellia no-cast no-rc2 no-rc4 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool \
    no-cms no-ts no-cmp no-ocsp no-ct no-srtp no-rfc3779 \
    >&2 &&
  make -j "$jobs" build_libs >&2 && make install_dev >&2)
step_done "openssl"

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $gnu-gcc)
set(CMAKE_C_FLAGS_INIT "-specs $prefix/zol-musl.specs $flags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

cmake_build() {   # source dir, then configure options
  local src=$1 build=$1/build-musl
  shift
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" >&2
  cmake --build "$build" -j "$jobs" >&2
  cmake --install "$build" >&2
}

log "nghttp2"
cmake_build "$(src_of nghttp2)" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
  -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_THREADS=OFF \
  -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF
step_done "nghttp2"

log "utf8proc"
cmake_build "$(src_of utf8proc)" -DBUILD_SHARED_LIBS=OFF -DUTF8PROC_ENABLE_TESTING=OFF
step_done "utf8proc"

# libcurl as Debian's is for what zol asks of it: OpenSSL, HTTP/2 through nghttp2, proxies
# (http, https, socks5), the threaded resolver, IPv6. No CA file or directory is built in, and
# no fallback to OpenSSL's own: zol looks for the system's roots where Linux systems keep them.
log "curl"
curl_src=$(src_of curl)
while IFS= read -r p; do
  [ -n "$p" ] || continue
  log "applying $(basename "$p")"
  patch -p1 --batch --forward -d "$curl_src" <"$p" >&2 || die "$(basename "$p") does not apply to curl $curl_ver"
done < <(curl_patches)
cmake_build "$curl_src" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DPICKY_COMPILER=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF -DENABLE_THREADED_RESOLVER=ON \
  -DHTTP_ONLY=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_FTP=ON \
  -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON \
  -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
  -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF \
  -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DENABLE_WEBSOCKETS=OFF
step_done "curl"

for lib in libzol-dlfo.a libstdc++.a libz.a libssl.a libcrypto.a libnghttp2.a libutf8proc.a libcurl.a; do
  [ -f "$prefix/lib/$lib" ] || die "the build left no $prefix/lib/$lib"
done
cp "$work/sources.txt" "$prefix/zol-linuxdeps-sources.txt"
stamp_text >"$prefix/zol-linuxdeps.txt"
rm -rf "$work"
step_done "removing the sources and build trees"
log "built in $(( $(date +%s) - started )) s"
printf '%s\n' "$prefix"
