#!/usr/bin/env bash
# Adaptive permutation against the fixed run on a genome-like data set: most
# markers null, one in a hundred with an effect, threshold 0.05 and 10,000
# replicates, on one thread and on every core.
#
#   bash bench/adaptive/run.sh [BUILD_DIR]
#
# BUILD_DIR (default build) holds this tree's Release build of the program.
# INDIVIDUALS (default 1000), MARKERS (default 2000), REPLICATES (default
# 10000), HITS (default 20) and REPEATS (default 3) change the set-up. Prints,
# per run, the seconds (the fastest of REPEATS runs: the machine may be shared),
# the markers permuted and the replicates they ran (the sum of their
# total_permutation), and checks that the adaptive table is the same on one
# thread and on every core. TALVO_BENCH_SMOKE=1: a tiny set, once (the test
# script's smoke step, which shows that the script still runs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
individuals=${INDIVIDUALS:-1000}
markers=${MARKERS:-2000}
replicates=${REPLICATES:-10000}
hits=${HITS:-20}
repeats=${REPEATS:-3}
cores=$(nproc)
if [ "${TALVO_BENCH_SMOKE:-0}" = 1 ]; then
  individuals=100 markers=30 replicates=200 repeats=1
fi

work=$build/bench-adaptive
data=$work/data-${individuals}x${markers}
mkdir -p "$data"
if [ ! -s "$data/bench.ped" ]; then python3 "$here/make_data.py" "$data" "$individuals" "$markers"; fi

run() {  # run NAME THREADS [OPTIONS...]: the seconds of the fastest run, into $work/NAME.txt
  local name=$1 threads=$2
  shift 2
  local start end times=()
  for ((i = 0; i < repeats; ++i)); do
    start=$(date +%s.%N)
    "$build/talvo" run --map "$data/bench.map" --ped "$data/bench.ped" --out "$work/$name.txt" \
      --threshold 0.05 --permutations "$replicates" --threads "$threads" --seed 7 -q \
      --workdir "$work/w" "$@"
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | head -n 1
}
# Markers permuted and the replicates they ran, from a result table.
replicates_run() {
  awk -F'\t' 'NR > 1 && $4 != "1.000000" { n++; r += $11 } END { printf "%d %d\n", n, r }' "$1"
}

echo "machine: $cores cores; $individuals individuals, $markers markers (1 in 100 with an effect);"
echo "threshold 0.05, $replicates replicates, --adaptive-hits $hits"
printf '%-22s %10s %10s %16s\n' run seconds permuted replicates_run
for threads in 1 "$cores"; do
  for mode in fixed adaptive; do
    options=()
    [ "$mode" = adaptive ] && options=(--adaptive --adaptive-hits "$hits")
    s=$(run "$mode-$threads" "$threads" "${options[@]}")
    read -r permuted reps < <(replicates_run "$work/$mode-$threads.txt")
    printf '%-22s %10.2f %10d %16d\n' "$mode, $threads thread(s)" "$s" "$permuted" "$reps"
  done
done
cmp -s "$work/adaptive-1.txt" "$work/adaptive-$cores.txt" ||
  echo "ADAPTIVE TABLES DIFFER between 1 and $cores threads" >&2
cmp -s "$work/fixed-1.txt" "$work/fixed-$cores.txt" ||
  echo "FIXED TABLES DIFFER between 1 and $cores threads" >&2
# How far the estimates of the markers that stopped early are from the fixed
# run's (other replicates, so a spread, not an error).
awk -F'\t' 'FNR == 1 { next } NR == FNR { fixed[$1] = $3; next }
  $4 != "1.000000" && $11 < '"$replicates"' && fixed[$1] > 0 {
    n++; d = log($3 / fixed[$1]); s += d * d }
  END { if (n) printf "markers stopped early: %d; rms of log(adaptive / fixed pval.perm): %.3f (1/sqrt(H) = %.3f)\n", n, sqrt(s / n), 1 / sqrt('"$hits"') }' \
  "$work/fixed-1.txt" "$work/adaptive-1.txt"
