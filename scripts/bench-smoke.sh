#!/usr/bin/env bash
# Every benchmark script under bench/ once, in its smoke mode, so that none
# goes stale: each runs with TALVO_BENCH_SMOKE=1 (a tiny size; its figures
# mean nothing), no arguments, from the repository's root, after the build in
# build/ (bench/README.md, "Smoke mode"). A script that fails fails the step.
# A helper that a shell or R script of its folder names
# (bench/speed/make_data.py) runs through that script instead; every script found is listed with what became
# of it. R scripts need the package installed where R finds it (R_LIBS).
#
#   bash scripts/bench-smoke.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
export TALVO_BENCH_SMOKE=1
export TALVO_PROGRAM="${TALVO_PROGRAM:-$root/build/talvo}"
[ -x "$TALVO_PROGRAM" ] || { echo "bench smoke: no program at $TALVO_PROGRAM" >&2; exit 1; }

mapfile -t scripts < <(find bench -type f \( -name '*.sh' -o -name '*.R' -o -name '*.py' \) | sort)
ran=0 helpers=0
for script in "${scripts[@]}"; do
  dir=$(dirname "$script")
  name=$(basename "$script")
  users=()
  # Only shell and R scripts run others (a data generator may name its
  # caller in its own text).
  for other in "${scripts[@]}"; do
    case "$other" in *.sh | *.R) ;; *) continue ;; esac
    [ "$(dirname "$other")" = "$dir" ] && [ "$other" != "$script" ] &&
      grep -qF "$name" "$other" && users+=("$other")
  done
  if [ ${#users[@]} -gt 0 ]; then
    echo "bench smoke: $script runs through ${users[*]}"
    helpers=$((helpers + 1))
    continue
  fi
  case "$script" in
    *.sh) runner=(bash) ;;
    *.R) runner=(Rscript --vanilla) ;;
    *.py) runner=(python3) ;;
  esac
  log=$(mktemp)
  start=$(date +%s)
  if ! "${runner[@]}" "$script" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "bench smoke: $script FAILED" >&2
    exit 1
  fi
  rm -f "$log"
  echo "bench smoke: $script ran ($(($(date +%s) - start)) s)"
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "bench smoke: no benchmark script found" >&2; exit 1; }
echo "bench smoke: $ran scripts ran, $helpers ran through them"
