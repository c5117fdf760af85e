#!/usr/bin/env bash
# Shard timing: on data where every marker gets the permutation test
# (threshold 1), the wall time of shard 1/N against shard N/N. Shard N/N
# loads and scans every marker before its own, but skips their replicates,
# so both should take about the time of their own markers. Also times the
# whole run, and checks that the shards merge to it.
# Usage: shard_timing.sh [TALVO [MARKERS [INDIVIDUALS [PERMUTATIONS [SHARDS]]]]]
# TALVO_BENCH_SMOKE=1: a tiny run (the test script's smoke step, which shows
# that the script still runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
talvo=${1:-$root/build/talvo}
markers=${2:-80}
individuals=${3:-600}
permutations=${4:-2000}
shards=${5:-8}
if [ "${TALVO_BENCH_SMOKE:-0}" = 1 ]; then
  markers=8 individuals=100 permutations=50 shards=3
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/talvo-shard-timing-XXXXXX")
trap 'rm -rf "$dir"' EXIT

python3 - "$dir" "$markers" "$individuals" << 'PY'
import random, sys
out, markers, individuals = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(16)
with open(out + "/data.map", "w") as f:
    for m in range(markers):
        f.write("m%d\t1\t%d\n" % (m + 1, 1000 * (m + 1)))
with open(out + "/data.ped", "w") as f:
    for i in range(individuals):
        aff = 2 if i % 2 == 0 else 1
        cov = round(rng.uniform(20, 70), 1)
        fields = ["F%d" % i, str(i + 1), "0", "0", str(1 + i % 2), str(aff), "%g" % cov]
        for m in range(markers):
            p = 0.4 + (0.2 if aff == 2 and cov < 35 and m % 3 == 0 else 0.0)
            fields += ["1" if rng.random() < p else "2" for _ in range(2)]
        f.write("\t".join(fields) + "\n")
PY

options=(--map "$dir/data.map" --ped "$dir/data.ped" --seed 16 --threshold 1
         --permutations "$permutations" --threads 1 --quiet)
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
echo "$markers markers, $individuals individuals, $permutations replicates each, threshold 1," \
     "one thread, $(nproc) cores"
whole=$(seconds "$talvo" run "${options[@]}" --out "$dir/whole.txt" --workdir "$dir/whole")
echo "whole run:        ${whole} s"
for k in $(seq 1 "$shards"); do
  mkdir -p "$dir/s$k"
  t=$(seconds "$talvo" run "${options[@]}" --shard "$k/$shards" --out "$dir/s$k/rows.txt" \
        --workdir "$dir/s$k")
  if [ "$k" -eq 1 ] || [ "$k" -eq "$shards" ]; then echo "shard $k/$shards:       ${t} s"; fi
done
"$talvo" merge --out "$dir/merged.txt" --workdir "$dir/merged" "$dir"/s* > /dev/null
cmp "$dir/whole.txt" "$dir/merged.txt" && echo "merged table identical to the whole run's"
