#!/usr/bin/env bash
# Reads a generated .vcf.gz and .bcf (5,000 samples x 100,000 records) with
# the library's VCF reader on 1 and 4 threads, each under /usr/bin/time -v:
# records per second and peak resident memory.
#   bash bench/inputs/vcf.sh [BUILD_DIR]   (default build; needs build/bench_vcf)
# TALVO_BENCH_SMOKE=1: a tiny data set in a temporary directory, so that the
# script is seen to run. SAMPLES and RECORDS override the size.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bench_vcf
[ -x "$bench" ] || { echo "no $bench: run bash scripts/build.sh $build first"; exit 1; }
if [ "${TALVO_BENCH_SMOKE:-0}" = 1 ]; then
  samples=${SAMPLES:-40}
  records=${RECORDS:-300}
  data=$(mktemp -d)
  trap 'rm -rf "$data"' EXIT
else
  samples=${SAMPLES:-5000}
  records=${RECORDS:-100000}
  data=$build/bench/inputs/data/vcf_${samples}x${records}
  mkdir -p "$data"
fi
if [ ! -f "$data/bench.bcf" ]; then
  echo "writing $data/bench.vcf.gz and bench.bcf ($samples samples x $records records)"
  "$bench" make "$data" "$samples" "$records"
fi
ls -l "$data/bench.vcf.gz" "$data/bench.bcf" | awk '{print $5, $9}'
for file in bench.vcf.gz bench.bcf; do
  for threads in 1 4; do
    "$bench" read "$data/$file" "$threads" >/dev/null  # into the page cache
    log=$(mktemp)
    /usr/bin/time -v "$bench" read "$data/$file" "$threads" 2>"$log"
    grep -E 'Maximum resident set size|Elapsed \(wall' "$log" | sed 's/^[[:space:]]*/  /'
    rm -f "$log"
  done
done
