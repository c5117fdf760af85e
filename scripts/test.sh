#!/usr/bin/env bash
# The whole test suite: set-up (with the workflow's Snakemake and SLURM), a
# warning-free build with its tests (the workflow's among them), the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, a minute of
# fuzzing per harness, the format check, clang-tidy over the production
# sources, the R package's check, and every benchmark script in its smoke
# mode.
set -euo pipefail
cd "$(dirname "$0")/.."
# Test-only dependencies, used as black boxes: plink1.9 converts the
# generated filesets of the PLINK input tests and writes the selected ones;
# Snakemake, and slurmctld, slurmd and munge for the workflow's one-node
# cluster (no daemon is started here: the test starts and stops its own); bc
# for the benchmark scripts' arithmetic in their smoke step. The R package's
# vignette (knitr, rmarkdown, pandoc) and its suggested packages, which R CMD
# check wants installed: snpStats for the SnpMatrix tests; checkbashisms
# (devscripts) and qpdf, without which R CMD check --as-cran warns that its
# checks are partial; tabix (bgzip, tabix) indexes the VCF of the R package's
# region test.
bash scripts/deps.sh plink1.9 snakemake slurm-wlm munge bc \
  r-cran-knitr r-cran-rmarkdown pandoc r-bioc-snpstats devscripts qpdf tabix
# Here the workflow tests must run, not be skipped for want of their tools.
export TALVO_REQUIRE_WORKFLOW_TOOLS=1
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build (warnings are errors) =="
bash scripts/build.sh build
echo "== tests =="
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests that skip as root, as an unprivileged user =="
bash scripts/unprivileged-tests.sh

echo "== build with AddressSanitizer + UndefinedBehaviorSanitizer =="
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=ON
echo "== tests under the sanitizers =="
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzzing (every harness, ${FUZZ_SECONDS:-60} s, with the sanitizers) =="
bash scripts/fuzz.sh

echo "== format =="
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.cc' '*.c')
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi
echo "format: ${#sources[@]} files clean"

echo "== clang-tidy (production sources) =="
bash scripts/tidy.sh build

r_lib=$(mktemp -d)
trap 'rm -rf "$r_lib"' EXIT
if [ -f r/talvo/DESCRIPTION ]; then
  echo "== R package =="
  TALVO_R_LIB="$r_lib" bash scripts/r-check.sh
fi

echo "== benchmark scripts in smoke mode (TALVO_BENCH_SMOKE=1) =="
R_LIBS="$r_lib" bash scripts/bench-smoke.sh
