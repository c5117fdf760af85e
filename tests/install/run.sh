#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and uses it as an outside project
# would: pkg-config gives the flags of a five-line C program, which runs the
# bundled example through the installed library in a fresh work directory.
#   run.sh CMAKE BUILD_DIR EXAMPLES_DIR CC PKG_CONFIG [EXTRA_CFLAGS...]
# (EXTRA_CFLAGS: the sanitizers of a sanitizer build, which the program must
# share with the library it loads.)
set -euo pipefail
cmake=$1
build=$2
examples=$3
cc=$4
pkg_config=$5
shift 5
command -v "$pkg_config" >/dev/null || {
  echo "no $pkg_config: bash scripts/deps.sh installs pkg-config"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/talvo.h lib/pkgconfig/talvo.pc bin/talvo; do
  [ -f "$prefix/$f" ] || { echo "the install lacks $f"; exit 1; }
done
soname=$(objdump -p "$prefix/lib/libtalvo.so" | awk '$1 == "SONAME" {print $2}')
[[ $soname == libtalvo.so.* && -f $prefix/lib/$soname ]] || {
  echo "libtalvo.so has no SONAME that the install provides: '$soname'"
  exit 1
}
# The installed program finds the installed library by its run path alone.
"$prefix/bin/talvo" --version >/dev/null

cat >"$work/five.c" <<'SRC'
#include <talvo.h>
int main(int argc, char** argv) { /* MAP PED RESULT, with talvo run's defaults */
  double params[6] = {1, 0, 0, 0.05, 1000, 0}; int status = 2;
  if (argc == 4) talvo_checked(argv + 1, params, &status);
  return status; }
SRC
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$pkg_config" --cflags --libs talvo)
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$@" "$work/five.c" $flags \
  -Wl,-rpath,"$prefix/lib" -o "$work/five"

mkdir "$work/run"
cp "$examples/randkem.txt" "$work/run/randkem.txt"
status=0
(cd "$work/run" && "$work/five" "$examples/example.map" "$examples/example.ped" result.txt \
  >"$work/run.log") || status=$?
[ "$status" -eq 0 ] || { echo "the analysis ended with status $status"; tail "$work/run.log"; exit 1; }
header=$(head -n 1 "$work/run/result.txt")
[[ $header == mark$'\t'pval.raw$'\t'pval.perm$'\t'* ]] || { echo "no result header: $header"; exit 1; }
rows=$(($(wc -l <"$work/run/result.txt") - 1))
markers=$(wc -l <"$examples/example.map")
[ "$rows" -ge 1 ] && [ "$rows" -le "$markers" ] || { echo "$rows result rows"; exit 1; }
grep -q "^rs4711"$'\t' "$work/run/result.txt" || { echo "no row of rs4711"; exit 1; }
echo "installed: $soname, talvo.h, talvo, talvo.pc; a C program built from pkg-config's flags analysed $rows markers"
