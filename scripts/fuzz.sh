#!/usr/bin/env bash
# Runs every libFuzzer harness for FUZZ_SECONDS (default 60) seconds, with
# AddressSanitizer and UndefinedBehaviorSanitizer, all at once; fails on any
# crash, sanitizer report or mismatch the harnesses check. Each starts from
# its corpus in fuzz/corpus/ (read only: new inputs go to a scratch copy;
# `FUZZ_MERGE=1` merges what they add back into the corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTALVO_FUZZ=ON \
  -DTALVO_TESTS=OFF -DTALVO_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
harnesses=(map_reader pedigree analysis fexact seed_file selection vcf_reader)
pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$scratch/$h/corpus" "$scratch/$h/artifacts" "$scratch/$h/work"
  # The harnesses write the library's fixed-name files: each in a folder of its own.
  (cd "$scratch/$h/work" &&
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      LSAN_OPTIONS="suppressions=$OLDPWD/fuzz/lsan.supp" \
      "$OLDPWD/build-fuzz/fuzz/fuzz_$h" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$scratch/$h/artifacts/" "$scratch/$h/corpus" "$OLDPWD/fuzz/corpus/$h" \
      >"$scratch/$h/log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$h/log" | grep -o '[0-9]*$' || true)
    echo "fuzz $h: ${runs:-?} executions in ${seconds} s, no failure"
  else
    failed=1
    echo "fuzz $h: FAILED" >&2
    tail -n 60 "$scratch/$h/log" >&2
    ls -l "$scratch/$h/artifacts" >&2 || true
    mkdir -p fuzz/findings && cp "$scratch/$h/artifacts/"* fuzz/findings/ 2>/dev/null || true
  fi
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    (cd "$scratch/$h/work" && "$OLDPWD/build-fuzz/fuzz/fuzz_$h" -merge=1 \
      "$OLDPWD/fuzz/corpus/$h" "$scratch/$h/corpus" >/dev/null 2>&1)
  fi
done
exit $failed
