#!/usr/bin/env bash
# clang-tidy with the root's .clang-tidy over the production sources (support
# numeric exact random input stats output run api cli; not tests/, fuzz/,
# bench/, r/), with the flags of BUILD_DIR/compile_commands.json, one process
# per core. Fails on any finding (the config makes every warning an error).
#   scripts/tidy.sh [BUILD_DIR]   (default build; scripts/build.sh writes it)
# CLANG_TIDY names another clang-tidy (default clang-tidy-14, else clang-tidy).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
db=$build/compile_commands.json
[ -f "$db" ] || { echo "no $db: run bash scripts/build.sh $build first"; exit 1; }
tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
[ -n "$tidy" ] || { echo "no clang-tidy: bash scripts/deps.sh installs it"; exit 1; }
folders=(support numeric exact random input stats output run api cli)
# The production sources that the build compiles (a file outside the
# database would be checked with guessed flags).
files=()
while IFS= read -r f; do
  grep -qF "\"file\": \"$PWD/$f\"" "$db" && files+=("$f")
done < <(git ls-files -- "${folders[@]/%//*.cpp}")
[ ${#files[@]} -gt 0 ] || { echo "no sources to check"; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
# The compile database holds GCC's flags, some of which clang does not know.
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 2 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    >"$out" 2>"$err" || status=$?
if [ "$status" -ne 0 ] || grep -q -E '(warning|error):' "$out"; then
  cat "$out"
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$err" >&2 || true
  findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' "$out" | sort -u | wc -l)
  echo "clang-tidy: $findings distinct findings in ${#files[@]} sources" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} sources clean ($($tidy --version | grep -o 'version [0-9.]*'))"
