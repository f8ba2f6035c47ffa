#!/usr/bin/env bash
# Makes the Windows zip with cpack and checks what it holds; then runs zor.exe
# from the unpacked archive under wine.
#   check_windows_package.sh BUILD_DIR WINE_RUN...
set -euo pipefail
build="$1"
shift
work="$(mktemp -d "${TMPDIR:-/tmp}/zor-winpkg.XXXXXX")"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G ZIP -B "$work/out" >/dev/null)
archive="$(ls "$work"/out/*.zip)"
echo "package: $(basename "$archive")"
listing="$(unzip -Z1 "$archive" | sed 's|^[^/]*/||' | grep -v '/$' | sort)"
status=0
for expected in bin/zor.dll bin/sealwrap.dll bin/zor.exe include/zor.h lib/libzor.dll.a \
    lib/zor.def README.md; do
    if ! grep -qx "$expected" <<<"$listing"; then
        echo "missing from the package: $expected"; status=1
    fi
done
# Nothing of the Linux build, and no compiler runtime DLL beside ours.
unexpected="$(grep -E '\.so(\.|$)|lib(stdc\+\+|gcc_s|winpthread)[^/]*\.dll$' <<<"$listing" || true)"
if [ -n "$unexpected" ]; then
    echo "unexpected in the package:"; echo "$unexpected"; status=1
fi
grep -q '^EXPORTS' <(unzip -p "$archive" '*/lib/zor.def') || { echo "zor.def has no EXPORTS"; status=1; }
unzip -q "$archive" -d "$work/unpacked"
codes="$("$@" "$(ls -d "$work"/unpacked/*)/bin/zor.exe" codes)"
grep -q ZOR_RESULT_NOT_FOUND <<<"$codes" || { echo "zor.exe from the package did not run"; status=1; }
echo "$listing"
exit $status
