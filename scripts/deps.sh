#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the R package need.
# Runs apt-get only when something is missing; needs root (or sudo) then.
# Further packages named as arguments are installed the same way (the test
# script's test-only ones).
set -euo pipefail
packages=(
  build-essential cmake binutils pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
  zlib1g-dev libhts-dev
  clang-format clang-tidy
  clang libclang-rt-14-dev
  r-base-core r-cran-testthat
)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
