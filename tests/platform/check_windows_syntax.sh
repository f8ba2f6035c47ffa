#!/usr/bin/env bash
# Compiles every source of the library, the cipher library and the tool for 32-bit
# Windows (syntax only, with the build machine's dependency headers), so that
# code outside the platform layer that leans on the operating system, or a
# name that Windows headers turn into a macro, shows up before the Windows build.
set -euo pipefail
root="$1"
compiler="$(command -v i686-w64-mingw32-g++-posix || true)"
if [ -z "$compiler" ]; then
    echo "i686-w64-mingw32-g++-posix not installed"; exit 1
fi
shims="$(mktemp -d)"
trap 'rm -rf "$shims"' EXIT
# Poco spells some Windows headers with capitals; libxml2's Linux
# configuration asks for iconv.
for header in Winsock2 Ws2tcpip Windows Iphlpapi Wincrypt; do
    echo "#include <$(echo "$header" | tr 'A-Z' 'a-z').h>" > "$shims/$header.h"
done
printf '#pragma once\n#include <stddef.h>\ntypedef void* iconv_t;\n' > "$shims/iconv.h"
mkdir -p "$shims/ssl"
cp -r /usr/include/x86_64-linux-gnu/openssl "$shims/ssl/" 2>/dev/null || true
cd "$root"
failed=0
count=0
while IFS= read -r source; do
    count=$((count + 1))
    if ! "$compiler" -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
        -DZOR_BUILDING_LIBRARY -DSEALWRAP_BUILDING -Isrc -Iinclude -Isealwrap/include \
        -Isealwrap/src -I"$shims" -idirafter "$shims/ssl" -idirafter /usr/include \
        -idirafter /usr/include/libxml2 "$source"; then
        echo "FAILED: $source"
        failed=$((failed + 1))
    fi
done < <(find src sealwrap tools -name '*.cpp' ! -name '*Posix.cpp' | sort)
echo "windows syntax: $count sources, $failed failed"
[ "$failed" -eq 0 ]
