#!/usr/bin/env bash
# The export check must notice a listed name the library lacks, an export
# that no list names, and an export without a version of talvo.ver: run it on
# doctored copies of the lists and on a library built without the map.
#   check_selftest.sh LIB EXPORTS_DIR CC
set -euo pipefail
lib=$1
dir=$2
cc=$3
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

echo 'int talvo_run(void) { return 0; }' >"$work/unversioned.c"
"$cc" -shared -fPIC -o "$work/libunversioned.so" "$work/unversioned.c"
if out=$(bash "$dir/check_exports.sh" "$work/libunversioned.so" "$work"); then
  echo "an export without a version went unnoticed"; exit 1
fi
grep -q 'without a TALVO_ version' <<<"$out" || { echo "$out"; exit 1; }
echo "export check notices a missing, an unlisted and an unversioned symbol"
