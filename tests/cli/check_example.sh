#!/usr/bin/env bash
# Regenerates the bundled example in a scratch directory and compares it with
# the committed files: check_example.sh PYTHON EXAMPLES_DIR
set -euo pipefail
python=$1
examples=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$python" "$examples/make_example.py" "$out"
for f in example.map example.ped randkem.txt; do
  cmp "$examples/$f" "$out/$f"
done
"$python" "$examples/make_plink_example.py" "$out/plink"
for f in example.bed example.bim example.fam example.ped example.map example.covar; do
  cmp "$examples/plink/$f" "$out/plink/$f"
done
echo "example: generator output matches the committed files"
