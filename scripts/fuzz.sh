#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/: clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and fuzzes each for SECONDS (default 300)
# from its corpus and kept regressions:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# ZOR_FUZZ_JOBS targets run at once (default 1). New inputs are kept in
# build-fuzz/fuzzing/TARGET/new, crashing inputs in .../artifacts; the tree is
# never written. Exits non-zero when any target found a fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-300}"
shift || true
jobs="${ZOR_FUZZ_JOBS:-1}"

"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOR_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$root"/fuzz/*_fuzzer.cpp; do
        name="$(basename "$source")"
        targets+=("${name%_fuzzer.cpp}")
    done
fi

work="$root/build-fuzz/fuzzing"
mkdir -p "$work"
run_one() {
    local target="$1"
    "$root/fuzz/run_smoke.sh" "$root/build-fuzz/fuzz/fuzz_$target" "$seconds" "$work/$target" \
        "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target" >"$work/$target.log" 2>&1
}
export -f run_one
export root seconds work
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1

for target in "${targets[@]}"; do
    log="$work/$target.log"
    runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
    cov="$(echo "$last" | grep -o 'cov: [0-9]*' || true)"
    ft="$(echo "$last" | grep -o 'ft: [0-9]*' || true)"
    found="$(find "$work/$target/artifacts" -type f | wc -l)"
    echo "$target: ${runs:-?} runs in ${seconds} s, ${cov:-cov: ?}, ${ft:-ft: ?}, faults: $found ($log)"
done
exit $status
