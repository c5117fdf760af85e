#!/usr/bin/env bash
# The main job: set-up, build, and an analysis of the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
if [ -x build/talvo ] && [ -f examples/example.map ]; then
  build/talvo run --map examples/example.map --ped examples/example.ped \
    --out examples/example_result.txt --seed 20261222
  echo "result table: examples/example_result.txt"
  head -n 5 examples/example_result.txt
else
  echo "built build/libtalvo.so; the talvo program and the example are not there yet"
  ls -l build/libtalvo.so
fi
