#!/usr/bin/env bash
# The tests that skip as root (who may read and write anything), run as the
# unprivileged user nobody so that they execute: the catalogue's non_root
# cases and the program's unreadable input. The sources are copied to a
# scratch tree that user owns and built there, since the tests name the
# program and their fixtures by absolute path. Does nothing unless root.
#   scripts/unprivileged-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "unprivileged tests: not root, so the normal run has executed them"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$scratch"
chown -R nobody:nogroup "$scratch"
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$scratch" TMPDIR="$scratch" "$@"
}
# The non_root cases, and those of them the library runs too (not "library none"), through
# both of its entries.
non_root() {
  awk -v library="$1" '/^case /{name=$2; root=0; none=0} /^  non_root$/{root=1}
    /^  library none$/{none=1} /^end$/{if (root && !(library && none)) print name}' \
    tests/fixtures/bad_input/catalogue.txt | paste -sd'|' -
}
program_cases=$(non_root 0)
library_cases=$(non_root 1)
if [ -z "$program_cases" ]; then
  echo "unprivileged tests: no non_root case in the catalogue" >&2
  exit 1
fi
as_nobody cmake -S "$scratch" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
as_nobody cmake --build "$scratch/build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target talvo_cli test_catalogue test_cli
# Each of these must run, not skip (ctest marks a skipped GoogleTest
# "Skipped"): a skipped test counts as a failure here.
as_nobody ctest --test-dir "$scratch/build" --output-on-failure --no-tests=error \
  -R "ThroughTheProgram/($program_cases)( |\$)|ThroughThe(Library|RunRequest)/(${library_cases:-none})( |\$)|^Program\.UnreadableInputIsAFailedRun\$" 2>&1 | tee "$scratch/ctest.log"
ran=$(grep -c "Test *#" "$scratch/ctest.log" || true)
if grep -q "Skipped\|Not Run" "$scratch/ctest.log"; then
  echo "unprivileged tests: a test skipped as nobody" >&2
  exit 1
fi
echo "unprivileged tests: $ran executed as nobody"
