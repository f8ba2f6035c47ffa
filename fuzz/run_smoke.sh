#!/usr/bin/env bash
# Fuzzes one target for a while from its corpus and kept regressions:
#   run_smoke.sh BINARY SECONDS WORK_FOLDER CORPUS_FOLDER...
# With SECONDS 0 every input of the folders is run once, nothing more. A
# dictionary NAME.dict beside this script is used for target fuzz_NAME.
# New inputs and crash artifacts go to WORK_FOLDER, never into the tree;
# folders that do not exist are left out. Fails on any crash, leak, time-out
# or sanitizer report.
set -euo pipefail
binary="$1"
seconds="$2"
work="$3"
shift 3
rm -rf "$work"
mkdir -p "$work/new" "$work/artifacts"
folders=()
for folder in "$@"; do
    [ -d "$folder" ] && folders+=("$folder")
done
if [ "$seconds" = 0 ]; then
    limit=(-runs=0)
else
    limit=(-max_total_time="$seconds")
fi
dictionary="$(dirname "${BASH_SOURCE[0]}")/$(basename "$binary" | sed 's/^fuzz_//').dict"
if [ -f "$dictionary" ]; then limit+=(-dict="$dictionary"); fi
exec "$binary" "${limit[@]}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/new" "${folders[@]}"
