#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the demo, the
# benchmarks and the release packages need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git clang-format
  clang libclang-rt-14-dev
  libpoco-dev libxml2-dev libzip-dev zlib1g-dev libssl-dev
  libgtest-dev
  g++-mingw-w64-i686
  nginx-core python3 python3-pyftpdlib zip unzip curl openssl
  file dpkg-dev
)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The tests start their own nginx; the packaged service is not needed.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
    $SUDO systemctl stop nginx || true
fi
