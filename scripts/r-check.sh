#!/usr/bin/env bash
# The R package's check: builds the package tarball, runs R CMD check on it
# (no ERROR and no WARNING allowed), installs it and runs its testthat suite.
# The package links build/libtalvo.so, which is brought up to date first
# (TALVO_LIB_DIR names another folder holding a built libtalvo.so instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
export TALVO_HOME="$root"
# No network here: skip the check's clock query.
export _R_CHECK_SYSTEM_CLOCK_=0

if [ -z "${TALVO_LIB_DIR:-}" ]; then
  bash scripts/build.sh build
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== R CMD build =="
(cd "$work" && R CMD build --no-manual "$root/r/talvo")
tarball=$(ls "$work"/talvo_*.tar.gz)

echo "== R CMD check --no-manual =="
status=0
(cd "$work" && R CMD check --no-manual "$tarball") || status=$?
log="$work/talvo.Rcheck/00check.log"
if [ "$status" -ne 0 ] || ! grep -q '^Status: ' "$log" ||
  grep -Eq '^Status: .*(ERROR|WARNING)' "$log"; then
  for f in "$work"/talvo.Rcheck/00install.out "$work"/talvo.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "---- $f"; tail -n 80 "$f"; }
  done
  echo "R CMD check failed" >&2
  exit 1
fi

echo "== testthat suite (installed package) =="
lib="$work/lib"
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
