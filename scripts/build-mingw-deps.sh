#!/usr/bin/env bash
# Cross-builds the static dependencies of the 32-bit Windows target from
# Debian's own source packages (of the main suite, whose -dev packages the
# Linux build uses) and installs the toolchain and wine that build and run it.
#
#   scripts/build-mingw-deps.sh        prints the dependency prefix on its last line
#
# The prefix lies outside the work tree, in ZOR_MINGW_DEPS_ROOT (default
# /var/cache/zor-mingw as root, ~/.cache/zor-mingw otherwise), in a folder
# named after a hash of this script, the compiler and the source versions:
# it is reused while they stay the same and built anew when any changes.
# ZOR_MINGW_DEPS_JOBS (default 4) bounds the parallel jobs.
set -euo pipefail
script="$(readlink -f "${BASH_SOURCE[0]}")"
jobs="${ZOR_MINGW_DEPS_JOBS:-4}"
host=i686-w64-mingw32
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ -n "${ZOR_MINGW_DEPS_ROOT:-}" ]; then
    root="$ZOR_MINGW_DEPS_ROOT"
elif [ "$(id -u)" -eq 0 ]; then
    root=/var/cache/zor-mingw
else
    root="${XDG_CACHE_HOME:-$HOME/.cache}/zor-mingw"
fi
log() { echo "build-mingw-deps: $*" >&2; }

# --- packages ---------------------------------------------------------------
sources=(poco libxml2 openssl libzip)
packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
          wine wine32:i386 dpkg-dev cmake make perl xz-utils
          googletest)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# --- sources ----------------------------------------------------------------
# apt-get source needs a deb-src entry for the main suite: the same archive
# as the binary entry. The sources are taken from that suite (the security
# archive does not serve every source it lists).
. /etc/os-release
suite="$VERSION_CODENAME"
if ! apt-get source --print-uris -qq --only-source "zlib/$suite" >/dev/null 2>&1; then
    entries=""
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # The stanzas whose suites hold the main one, as source stanzas of it.
        entries+="$(awk -v suite="$suite" 'BEGIN { RS = ""; ORS = "\n\n" }
            $0 ~ "(^|\n)Types:[^\n]*deb" && $0 ~ "(^|\n)Suites:([^\n]* )?" suite "( |\n|$)" {
                sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/Suites:[^\n]*/, "Suites: " suite)
                sub(/^\n/, ""); print }' "$file")"
    done
    if [ -n "$entries" ]; then
        printf '%s' "$entries" | $SUDO tee /etc/apt/sources.list.d/zor-deb-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n "s/^deb \([^ ]*\) $suite \(.*\)\$/deb-src \1 $suite \2/p" /etc/apt/sources.list |
            $SUDO tee /etc/apt/sources.list.d/zor-deb-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
fi
versions=""
for name in "${sources[@]}"; do
    dsc="$(apt-get source --print-uris -qq --only-source "$name/$suite" | grep -o "[^ ']*\.dsc" | head -n 1)"
    versions+="$dsc "
done
compiler="$($host-g++-posix --version | head -n 1)"
recipe="$( (cat "$script"; echo "$versions"; echo "$compiler") | sha256sum | cut -c1-16)"
prefix="$root/$recipe"
if [ -f "$prefix/.complete" ]; then
    log "reusing $prefix"
    echo "$prefix"
    exit 0
fi

work="$root/$recipe.work"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"
started=$SECONDS
for name in "${sources[@]}"; do
    log "fetching $name from $suite"
    apt-get source -qq --only-source "$name/$suite" >/dev/null 2>&1 ||
        { log "cannot fetch the source of $name from $suite"; exit 1; }
done
source_dir() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_MC_COMPILER /usr/bin/$host-windmc)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
EOF
# Each step's output goes to a log of the work folder; its end is shown when
# the step fails.
step() {
    local name="$1"; shift
    log "building $name"
    if ! "$@" >"$work/$name.log" 2>&1; then
        tail -n 40 "$work/$name.log" >&2
        log "$name failed (log: $work/$name.log)"
        exit 1
    fi
}
cmake_build() {
    local source="$1"; shift
    cmake -S "$source" -B "$source/zor-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
        cmake --build "$source/zor-build" -j "$jobs" && cmake --install "$source/zor-build"
}

# zlib: Debian's mingw-w64 build, copied so that the prefix holds every
# dependency and the static archive is the only one found.
mkdir -p "$prefix/lib" "$prefix/include"
cp /usr/$host/lib/libz.a "$prefix/lib/"
cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$prefix/include/"

# OpenSSL: libcrypto only (the cipher library and the key generation need
# nothing else), without modules, engines or assembler.
build_openssl() {
    cd "$(source_dir openssl)" &&
        ./Configure mingw no-shared no-tests no-module no-engine no-asm \
            --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib &&
        make -j "$jobs" build_generated && make -j "$jobs" libcrypto.a &&
        mkdir -p "$prefix/include/openssl" && cp include/openssl/*.h "$prefix/include/openssl/" &&
        cp libcrypto.a "$prefix/lib/"
}
(step openssl build_openssl)

# libxml2: the parser and XPath only. Built with LIBXML_STATIC, or every xml*
# function would be marked for export from whatever DLL links it.
step libxml2 cmake_build "$(source_dir libxml2)" -DCMAKE_C_FLAGS=-DLIBXML_STATIC \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF \
    -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF

# libzip: deflate through zlib, no other compressions or encryption.
step libzip cmake_build "$(source_dir libzip)" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# Poco: Foundation and Net. Its Windows headers are spelt with capitals that
# a case-sensitive file system does not find, and mingw's TIMESTAMP_REQUEST
# macro clashes with an enumerator of the ICMP code.
poco="$(source_dir poco)"
sed -i 's/<Winsock2\.h>/<winsock2.h>/; s/<Iphlpapi\.h>/<iphlpapi.h>/' \
    "$poco/Foundation/include/Poco/UnWindows.h"
sed -i 's/^#include <cstddef>$/&\n#ifdef TIMESTAMP_REQUEST\n#undef TIMESTAMP_REQUEST\n#endif/' \
    "$poco/Net/include/Poco/Net/ICMPv4PacketImpl.h"
poco_off=()
for component in XML JSON UTIL NETSSL CRYPTO JWT DATA DATA_SQLITE DATA_MYSQL DATA_POSTGRESQL \
    DATA_ODBC MONGODB REDIS PDF ZIP SEVENZIP APACHECONNECTOR CPPPARSER ENCODINGS \
    ENCODINGS_COMPILER PAGECOMPILER PAGECOMPILER_FILE2PAGE POCODOC ACTIVERECORD \
    ACTIVERECORD_COMPILER TESTS; do
    poco_off+=("-DENABLE_$component=OFF")
done
step poco cmake_build "$poco" "${poco_off[@]}" -DENABLE_FOUNDATION=ON -DENABLE_NET=ON \
    -DPOCO_UNBUNDLED=OFF -DCMAKE_MC_COMPILER="$(command -v $host-windmc)"

# GoogleTest for the cross-compiled unit tests.
cp -r /usr/src/googletest "$work/googletest-src"
step googletest cmake_build "$work/googletest-src" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON

echo "$versions" >"$prefix/.complete"
# A failed build leaves its work folder for a look; the next run starts anew.
rm -rf "$work"
log "built $prefix in $((SECONDS - started)) s"
echo "$prefix"
