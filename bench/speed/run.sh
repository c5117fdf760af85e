#!/usr/bin/env bash
# The replicate kernel against a reference build without it and against
# plink1.9, on generated genotypes (bench/speed/make_data.py: 1,000
# individuals, half affected, 2,000 markers, allele frequencies 0.01 to 0.5
# with many rare ones, 1% missing). Every table must equal the reference's.
#
#   bash bench/speed/run.sh [BUILD_DIR]
#
# - "before": the reference, a benchmark-only Release build of commit cd2b2ea
#   (each replicate shuffles the marker's arrays and computes the p-value of
#   every cut: no replicate kernel), made from `git archive` under BUILD_DIR;
# - "now": this tree's Release build;
# - plink1.9 --assoc fisher --mperm 10000 --threads 1 on the same genotypes
#   (installed here with apt-get when missing: a benchmark-only dependency).
# Prints seconds, ns per individual-replicate, the ratios and the scaling from
# 1 thread to every core. BEFORE_MARKERS (default 200) markers are timed for
# both builds (the reference's time per marker is even), REPLICATES (default
# 1000) replicates per marker.
#
# Then the runs at genome scale, both builds, one thread, REPEATS (default
# 3) times each (fastest and slowest shown, the machine may be shared):
# - "wide": 5,000 individuals x 20,000 markers with nothing permuted (reading,
#   samples, observed scans);
# - "tall": 50,000 individuals x 200 markers, threshold 0.01, 100 replicates;
# and the pedigree read on its own (MB/s on one core, bench_run's read of a
# 5,000 x 20,000 text pedigree; libbenchmark-dev installed when missing).
# SCALE=0 leaves these out.
#
# TALVO_BENCH_SMOKE=1: the test script's smoke step, which shows that the
# script still runs: 100 individuals x 30 markers, 50 replicates, no genome
# scale, in a temporary directory, with build/talvo standing in for both
# builds (nothing is built; the figures mean nothing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
smoke=${TALVO_BENCH_SMOKE:-0}
if [ "$smoke" = 1 ]; then build=$(mktemp -d "${TMPDIR:-/tmp}/talvo-speed-smoke-XXXXXX"); fi
mkdir -p "$build" && build=$(cd "$build" && pwd)  # the runs work in directories of their own
before_markers=${BEFORE_MARKERS:-200}
replicates=${REPLICATES:-1000}
repeats=${REPEATS:-3}
scale=${SCALE:-1}
individuals=1000
markers=2000
cores=$(nproc)
if [ "$smoke" = 1 ]; then
  individuals=100 markers=30 before_markers=10 replicates=50 repeats=1 scale=0
  trap 'rm -rf "$build"' EXIT
  for tree in now before/build; do
    mkdir -p "$build/$tree" && ln -s "$root/build/talvo" "$build/$tree/talvo"
  done
fi

if ! command -v plink1.9 >/dev/null; then
  apt-get update -qq && apt-get install -y -qq plink1.9 >/dev/null
fi

if [ "$smoke" != 1 ]; then
  cmake -S "$root" -B "$build/now" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
    -DTALVO_BENCH=OFF >/dev/null
  cmake --build "$build/now" --target talvo_cli -j "$cores" >/dev/null
fi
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

# seconds OUT_DIR TALVO_BINARY MAP PED THREADS VARIANT KIND REPLICATES [THRESHOLD]
seconds() {
  local out=$1
  shift
  local bin=$1 map=$2 ped=$3 threads=$4 variant=$5 kind=$6 reps=$7 threshold=${8:-1}
  mkdir -p "$out"
  local start end
  start=$(date +%s.%N)
  (cd "$out" && "$bin" run --map "$map" --ped "$ped" --out result.txt --variant "$variant" \
    --test "$kind" --threshold "$threshold" --permutations "$reps" --threads "$threads" \
    --seed 7 -q)
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# spread OUT_DIR ARGS...: "fastest slowest" seconds of $repeats runs of seconds ARGS.
spread() {
  local out=$1
  shift
  local all=()
  for _ in $(seq "$repeats"); do all+=("$(seconds "$out" "$@")"); done
  printf '%s\n' "${all[@]}" | sort -g | sed -n '1p;$p' | paste -sd' '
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

[ "$scale" = 1 ] || exit 0
# Genome scale: both builds on one thread, this tree's also on every core.
genome() {  # genome NAME INDIVIDUALS MARKERS THRESHOLD REPLICATES
  local name=$1 n=$2 m=$3 threshold=$4 reps=$5
  local dir=$build/$name
  mkdir -p "$dir"
  if [ ! -s "$dir/talvo.ped" ]; then python3 "$here/make_data.py" "$dir" "$n" "$m"; fi
  local b now all
  b=$(spread "$build/runs/${name}_before" "$build/before/build/talvo" "$dir/talvo.map" \
    "$dir/talvo.ped" 1 2 hom "$reps" "$threshold")
  now=$(spread "$build/runs/${name}_now" "$build/now/talvo" "$dir/talvo.map" "$dir/talvo.ped" \
    1 2 hom "$reps" "$threshold")
  all=$(spread "$build/runs/${name}_all" "$build/now/talvo" "$dir/talvo.map" "$dir/talvo.ped" \
    0 2 hom "$reps" "$threshold")
  for run in now all; do
    cmp -s "$build/runs/${name}_before/result.txt" "$build/runs/${name}_$run/result.txt" ||
      echo "RESULTS DIFFER for $name ($run)" >&2
  done
  set -- $b $now $all
  printf '%-6s %6d x %-6d thr %-5s %4d reps: before %.2f-%.2f s, now %.2f-%.2f s (%.1f x), %d cores %.2f-%.2f s\n' \
    "$name" "$n" "$m" "$threshold" "$reps" "$1" "$2" "$3" "$4" "$(echo "$1 / $3" | bc -l)" \
    "$cores" "$5" "$6"
}
echo "genome scale, v2 hom, fastest-slowest of $repeats runs:"
genome wide 5000 20000 1e-30 1000
genome tall 50000 200 0.01 100

# The pedigree read alone, one core.
if [ ! -f /usr/include/benchmark/benchmark.h ]; then
  apt-get update -qq && apt-get install -y -qq libbenchmark-dev >/dev/null
fi
cmake -S "$root" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
  -DTALVO_BENCH=ON >/dev/null
cmake --build "$build/bench" --target bench_run -j "$cores" >/dev/null
"$build/bench/bench_run" --benchmark_filter=read_pedigree 2>/dev/null | grep read_pedigree |
  sed 's/.*bytes_per_second=/pedigree read, 5000 x 20000, one core: /'
