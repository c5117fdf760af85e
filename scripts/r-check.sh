#!/usr/bin/env bash
# The R package's check, as a user meets the package: a fresh clone of the
# committed tree, R CMD build there (which builds the vignette), the clone
# removed, R CMD INSTALL of the tarball into an empty library and one
# analysis with it; then R CMD check --as-cran of that tarball (no ERROR and
# no WARNING allowed) and the testthat suite on the installed package. The
# tests compare with the program, build/talvo, which is brought up to date
# first. Uncommitted changes are not in the clone: commit before.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
# No network here: skip the check's clock query and CRAN's remote look-ups.
export _R_CHECK_SYSTEM_CLOCK_=0
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_URLS_=false
# The package compiles some fifty sources; a few at a time.
export MAKEFLAGS="-j${TALVO_R_JOBS:-8}"

bash scripts/build.sh build
export TALVO_PROGRAM="$root/build/talvo"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== fresh clone, R CMD build =="
git clone -q "$root" "$work/clone"
git -C "$work/clone" checkout -q "$(git rev-parse HEAD)"
mkdir "$work/dist"
(cd "$work/dist" && R CMD build "$work/clone/r/talvo") >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
rm -rf "$work/clone"
tarball=$(ls "$work"/dist/talvo_*.tar.gz)
echo "tarball: $(basename "$tarball") ($(du -k "$tarball" | cut -f1) kB)"

echo "== R CMD INSTALL into an empty library, one analysis =="
lib="$work/lib"
mkdir -p "$lib" "$work/elsewhere"
(cd "$work/elsewhere" && R CMD INSTALL --no-test-load -l "$lib" "$tarball") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
(cd "$work/elsewhere" && R_LIBS="$lib" Rscript --vanilla -e '
  library(talvo)
  res <- talvo(system.file("extdata", "example.map", package = "talvo"),
               system.file("extdata", "example.ped", package = "talvo"), seed = 1, threads = 2)
  stopifnot(nrow(res) == 40L, res$mark[which.min(res$pval.raw)] == "rs4711")
  cat(sprintf("installed tarball: %d markers analysed, smallest pval.raw %s at %s\n",
              sum(res$status == "ok"), format(min(res$pval.raw, na.rm = TRUE)),
              res$mark[which.min(res$pval.raw)]))
')

echo "== R CMD check --as-cran =="
status=0
(cd "$work/dist" && R CMD check --as-cran --no-manual "$tarball") || status=$?
log="$work/dist/talvo.Rcheck/00check.log"
if [ "$status" -ne 0 ] || ! grep -q '^Status: ' "$log" || grep -Eq '^Status: .*(ERROR|WARNING)' "$log"; then
  for f in "$work"/dist/talvo.Rcheck/00install.out "$work"/dist/talvo.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "---- $f"; tail -n 80 "$f"; }
  done
  echo "R CMD check failed" >&2
  exit 1
fi

echo "== testthat suite (installed package) =="
R_LIBS="$lib" Rscript --vanilla -e '
  res <- testthat::test_dir(commandArgs(TRUE)[1], package = "talvo",
                            load_package = "installed", reporter = "summary",
                            stop_on_failure = TRUE)
  df <- as.data.frame(res)
  cat(sprintf("testthat: %d expectations passed, %d failed, %d skipped, in %d tests\n",
              sum(df$passed), sum(df$failed), sum(df$skipped), nrow(df)))
' "$root/r/talvo/tests/testthat"
