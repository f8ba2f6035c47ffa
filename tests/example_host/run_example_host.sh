#!/usr/bin/env bash
# Runs the example host on a copy of the demo directory and checks what it
# prints against the stored files.
set -euo pipefail
host="$1"
demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R "$demo" "$work/demo"
# Relative rule folders are relative to the host's current directory.
cd "$work/demo"
[ "$("$host" . "" hello.txt)" = "$(cat plain/hello.txt)" ]
[ "$("$host" "$work/demo/" DEFAULT report.txt)" = "$(unzip -p zipped/report.txt.zip report.txt)" ]
if "$host" . SHARED missing.txt 2>"$work/err"; then exit 1; fi
grep -q "ZOR_GetContentEx failed with code 7" "$work/err"
echo "example host read the demo files"
