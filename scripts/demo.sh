#!/usr/bin/env bash
# The main job: initialise the library on the example working directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
# The example configuration names its folder relative to the repository root.
cd "$root"
"$build/examples/init_example" "$root/examples"
