#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not clang-format clean.
set -euo pipefail
cd "$1"
files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find src include tests tools examples bench sealwrap -name '*.[ch]' -o -name '*.cpp' 2>/dev/null)
[ -z "$files" ] && exit 0
clang-format --dry-run --Werror $files
echo "formatting clean: $(echo "$files" | wc -l) files"
