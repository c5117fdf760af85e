#!/usr/bin/env bash
# Copies what the R package compiles and ships into its folder, so that the
# package (and the tarball R CMD build makes of it) stands alone: the
# library's public header and core sources to r/talvo/src/core, the bundled
# example to r/talvo/inst/extdata. The copies are not tracked; the
# repository's files stay the ones to edit. Run by the package's configure
# inside the repository and by scripts/r-check.sh before R CMD build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
pkg="$root/r/talvo"
core="$pkg/src/core"

rm -rf "$core"
mkdir -p "$core/include"
cp "$root/include/talvo.h" "$core/include/"
for sub in support numeric exact random input stats output run api; do
  mkdir -p "$core/$sub"
  # api/ holds sources only.
  cp "$root/$sub"/*.cpp $(compgen -G "$root/$sub/*.h" || true) "$core/$sub/"
done

data="$pkg/inst/extdata"
rm -rf "$data"
mkdir -p "$data/plink"
cp "$root/examples/example.map" "$root/examples/example.ped" "$data/"
cp "$root/examples/plink"/example.* "$data/plink/"
