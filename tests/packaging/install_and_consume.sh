#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a small outside host
# against it, once through pkg-config and once through find_package(zor).
set -euo pipefail
build_dir="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name zor.pc | head -1)")/.."
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror "$source_dir/consumer.c" -o "$work/consumer_pc" \
    $(pkg-config --cflags --libs zor)
LD_LIBRARY_PATH="$libdir" "$work/consumer_pc"
cmake -S "$source_dir" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer-build/consumer_cmake"
# The command-line host is installed beside the library and finds it there.
env -u LD_LIBRARY_PATH "$prefix/bin/zor" codes | grep -q "ZOR_RESULT_NOT_FOUND"
echo "installed tree consumed through pkg-config and find_package"
