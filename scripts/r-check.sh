#!/usr/bin/env bash
# The R package's check: copies the library's sources and the example into
# the package, builds the package tarball (which compiles them itself), runs
# R CMD check on it (no ERROR and no WARNING allowed), installs it and runs
# its testthat suite. The tests compare with the program, build/talvo, which
# is brought up to date first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
# No network here: skip the check's clock query.
export _R_CHECK_SYSTEM_CLOCK_=0
# The package compiles some fifty sources; a few at a time.
export MAKEFLAGS="-j${TALVO_R_JOBS:-8}"

bash scripts/build.sh build
export TALVO_PROGRAM="$root/build/talvo"
bash scripts/r-vendor.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== R CMD build =="
(cd "$work" && R CMD build --no-manual "$root/r/talvo")
tarball=$(ls "$work"/talvo_*.tar.gz)

echo "== R CMD check --no-manual =="
status=0
(cd "$work" && R CMD check --no-manual "$tarball") || status=$?
log="$work/talvo.Rcheck/00check.log"
# The one warning allowed: the compiled library's own exits, standard
# streams and C generator, which its fixed interface keeps (TALVO and
# nrerror end the process; with no host bound, messages go to the standard
# streams; the seed file's entropy fallback draws from rand). The package
# reaches none of them but the fallback: it always binds a host and calls
# only the non-exiting entries. Any other warning, or another symbol or
# object in this one, fails the check.
known_entries="exit:core/support/sink.o rand:core/random/seeding.o srand:core/random/seeding.o \
stderr:core/support/sink.o stdout:core/support/sink.o"
found_entries=$(awk '/^\* checking compiled code \.\.\. WARNING/ {on = 1; next}
  on && /^\* / {exit}
  on && /Found / {sym = $2; gsub(/[^A-Za-z_]/, "", sym)}
  on && /Object: / {obj = $2; gsub(/[^A-Za-z0-9_.\/]/, "", obj); printf "%s:%s ", sym, obj}' "$log")
warnings=$(grep -c '\.\.\. WARNING$' "$log" || true)
compiled_ok=0
if [ "$(echo $found_entries)" = "$(echo $known_entries)" ] &&
  [ "$warnings" -eq 1 ] && grep -Eq '^Status: 1 WARNING' "$log"; then
  compiled_ok=1
  echo "R CMD check: the compiled-code warning lists only the library's known entries"
fi
if [ "$status" -ne 0 ] || ! grep -q '^Status: ' "$log" || grep -Eq '^Status: .*ERROR' "$log" ||
  { grep -Eq '^Status: .*WARNING' "$log" && [ "$compiled_ok" -ne 1 ]; }; then
  for f in "$work"/talvo.Rcheck/00install.out "$work"/talvo.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "---- $f"; tail -n 80 "$f"; }
  done
  echo "R CMD check failed" >&2
  exit 1
fi

echo "== testthat suite (installed package) =="
# TALVO_R_LIB: install into that library and leave it there (the test
# script's benchmark smoke step loads the package from it).
lib="${TALVO_R_LIB:-$work/lib}"
mkdir -p "$lib"
R CMD INSTALL --no-test-load -l "$lib" "$tarball" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
R_LIBS="$lib" Rscript --vanilla -e '
  res <- testthat::test_dir(commandArgs(TRUE)[1], package = "talvo",
                            load_package = "installed", reporter = "summary",
                            stop_on_failure = TRUE)
  df <- as.data.frame(res)
  cat(sprintf("testthat: %d expectations passed, %d failed, %d skipped, in %d tests\n",
              sum(df$passed), sum(df$failed), sum(df$skipped), nrow(df)))
' "$root/r/talvo/tests/testthat"
