# What both workflow tests share, sourced by them: a scratch directory removed
# at the end, the config of a 3-shard run of the bundled example, the plain
# run to compare with, and the comparison. Needs TALVO (the program) and
# ROOT (the repository) set.

# 77: skipped (ctest SKIP_RETURN_CODE), unless the tools are required.
skip() {
  if [ "${TALVO_REQUIRE_WORKFLOW_TOOLS:-0}" = 1 ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

need() {
  for tool in "$@"; do
    command -v "$tool" > /dev/null 2>&1 || skip "$tool is not installed"
  done
}

# Cleanups run in reverse order of registration, on any exit.
cleanups=()
on_exit() {
  local status=$?
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT TERM

scratch=$(mktemp -d "${TMPDIR:-/tmp}/talvo-workflow-XXXXXX")
cleanups+=("rm -rf '$scratch'")

# The options of the run, the same for the workflow and the plain run.
run_options=(--seed 20240611 --variant 1 --test risk --threshold 0.1 --permutations 300
             --detail nominal --family-wise 100)

write_config() {
  cat > "$scratch/config.yaml" << CONFIG
talvo: "$TALVO"
shards: 3
outdir: run3
threads: 1
mem_mb: 200
inputs:
  map: "$ROOT/examples/example.map"
  ped: "$ROOT/examples/example.ped"
options:
  seed: 20240611
  variant: 1
  test: risk
  threshold: 0.1
  permutations: 300
  detail: nominal
  family-wise: 100
CONFIG
}

plain_run() {
  (cd "$scratch" && "$TALVO" run --map "$ROOT/examples/example.map" \
    --ped "$ROOT/examples/example.ped" "${run_options[@]}" --out plain.txt --workdir plain \
    > plain.stdout)
}

# The workflow's merged output against the plain run, byte for byte.
compare_with_plain() {
  cd "$scratch"
  cmp plain.txt run3/result.txt
  cmp plain.txt.minp run3/result.txt.minp
  cmp plain.stdout run3/stdout.txt
  diff -r plain run3/run
  # Three shards ran, and the run had something to merge.
  [ "$(ls run3/shards | wc -l)" -eq 3 ]
  [ "$(wc -l < plain.txt)" -gt 10 ]
  ls plain/TALVO1_* > /dev/null
  echo "merged output of 3 shards is byte-identical to the plain run"
}
