#!/usr/bin/env bash
# Installs what the workflow tests need beyond the build: Snakemake, and for
# the one-node SLURM cluster slurmctld, slurmd and munge. Runs apt-get only
# when something is missing; needs root (or sudo) then. No daemon is started
# (Debian's policy-rc.d in containers keeps the packages' services down;
# the tests start and stop their own).
set -euo pipefail
packages=(snakemake slurm-wlm munge)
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
