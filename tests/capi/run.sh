#!/usr/bin/env bash
# Runs the bundled example through the program and through a C host of the
# library (talvo_checked, then talvo_run), each in a fresh work directory with
# the example's seed file, and requires the same result table from all three.
#   run.sh CAPI_RUN TALVO_PROGRAM EXAMPLES_DIR
set -euo pipefail
capi_run=$1
program=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for d in program program_chr2 checked run chr2; do
  mkdir "$work/$d"
  cp "$examples/randkem.txt" "$work/$d/randkem.txt"
done
"$program" run -q --map "$examples/example.map" --ped "$examples/example.ped" \
  --out "$work/program/result.txt" --workdir "$work/program" >/dev/null
"$program" run -q --map "$examples/example.map" --ped "$examples/example.ped" --chr 2 \
  --out "$work/program_chr2/result.txt" --workdir "$work/program_chr2" >/dev/null
for mode in checked run; do
  # The library writes its fixed-name files into the current directory.
  (cd "$work/$mode" && "$capi_run" "$mode" "$examples/example.map" "$examples/example.ped" \
    result.txt "$work/program/result.txt" >/dev/null)
done
(cd "$work/chr2" && "$capi_run" chr2 "$examples/example.map" "$examples/example.ped" \
  result.txt "$work/program_chr2/result.txt" >/dev/null)
echo "C host: talvo_checked and talvo_run give the program's table ($(wc -l <"$work/program/result.txt") lines)"
echo "C host: talvo_run over chromosome 2 gives the program's --chr 2 table ($(wc -l <"$work/program_chr2/result.txt") lines)"
