#!/bin/sh
# Compiles the Windows resource script with the MinGW resource compiler, reads
# the object back and checks that it holds the icon group IDI_ICON1 with its six
# images and the manifest. Exits 77 (skipped) where the compiler is missing.
set -eu
resources=$1
windres=$(command -v i686-w64-mingw32-windres || true)
if [ -z "$windres" ]; then
    echo "i686-w64-mingw32-windres not found (Debian package binutils-mingw-w64-i686)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The host C preprocessor stands in for the MinGW one; the script needs no SDK headers.
"$windres" --preprocessor=cpp -I "$resources" "$resources/tarnvale.rc" -O coff -o "$work/tarnvale.res.o"
"$windres" -i "$work/tarnvale.res.o" -O rc -o "$work/decompiled.rc"

fail=0
check() {
    if grep -q -- "$2" "$work/decompiled.rc"; then echo "ok: $1"; else echo "missing: $1"; fail=1; fi
}
check "icon group IDI_ICON1" 'Name: "IDI_ICON1"'
check "manifest resource 1" '^1 24 /\* RT_MANIFEST \*/'
icons=$(grep -c ' 3 /\* RT_ICON \*/' "$work/decompiled.rc" || true)
if [ "$icons" -eq 6 ]; then echo "ok: six icon images"; else echo "expected 6 icon images, found $icons"; fail=1; fi
exit $fail
