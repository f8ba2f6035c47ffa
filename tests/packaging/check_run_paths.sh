#!/usr/bin/env bash
# The run paths of the built tool and libraries name only absolute folders or
# folders relative to the binary itself: an empty or relative entry makes the
# loader search the current directory, so a library lying there would be
# loaded into every zor process started from it.
# Usage: check_run_paths.sh ZOR_TOOL LIBRARY...
set -euo pipefail
tool="$1"
failed=0
for binary in "$@"; do
    runpath=$(readelf -dW "$binary" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
    [ -n "$runpath" ] || continue
    if [[ "$runpath" =~ ^:|::|:$ ]]; then
        echo "$binary: empty entry (the current directory) in run path '$runpath'"
        failed=1
    fi
    IFS=':' read -r -a entries <<< "$runpath"
    for entry in "${entries[@]}"; do
        case "$entry" in
            '' | /* | '$ORIGIN' | '$ORIGIN/'*) ;;
            *) echo "$binary: run path entry '$entry' depends on the current directory"; failed=1 ;;
        esac
    done
done
# What that would do: a foreign libcrypto in the current directory must not
# be loaded.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "not a library" > "$scratch/libcrypto.so.3"
if ! (cd "$scratch" && "$tool" codes > /dev/null 2> "$scratch/errors"); then
    echo "zor did not start in a folder holding a foreign libcrypto.so.3:"
    cat "$scratch/errors"
    failed=1
fi
exit $failed
