#!/usr/bin/env bash
# Family-wise replicates against plink1.9's max(T) permutation on the same
# genotypes (bench/family_wise/make_data.py: 1,000 individuals, 28,501
# markers, a continuous covariate, many rare alleles, 1% missing).
#
#   bash bench/family_wise/speed.sh [BUILD_DIR]
#   TALVO_BENCH_SMOKE=1 bash bench/family_wise/speed.sh   # 200 x 300, 50 replicates
#
# Times, each on one thread: plink1.9 --assoc --mperm R and --assoc fisher
# --mperm R, and talvo run --family-wise R (variant 2, "hom", threshold
# 1e-30 so that no per-marker replicate runs); then talvo on every core.
# Prints seconds, the ratios, ns per individual-replicate per marker and the
# scaling. The tables of 1 thread and of every core must be the same.
# plink1.9 is installed with apt-get when missing (a benchmark-only dependency).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
mkdir -p "$build" && build=$(cd "$build" && pwd)
if [ "${TALVO_BENCH_SMOKE:-0}" = 1 ]; then
  individuals=200 markers=300 replicates=50
else
  individuals=1000 markers=28501 replicates=1000
fi
cores=$(nproc)

if ! command -v plink1.9 >/dev/null; then
  apt-get update -qq && apt-get install -y -qq plink1.9 >/dev/null
fi
cmake -S "$root" -B "$build/now" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
  -DTALVO_BENCH=OFF >/dev/null
cmake --build "$build/now" --target talvo_cli -j 4 >/dev/null

data=$build/family_wise_${individuals}x$markers
mkdir -p "$data"
[ -s "$data/talvo.ped" ] || python3 "$here/make_data.py" "$data" "$individuals" "$markers"

seconds() {  # seconds COMMAND...: wall-clock seconds of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
talvo() {  # talvo THREADS OUT_DIR
  mkdir -p "$2"
  (cd "$2" && "$build/now/talvo" run --map "$data/talvo.map" --ped "$data/talvo.ped" \
    --out result.txt --variant 2 --test hom --threshold 1e-30 --permutations 1 \
    --family-wise "$replicates" --threads "$1" --seed 7 -q)
}
plink_assoc=$(seconds plink1.9 --file "$data/plink" --assoc --mperm "$replicates" --threads 1 \
  --seed 7 --allow-no-sex --out "$build/plink_assoc")
plink_fisher=$(seconds plink1.9 --file "$data/plink" --assoc fisher --mperm "$replicates" \
  --threads 1 --seed 7 --allow-no-sex --out "$build/plink_fisher")
one=$(seconds talvo 1 "$build/runs/family_one")
all=$(seconds talvo 0 "$build/runs/family_all")
cmp "$build/runs/family_one/result.txt" "$build/runs/family_all/result.txt"
cmp "$build/runs/family_one/result.txt.minp" "$build/runs/family_all/result.txt.minp"

echo "machine: $cores cores; $individuals individuals x $markers markers, $replicates replicates"
printf 'plink1.9 --assoc --mperm %d, 1 thread:        %8.2f s\n' "$replicates" "$plink_assoc"
printf 'plink1.9 --assoc fisher --mperm %d, 1 thread: %8.2f s\n' "$replicates" "$plink_fisher"
printf 'talvo --family-wise %d, 1 thread:             %8.2f s (%.2f ns per individual-replicate per marker)\n' \
  "$replicates" "$one" "$(echo "$one * 1000000000 / ($individuals * $markers * $replicates)" | bc -l)"
printf 'ratio to --assoc --mperm: %.1f; to --assoc fisher --mperm: %.1f\n' \
  "$(echo "$one / $plink_assoc" | bc -l)" "$(echo "$one / $plink_fisher" | bc -l)"
printf 'talvo --family-wise %d, %d threads: %.2f s: %.1f x (%.2f x the cores)\n' "$replicates" \
  "$cores" "$all" "$(echo "$one / $all" | bc -l)" "$(echo "$one / $all / $cores" | bc -l)"
