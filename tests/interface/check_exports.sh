#!/usr/bin/env bash
# Fails when the shared library exports anything but ZOR_ functions.
set -euo pipefail
library="$1"
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^$' || true)
if [ -z "$symbols" ]; then
    echo "no symbols exported from $library"; exit 1
fi
unexpected=$(echo "$symbols" | grep -v '^ZOR_' || true)
if [ -n "$unexpected" ]; then
    echo "unexpected exported symbols:"; echo "$unexpected"; exit 1
fi
echo "$symbols" | grep -q '^ZOR_Init$' || { echo "ZOR_Init is not exported"; exit 1; }
echo "exports: $(echo "$symbols" | tr '\n' ' ')"
