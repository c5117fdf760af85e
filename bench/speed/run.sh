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
# - plink1.9 on the same genotypes (installed here with apt-get when missing:
#   a benchmark-only dependency).
# Parts (PARTS, default all of "kernel shapes genome read"):
# - kernel: both builds on BEFORE_MARKERS (default 200) markers, REPLICATES
#   (default 1000) replicates, every variant and test;
# - shapes: both covariate shapes, "tied" (120 values) and "continuous"
#   (uniform ages with three decimals, about 990 distinct values), the same
#   genotypes, 10,000 replicates, every marker permuted (v2 hom), on 1 thread
#   and on every core, REPEATS (default 3) rounds with min/median/max, beside
#   plink1.9 --assoc fisher --mperm 10000 and --assoc --mperm 10000 with the
#   same thread counts; the tables of 1 thread and every core must agree;
# - genome: both builds on one thread, REPEATS times each (fastest and
#   slowest shown, the machine may be shared): "wide", 5,000 individuals x
#   20,000 markers with nothing permuted (reading, samples, observed scans);
#   "tall", 50,000 individuals x 200 markers, threshold 0.01, 100 replicates;
# - read: the pedigree read on its own (MB/s on one core, bench_run's read of
#   a 5,000 x 20,000 text pedigree; libbenchmark-dev installed when missing).
# JOBS (default 4) compile jobs for the builds. SCALE=0 leaves genome and
# read out. TALVO_BENCH_SMOKE=1 runs every part of "kernel shapes" on a tiny
# data set (200 x 20, 50 replicates, one round) with this tree's build/talvo
# alone (nothing built) and without plink1.9: a check that the script works,
# not a measurement.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
mkdir -p "$build" && build=$(cd "$build" && pwd)  # the runs work in directories of their own
before_markers=${BEFORE_MARKERS:-200}
replicates=${REPLICATES:-1000}
repeats=${REPEATS:-3}
scale=${SCALE:-1}
parts=${PARTS:-kernel shapes genome read}
individuals=1000
markers=2000
shape_replicates=10000
cores=$(nproc)
smoke=${TALVO_BENCH_SMOKE:-0}
if [ "$smoke" = 1 ]; then
  individuals=200 markers=20 before_markers=10 replicates=50 shape_replicates=50 repeats=1
  scale=0 parts="kernel shapes"
fi
has() { [[ " $parts " == *" $1 "* ]]; }

if [ "$smoke" != 1 ] && ! command -v plink1.9 >/dev/null; then
  apt-get update -qq && apt-get install -y -qq plink1.9 >/dev/null
fi

if [ "$smoke" = 1 ]; then
  # The test script's smoke step: the tree's build/talvo, in a scratch
  # directory, nothing built.
  build=$(mktemp -d)
  trap 'rm -rf "$build"' EXIT
  mkdir -p "$build/now" && ln -s "$root/build/talvo" "$build/now/talvo"
else
  cmake -S "$root" -B "$build/now" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
    -DTALVO_BENCH=OFF >/dev/null
  cmake --build "$build/now" --target talvo_cli -j "${JOBS:-4}" >/dev/null
fi
if [ "$smoke" != 1 ] && { has kernel || has genome; } && [ ! -x "$build/before/build/talvo" ]; then
  rm -rf "$build/before" && mkdir -p "$build/before"
  git -C "$root" archive cd2b2ea | tar -x -C "$build/before"
  cmake -S "$build/before" -B "$build/before/build" -DCMAKE_BUILD_TYPE=Release \
    -DTALVO_TESTS=OFF -DTALVO_BENCH=OFF >/dev/null
  cmake --build "$build/before/build" --target talvo_cli -j "${JOBS:-4}" >/dev/null
fi

data=$build/data
[ "$smoke" = 1 ] && data=$build/smoke
mkdir -p "$data"
if [ ! -s "$data/talvo.ped" ]; then python3 "$here/make_data.py" "$data" $individuals $markers; fi
continuous=$data/continuous
mkdir -p "$continuous"
if [ ! -s "$continuous/talvo.ped" ]; then
  python3 "$here/make_data.py" "$continuous" $individuals $markers continuous
fi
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

# stats SECONDS...: "min median max"
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%.2f %.2f %.2f", v[1], v[int((NR+1)/2)], v[NR]}'; }
# plink_seconds DIR THREADS ASSOC_ARGS...: seconds of one plink1.9 run.
plink_seconds() {
  local dir=$1 threads=$2
  shift 2
  local out start end
  out=$(mktemp -d)
  start=$(date +%s.%N)
  plink1.9 --file "$dir/plink" "$@" --mperm "$shape_replicates" --threads "$threads" --seed 7 \
    --allow-no-sex --out "$out/out" >/dev/null
  end=$(date +%s.%N)
  rm -rf "$out"
  echo "$end - $start" | bc -l
}

echo "machine: $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //');" \
  "kernel path ${TALVO_KERNEL:-best}; $individuals individuals, $markers markers"
if has kernel; then
  echo "threshold 1 (every marker permuted), $before_markers markers, $replicates replicates, 1 thread:"
  printf '%-14s %10s %10s %12s %12s %8s\n' workload before_s now_s before_ns now_ns ratio
  for workload in "2 hom" "1 hom" "2 risk" "1 risk"; do
    set -- $workload
    n=$(seconds "$build/runs/now" "$build/now/talvo" "$data/part.map" "$data/part.ped" 1 "$1" "$2" "$replicates")
    if [ "$smoke" = 1 ]; then
      printf '%-14s %10s %10.2f\n' "v$1 $2" - "$n"
      continue
    fi
    b=$(seconds "$build/runs/before" "$build/before/build/talvo" "$data/part.map" "$data/part.ped" 1 "$1" "$2" "$replicates")
    cmp -s "$build/runs/before/result.txt" "$build/runs/now/result.txt" || echo "RESULTS DIFFER for variant $1 $2" >&2
    printf '%-14s %10.2f %10.2f %12.2f %12.2f %8.1f\n' "v$1 $2" "$b" "$n" \
      "$(ns "$b" "$before_markers" "$replicates")" "$(ns "$n" "$before_markers" "$replicates")" \
      "$(echo "$b / $n" | bc -l)"
  done
fi

if has shapes; then
  echo "covariate shapes: v2 hom, every marker permuted, $shape_replicates replicates;" \
    "seconds min median max of $repeats rounds"
  printf '%-11s %-8s %-20s %-20s %-20s %-20s %9s %9s %8s\n' shape threads TALVO "ns/ind-rep" \
    "plink fisher" "plink chi-square" "/fisher" "/chisq" scaling
  for shape in tied continuous; do
    dir=$data
    [ $shape = continuous ] && dir=$continuous
    one_median=
    for threads in 1 "$cores"; do
      t=() pf=() pc=()
      for _ in $(seq "$repeats"); do
        t+=("$(seconds "$build/runs/${shape}_$threads" "$build/now/talvo" "$dir/talvo.map" \
          "$dir/talvo.ped" "$threads" 2 hom "$shape_replicates")")
        if [ "$smoke" != 1 ]; then
          pf+=("$(plink_seconds "$dir" "$threads" --assoc fisher)")
          pc+=("$(plink_seconds "$dir" "$threads" --assoc)")
        fi
      done
      read -r t_min t_med t_max <<<"$(stats "${t[@]}")"
      [ "$threads" = 1 ] && one_median=$t_med
      ns_range="$(ns "$t_min" $markers "$shape_replicates")-$(ns "$t_max" $markers "$shape_replicates")"
      if [ "$smoke" = 1 ]; then
        printf '%-11s %-8s %-20s %-20s\n' "$shape" "$threads" "$t_min $t_med $t_max" "$ns_range"
        continue
      fi
      read -r f_min f_med f_max <<<"$(stats "${pf[@]}")"
      read -r c_min c_med c_max <<<"$(stats "${pc[@]}")"
      printf '%-11s %-8s %-20s %-20s %-20s %-20s %9.1f %9.1f %8.2f\n' "$shape" "$threads" \
        "$t_min $t_med $t_max" "$ns_range" "$f_min $f_med $f_max" "$c_min $c_med $c_max" \
        "$(echo "$t_med / $f_med" | bc -l)" "$(echo "$t_med / $c_med" | bc -l)" \
        "$(echo "$one_median / $t_med" | bc -l)"
    done
    cmp -s "$build/runs/${shape}_1/result.txt" "$build/runs/${shape}_$cores/result.txt" ||
      echo "RESULTS DIFFER for $shape between 1 and $cores threads" >&2
  done
  echo "(/fisher, /chisq: TALVO's median over plink1.9's; scaling: 1 thread's median over this row's)"
fi

[ "$scale" = 1 ] || exit 0
has genome || has read || exit 0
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
if has genome; then
  echo "genome scale, v2 hom, fastest-slowest of $repeats runs:"
  genome wide 5000 20000 1e-30 1000
  genome tall 50000 200 0.01 100
fi
has read || exit 0

# The pedigree read alone, one core.
if [ ! -f /usr/include/benchmark/benchmark.h ]; then
  apt-get update -qq && apt-get install -y -qq libbenchmark-dev >/dev/null
fi
cmake -S "$root" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
  -DTALVO_BENCH=ON >/dev/null
cmake --build "$build/bench" --target bench_run -j "${JOBS:-4}" >/dev/null
"$build/bench/bench_run" --benchmark_filter=read_pedigree 2>/dev/null | grep read_pedigree |
  sed 's/.*bytes_per_second=/pedigree read, 5000 x 20000, one core: /'
