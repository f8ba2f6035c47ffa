#!/usr/bin/env bash
# Reads the PE headers of the Windows build (objdump -p):
#   check_windows_exports.sh zor.h zor.dll sealwrap.dll zor.exe
# Every imported DLL is one of the system's (zor.dll may import sealwrap.dll,
# zor.exe zor.dll); zor.dll exports exactly the functions zor.h declares,
# under their plain names (no leading underscore, no @N of stdcall).
set -euo pipefail
header="$1"
shift
objdump=i686-w64-mingw32-objdump
# The DLLs of the system: what Windows itself ships, no compiler runtime.
system='^(kernel32|user32|advapi32|ws2_32|iphlpapi|crypt32|bcrypt|msvcrt|shell32|ole32|shlwapi|secur32|rpcrt4|netapi32|dnsapi|userenv|gdi32)\.dll$'
status=0
for binary in "$@"; do
    own="$(basename "$binary" | tr 'A-Z' 'a-z')"
    allowed=""
    case "$own" in
    zor.dll) allowed='^sealwrap\.dll$' ;;
    zor.exe) allowed='^zor\.dll$' ;;
    esac
    imports="$($objdump -p "$binary" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')"
    if [ -z "$imports" ]; then
        echo "$own: no imports read"; status=1
    fi
    for dll in $imports; do
        if ! [[ "$dll" =~ $system ]] && ! { [ -n "$allowed" ] && [[ "$dll" =~ $allowed ]]; }; then
            echo "$own imports $dll, which is not a system DLL"; status=1
        fi
    done
    echo "$own imports: $(echo $imports)"
done

zor_dll="$1"
# The export table: "[ordinal] name" lines after "[Ordinal/Name Pointer] Table".
exports="$($objdump -p "$zor_dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[\s*[0-9]*\]\s*//p' | sort)"
declared="$(grep -oE 'ZOR_CALL[[:space:]]+ZOR_[A-Za-z_]+' "$header" | awk '{print $2}' | sort -u)"
if [ -z "$declared" ] || [ -z "$exports" ]; then
    echo "no exports or declarations read"; exit 1
fi
if [ "$exports" != "$declared" ]; then
    echo "zor.dll exports differ from zor.h (< exported, > declared):"
    diff <(echo "$exports") <(echo "$declared") || true
    status=1
fi
echo "zor.dll exports $(echo "$exports" | wc -l) functions"
exit $status
