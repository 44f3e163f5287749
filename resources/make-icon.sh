#!/bin/sh
# Regenerates tarnvale.ico from tarnvale.svg: 16 to 128 pixels as bitmaps, 256 as PNG.
# Needs rsvg-convert and icotool (Debian packages librsvg2-bin and icoutils).
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" tarnvale.svg -o "$work/$size.png"
done
icotool -c -o tarnvale.ico "$work/16.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" -r "$work/256.png"
