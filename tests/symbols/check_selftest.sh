#!/usr/bin/env bash
# The export check must notice a listed name the library lacks and an export
# that no list names: run it on doctored copies of the lists.
set -euo pipefail
lib=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$dir"/*.exports "$work"/
echo "talvo_not_in_the_library" >>"$work/host.exports"
if out=$(bash "$dir/check_exports.sh" "$lib" "$work"); then
  echo "a name missing from the library went unnoticed"; exit 1
fi
grep -qx -- '-talvo_not_in_the_library' <<<"$out" || { echo "$out"; exit 1; }

cp "$dir"/*.exports "$work"/
sed -i '/^fexact$/d' "$work/exact.exports"
if out=$(bash "$dir/check_exports.sh" "$lib" "$work"); then
  echo "an unlisted export went unnoticed"; exit 1
fi
grep -qx -- '+fexact' <<<"$out" || { echo "$out"; exit 1; }
echo "export check notices both a missing and an unlisted symbol"
