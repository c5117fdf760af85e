#!/usr/bin/env bash
# The main job: set-up, build, and an analysis of the bundled example.
# The result table goes to examples/out/result.txt; the run's own files
# (TALVO.log, the extract) stay beside it in examples/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
mkdir -p examples/out
# The library reads its seed file in the work directory: the example's own
# makes the permutation p-values the same on every machine.
cp examples/randkem.txt examples/out/randkem.txt
build/talvo run --map examples/example.map --ped examples/example.ped \
  --out examples/out/result.txt --workdir examples/out
echo
echo "result table: examples/out/result.txt"
head -n 6 examples/out/result.txt
