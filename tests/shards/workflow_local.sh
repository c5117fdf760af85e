#!/usr/bin/env bash
# The Snakemake workflow with its local profile on the bundled example in
# three shards: the merged output is the plain run's, byte for byte.
# Usage: workflow_local.sh TALVO ROOT
set -euo pipefail
TALVO=$1
ROOT=$2
source "$ROOT/tests/shards/workflow_common.sh"
need snakemake

write_config
plain_run
snakemake --snakefile "$ROOT/workflow/Snakefile" --configfile "$scratch/config.yaml" \
  --profile "$ROOT/workflow/profiles/local" --directory "$scratch" --cores 3 \
  > "$scratch/snakemake.log" 2>&1 || { cat "$scratch/snakemake.log"; exit 1; }
compare_with_plain
