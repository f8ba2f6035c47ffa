#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/dev.sh demo   install, build, run the main job on the example directory
#   scripts/dev.sh test   install, build (plain, sanitizers, 32-bit Windows) and run
#                         every test (the Windows ones under wine)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command="${1:-test}"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

configure_and_build() {
    local dir="$1"; shift
    cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
    cmake --build "$root/$dir" -j "$jobs"
}

case "$command" in
demo)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "$root/scripts/demo.sh" "$root/build"
    ;;
test)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DZOR_SANITIZE=address,undefined \
        -DZOR_BUILD_BENCH=OFF
    configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZOR_SANITIZE=thread \
        -DZOR_BUILD_BENCH=OFF
    CC=clang CXX=clang++ configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZOR_FUZZ=ON
    # The 32-bit Windows DLL from the same sources, against static
    # dependencies cross-built once into a prefix outside the tree.
    mingw_prefix="$("$root/scripts/build-mingw-deps.sh" | tail -n 1)"
    configure_and_build build-mingw -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_BUILD_BENCH=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DZOR_MINGW_PREFIX="$mingw_prefix"
    status=0
    # Every test must pass the first time: a failing test is never run again.
    echo "== tests (plain build)"
    ctest --test-dir "$root/build" -j "$jobs" --output-on-failure || status=1
    echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-asan" -j "$jobs" \
        --output-on-failure -E 'SourceFormatting|ExportedSymbols|InstallAndConsume|ReleasePackages' \
        || status=1
    echo "== tests where threads meet (ThreadSanitizer)"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir "$root/build-tsan" \
        -j "$jobs" --output-on-failure -R 'Concurren' || status=1
    echo "== fuzz targets: kept inputs, then a short run of each (libFuzzer)"
    ctest --test-dir "$root/build-fuzz" -j "$jobs" --output-on-failure || status=1
    echo "== tests of the 32-bit Windows build, under wine"
    ctest --test-dir "$root/build-mingw" -j "$jobs" --output-on-failure || status=1
    exit $status
    ;;
*)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
