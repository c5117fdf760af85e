#!/usr/bin/env bash
# Calibration of pval.fwer: data sets without any effect (affection shuffled),
# 200 markers in linkage blocks of 5, 400 individuals; over 400 seeds, the
# share of data sets whose smallest pval.fwer is at most 0.05 must lie in the
# binomial 99% interval around 0.05.
#
#   bash bench/family_wise/calibration.sh [BUILD_DIR]
#   TALVO_BENCH_SMOKE=1 bash bench/family_wise/calibration.sh   # 10 seeds, 30 markers
#
# Each data set: talvo run --variant 2 --test hom --family-wise 200 (threshold
# 1e-30: no per-marker replicates), seed = the data set's seed. JOBS (default
# 4) data sets run at a time, one thread each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
mkdir -p "$build" && build=$(cd "$build" && pwd)
if [ "${TALVO_BENCH_SMOKE:-0}" = 1 ]; then
  seeds=10 markers=30
else
  seeds=400 markers=200
fi
individuals=400 replicates=200 jobs=${JOBS:-4}
cmake -S "$root" -B "$build/now" -DCMAKE_BUILD_TYPE=Release -DTALVO_TESTS=OFF \
  -DTALVO_BENCH=OFF >/dev/null
cmake --build "$build/now" --target talvo_cli -j 4 >/dev/null
work=$build/calibration
rm -rf "$work" && mkdir -p "$work"
export here work individuals markers replicates
export talvo_bin=$build/now/talvo
one() {  # one SEED: the smallest pval.fwer of the data set of that seed
  local dir=$work/$1
  mkdir -p "$dir"
  python3 "$here/make_data.py" "$dir" "$individuals" "$markers" "$1" 5 shuffled
  (cd "$dir" && "$talvo_bin" run --map talvo.map --ped talvo.ped --out result.txt --variant 2 \
    --test hom --threshold 1e-30 --permutations 1 --family-wise "$replicates" --threads 1 \
    --seed "$1" -q)
  awk -F'\t' 'NR > 1 && (min == "" || $16 < min) { min = $16 } END { print min }' \
    "$dir/result.txt" > "$dir/min.txt"
  rm -f "$dir/talvo.ped" "$dir/plink.ped"
}
export -f one
seq 1 "$seeds" | xargs -P "$jobs" -I{} bash -c 'one {}'
cat "$work"/*/min.txt > "$work/minima.txt"
python3 - "$work/minima.txt" "$seeds" "$replicates" <<'PY'
import math, sys
values = [float(v) for v in open(sys.argv[1]).read().split()]
n, reps = int(sys.argv[2]), int(sys.argv[3])
assert len(values) == n, (len(values), n)
hits = sum(v <= 0.05 for v in values)
# The binomial 99% interval around 0.05: the central counts of Binomial(n, 0.05)
# holding at least 99% of its mass (0.5% cut from each tail).
pmf = [math.comb(n, k) * 0.05 ** k * 0.95 ** (n - k) for k in range(n + 1)]
lo, acc = 0, 0.0
while acc + pmf[lo] <= 0.005:
    acc += pmf[lo]
    lo += 1
hi, acc = n, 0.0
while acc + pmf[hi] <= 0.005:
    acc += pmf[hi]
    hi -= 1
print(f"{n} null data sets, {reps} family-wise replicates each: smallest pval.fwer <= 0.05 in "
      f"{hits} ({hits / n:.4f}); binomial 99% interval around 0.05: {lo} .. {hi} "
      f"({lo / n:.4f} .. {hi / n:.4f}): {'inside' if lo <= hits <= hi else 'OUTSIDE'}")
PY
