#!/usr/bin/env bash
# Adaptive permutation at genome scale against the fixed run, on a genome-like
# PLINK binary fileset (bench_adaptive_data, bench/adaptive/make_bed.cpp):
# most markers null, one in a hundred with an effect.
#
#   bash bench/adaptive/run.sh [BUILD_DIR]
#
# BUILD_DIR (default build) holds this tree's Release build of the program and
# of bench_adaptive_data. The runs, each ROUNDS (default 3) times, on THREADS
# (default every core) unless said:
# - adaptive: --threshold 0.05 --adaptive --adaptive-hits HITS;
# - fixed: --threshold 0.001 with every replicate, the run adaptive must beat;
# - adaptive on one thread, ONE_THREAD_ROUNDS (default 1) times, for the
#   scaling (0 leaves it out).
# Prints per run the wall seconds (min / median / max of the rounds: the
# machine may be shared), the CPU seconds of the median round and the cores
# they kept busy, the markers permuted and the replicates they ran (the sum of
# their total_permutation); then the adaptive run's speed-up from one thread
# and that speed-up as a share of the threads. Checks that the adaptive table
# is the same on one thread and on THREADS (exit status 1 when not).
#
# INDIVIDUALS (default 5000), MARKERS (100000), REPLICATES (10000) and HITS
# (20) change the set-up. TALVO_BENCH_SMOKE=1: a tiny set-up (300 x 400, 500
# replicates, one round each), to see that the script runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "${TALVO_BENCH_SMOKE:-0}" = 1 ]; then
  : "${INDIVIDUALS:=300}" "${MARKERS:=400}" "${REPLICATES:=500}" "${ROUNDS:=1}"
fi
individuals=${INDIVIDUALS:-5000}
markers=${MARKERS:-100000}
replicates=${REPLICATES:-10000}
hits=${HITS:-20}
rounds=${ROUNDS:-3}
one_thread_rounds=${ONE_THREAD_ROUNDS:-1}
threads=${THREADS:-$(nproc)}

work=$build/bench-adaptive
data=$work/data-${individuals}x${markers}
mkdir -p "$data" "$work/w"
if [ ! -s "$data/bench.bed" ]; then
  "$build/bench_adaptive_data" "$data" "$individuals" "$markers"
fi

# run NAME ROUNDS THREADS [OPTIONS...]: one line "wall_min wall_median wall_max
# cpu_of_median_round" into $work/NAME.times; the table into $work/NAME.txt.
run() {
  local name=$1 n=$2 t=$3
  shift 3
  local i
  : >"$work/$name.rounds"
  for ((i = 0; i < n; ++i)); do
    local TIMEFORMAT='%R %U %S'
    { time "$build/talvo" run --bfile "$data/bench" --covar "$data/bench.covar" \
      --covar-name age --out "$work/$name.txt" --permutations "$replicates" --threads "$t" \
      --seed 7 -q --workdir "$work/w" "$@" >/dev/null; } 2>>"$work/$name.rounds"
  done
  # Wall seconds sorted; the CPU seconds (user + system) of the median round.
  sort -g "$work/$name.rounds" | awk '{ wall[NR] = $1; cpu[NR] = $2 + $3 }
    END { m = int((NR + 1) / 2); printf "%.2f %.2f %.2f %.2f\n", wall[1], wall[m], wall[NR], cpu[m] }' \
    >"$work/$name.times"
}
# Markers permuted and the replicates they ran, from a result table.
replicates_run() {
  awk -F'\t' 'NR > 1 && $4 != "1.000000" { n++; r += $11 } END { printf "%d %d\n", n, r }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }
show() {  # show NAME LABEL
  local min median max cpu permuted reps
  read -r min median max cpu <"$work/$1.times"
  read -r permuted reps < <(replicates_run "$work/$1.txt")
  printf '%-34s %8.2f %8.2f %8.2f %9.1f %6.1f %9d %12d\n' "$2" "$min" "$median" "$max" "$cpu" \
    "$(ratio "$cpu" "$median")" "$permuted" "$reps"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //');" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$individuals individuals x $markers markers (.bed, 1 in 100 with an effect);" \
  "$replicates replicates, --adaptive-hits $hits; $rounds rounds"
printf '%-34s %8s %8s %8s %9s %6s %9s %12s\n' run min median max cpu_s cores permuted replicates
run adaptive "$rounds" "$threads" --threshold 0.05 --adaptive --adaptive-hits "$hits"
show adaptive "adaptive 0.05, $threads threads"
run fixed "$rounds" "$threads" --threshold 0.001
show fixed "fixed 0.001, $threads threads"
if [ "$one_thread_rounds" -gt 0 ]; then
  run adaptive-1 "$one_thread_rounds" 1 --threshold 0.05 --adaptive --adaptive-hits "$hits"
  show adaptive-1 "adaptive 0.05, 1 thread"
  if ! cmp -s "$work/adaptive.txt" "$work/adaptive-1.txt"; then
    echo "ADAPTIVE TABLES DIFFER between 1 and $threads threads" >&2
    exit 1
  fi
  read -r _ one _ _ <"$work/adaptive-1.times"
  read -r _ many _ _ <"$work/adaptive.times"
  printf 'adaptive speed-up from 1 to %d threads (medians): %.2f, %.2f times the threads\n' \
    "$threads" "$(ratio "$one" "$many")" "$(ratio "$(ratio "$one" "$many")" "$threads")"
fi
read -r _ a _ _ <"$work/adaptive.times"
read -r _ f _ _ <"$work/fixed.times"
printf 'adaptive 0.05 against fixed 0.001 (medians, %d threads): %.2f times as fast\n' "$threads" \
  "$(ratio "$f" "$a")"
