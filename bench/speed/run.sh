#!/usr/bin/env bash
# The replicate kernel against the engine before it and against plink1.9, on
# generated genotypes of the real set's shape (1,000 individuals, half
# affected, 2,000 markers, realistic allele frequencies, 1% missing).
#
#   bash bench/speed/run.sh [BUILD_DIR]
#
# - "before": a benchmark-only Release build of commit cd2b2ea (the engine as
#   it stood before the kernel), made from `git archive` under BUILD_DIR;
# - "now": this tree's Release build;
# - plink1.9 --assoc fisher --mperm 10000 --threads 1 on the same genotypes
#   (installed here with apt-get when missing: a benchmark-only dependency).
# Prints seconds, ns per individual-replicate, the ratios and the scaling from
# 1 thread to every core. BEFORE_MARKERS (default 200) markers are timed for
# the engine before (its time per marker is even), REPLICATES (default 1000)
# replicates per marker for the engines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
before_markers=${BEFORE_MARKERS:-200}
replicates=${REPLICATES:-1000}
individuals=1000
markers=2000
cores=$(nproc)

if ! command -v plink1.9 >/dev/null; then
  apt-get update -qq && apt-get install -y -qq plink1.9 >/dev/null
fi

cmake -S "$root" -B "$build/now" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
  -DTALVO_BENCH=OFF >/dev/null
cmake --build "$build/now" --target talvo_cli -j "$cores" >/dev/null
if [ ! -x "$build/before/build/talvo" ]; then
  rm -rf "$build/before" && mkdir -p "$build/before"
  git -C "$root" archive cd2b2ea | tar -x -C "$build/before"
  cmake -S "$build/before" -B "$build/before/build" -DCMAKE_BUILD_TYPE=Release \
    -DTALVO_TESTS=OFF -DTALVO_BENCH=OFF >/dev/null
  cmake --build "$build/before/build" --target talvo_cli -j "$cores" >/dev/null
fi

data=$build/data
mkdir -p "$data"
if [ ! -s "$data/talvo.ped" ]; then python3 "$here/make_data.py" "$data" $individuals $markers; fi
head -n "$before_markers" "$data/talvo.map" >"$data/part.map"
cut -f 1-$((7 + 2 * before_markers)) "$data/talvo.ped" >"$data/part.ped"

seconds() {  # seconds OUT_DIR TALVO_BINARY MAP PED THREADS VARIANT KIND REPLICATES
  local out=$1
  shift
  local bin=$1 map=$2 ped=$3 threads=$4 variant=$5 kind=$6 reps=$7
  mkdir -p "$out"
  local start end
  start=$(date +%s.%N)
  (cd "$out" && "$bin" run --map "$map" --ped "$ped" --out result.txt --variant "$variant" \
    --test "$kind" --threshold 1 --permutations "$reps" --threads "$threads" --seed 7 -q)
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ns() {  # ns SECONDS MARKERS REPLICATES
  echo "scale=2; $1 * 1000000000 / ($2 * $3 * $individuals)" | bc -l
}

echo "machine: $cores cores; $individuals individuals, $markers markers; threshold 1 (every marker permuted)"
printf '%-14s %10s %10s %12s %12s %8s\n' workload before_s now_s before_ns now_ns ratio
for workload in "2 hom" "1 hom" "2 risk" "1 risk"; do
  set -- $workload
  b=$(seconds "$build/runs/before" "$build/before/build/talvo" "$data/part.map" "$data/part.ped" 1 "$1" "$2" "$replicates")
  n=$(seconds "$build/runs/now" "$build/now/talvo" "$data/part.map" "$data/part.ped" 1 "$1" "$2" "$replicates")
  cmp -s "$build/runs/before/result.txt" "$build/runs/now/result.txt" || echo "RESULTS DIFFER for variant $1 $2" >&2
  printf '%-14s %10.2f %10.2f %12.2f %12.2f %8.1f\n' "v$1 $2" "$b" "$n" \
    "$(ns "$b" "$before_markers" "$replicates")" "$(ns "$n" "$before_markers" "$replicates")" \
    "$(echo "$b / $n" | bc -l)"
done

# Against plink1.9 on all markers, one thread each, 10,000 replicates.
plink_dir=$(mktemp -d)
start=$(date +%s.%N)
plink1.9 --file "$data/plink" --assoc fisher --mperm 10000 --threads 1 --seed 7 --allow-no-sex \
  --out "$plink_dir/out" >/dev/null
end=$(date +%s.%N)
plink_s=$(echo "$end - $start" | bc -l)
now_s=$(seconds "$build/runs/now" "$build/now/talvo" "$data/talvo.map" "$data/talvo.ped" 1 2 hom 10000)
printf 'plink1.9 --assoc fisher --mperm 10000 --threads 1: %.2f s\n' "$plink_s"
printf 'TALVO v2 hom, 10000 replicates, 1 thread:          %.2f s (%.2f ns per individual-replicate)\n' \
  "$now_s" "$(ns "$now_s" $markers 10000)"
printf 'TALVO / plink1.9: %.1f\n' "$(echo "$now_s / $plink_s" | bc -l)"

# Scaling, every marker permuted.
one=$(seconds "$build/runs/now" "$build/now/talvo" "$data/talvo.map" "$data/talvo.ped" 1 2 hom "$replicates")
all=$(seconds "$build/runs/now" "$build/now/talvo" "$data/talvo.map" "$data/talvo.ped" 0 2 hom "$replicates")
printf 'scaling v2 hom, %d replicates: 1 thread %.2f s, %d threads %.2f s: %.1f x (%.2f x the cores)\n' \
  "$replicates" "$one" "$cores" "$all" "$(echo "$one / $all" | bc -l)" \
  "$(echo "$one / $all / $cores" | bc -l)"
