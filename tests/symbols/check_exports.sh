#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with the lists
# *.exports beside this script (one demangled name a line; '#' starts a comment).
# A plain name that had been given C++ linkage demangles to a signature and so
# fails the comparison, as does anything missing or anything extra.
set -euo pipefail
lib=$1
dir=$2
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$dir"/*.exports | grep -v '^$' | LC_ALL=C sort -u >"$expected"
# Defined dynamic symbols, less the linker's own, AddressSanitizer's
# one-definition-rule markers (present in the sanitizer build only) and the
# version nodes of talvo.ver (absolute symbols named after the node).
symbols=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' |
  grep -v -E '^(_init|_fini|_edata|_end|__bss_start)(@.*)?$|^__odr_asan\.' || true)
# Each export carries the default version (name@@TALVO_x.y) that talvo.ver gives it.
unversioned=$(grep -v -E '@@TALVO_[0-9]+\.[0-9]+$' <<<"$symbols" || true)
if [ -n "$unversioned" ]; then
  echo "exported without a TALVO_ version node of talvo.ver:"
  c++filt <<<"$unversioned"
  exit 1
fi
sed -E 's/@@TALVO_[0-9.]+$//' <<<"$symbols" | c++filt | LC_ALL=C sort -u >"$actual"
if ! diff -u "$expected" "$actual" >/dev/null; then
  echo "exported symbols differ from the lists ('-' missing from the library, '+' not listed):"
  diff -u "$expected" "$actual" | tail -n +3 | grep -E '^[-+]'
  exit 1
fi
echo "exports: $(wc -l <"$expected") symbols as listed"
