#!/bin/sh
# The Debian package as a user gets it: built by cpack, unpacked into a scratch root, its tool
# asked for its version, and its window started offscreen as the menu entry starts it, with no
# MorvexCLi.exe on PATH: the window must find the tool beside it. A preloaded hook fills the
# form with a pattern the installed tool made, runs the calibration and closes the window.
# The installed tutorial must name no path of a clone.
# Usage: package-test.sh BUILD_DIR HOOK_LIBRARY   (everything in BUILD_DIR already built)
set -eu
build=$1
hook=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") # the program runs elsewhere
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for program in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate lintian timeout; do
    command -v "$program" >/dev/null || fail "$program is missing (scripts/install-packages.sh test installs it)"
done

echo "building the package ..."
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
set -- "$work"/package/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb in $work/package"
deb=$1
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

# Debian's own checks of a package: no error; the warnings and notes are shown.
echo "lintian:"
status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/  /' || echo "  (nothing)"
[ "$status" -eq 0 ] || fail "lintian found errors in $(basename "$deb") (above)"

# The Qt 5 libraries the programs link, as dpkg-shlibdeps found them.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt5core5a libqt5gui5 libqt5widgets5; do
    case $depends in *"$package "*) ;; *) fail "Depends lacks $package: $depends" ;; esac
done

root=$work/root
dpkg -x "$deb" "$root"
for file in usr/bin/tarnvale usr/bin/MorvexCLi.exe usr/share/applications/tarnvale.desktop \
    usr/share/icons/hicolor/scalable/apps/tarnvale.svg usr/share/man/man1/MorvexCLi.exe.1.gz \
    usr/share/bash-completion/completions/MorvexCLi.exe usr/share/doc/tarnvale/command-line.md \
    usr/share/doc/tarnvale/tutorial.md usr/share/doc/tarnvale/copyright usr/share/doc/tarnvale/changelog.Debian.gz \
    usr/share/man/man1/tarnvale.1.gz; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done
# The tutorial as installed is for the installed programs: no path of a clone, no build step.
if grep -nE 'build/|scripts/|cmake |\$PWD|<!--' "$root/usr/share/doc/tarnvale/tutorial.md"; then
    fail "the installed tutorial names a clone's paths or steps (above)"
fi
for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/tarnvale.png
    file "$png" | grep -q "PNG image data, $size x $size," || fail "not a $size x $size PNG: $png"
done
desktop-file-validate "$root/usr/share/applications/tarnvale.desktop"
gzip -dc "$root/usr/share/man/man1/MorvexCLi.exe.1.gz" | grep -q '^\.SS simulate' || fail "the man page lacks simulate"

tool=$root/usr/bin/MorvexCLi.exe
version=$("$tool" --version)
echo "installed tool: $version"
case $version in "MorvexCLi "[0-9]*) ;; *) fail "--version printed: $version" ;; esac

# The window's form, filled by the hook, wants a 640 x 480 display of 11 x 9 dots 32 px apart,
# this image as both the standard image and the photo.
"$tool" pattern -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=32 --srcblk_h=32 --act_hstart=160 --act_vstart=112 \
    --out_pic="$work/pattern.bmp" >/dev/null

# The menu entry's command line, field codes (%f, %U, ...) left out; its program is looked up
# where the package put it, the root's usr/bin standing for /usr/bin.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/tarnvale.desktop")
# shellcheck disable=SC2086 # split as the menu splits it; no entry here has quotes
set -- $(printf '%s\n' "$exec_line" | sed 's/ *%[fFuUick]//g')
program=$1
shift
case $program in
    /*) window=$root$program ;;
    *) window=$root/usr/bin/$program ;;
esac
[ -x "$window" ] || fail "Exec=$exec_line: no program $window"

path=/usr/bin:/bin
if PATH=$path command -v MorvexCLi.exe >/dev/null; then
    fail "a MorvexCLi.exe is on $path: the test could not tell which one the window found"
fi

echo "starting $window from Exec=$exec_line ..."
status=0
mkdir -m 700 "$work/runtime"
env -i HOME="$work" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 PATH="$path" QT_QPA_PLATFORM=offscreen LD_PRELOAD="$hook" \
    CLOSING_HOOK_IMAGE="$work/pattern.bmp" CLOSING_HOOK_OUTPUT="$work/mesh.bin" CLOSING_HOOK_WAIT=exit \
    CLOSING_HOOK_LOG="$work/log.txt" timeout 300 "$window" "$@" || status=$?
echo "--- the window's log:"
cat "$work/log.txt" 2>/dev/null || true
echo "---"
[ "$status" -eq 0 ] || fail "the window ended with status $status"
[ -f "$work/log.txt" ] || fail "the hook did not run: no log"
grep -q "wrote '$work/mesh.bin'" "$work/log.txt" || fail "the log does not show the tool writing the mesh"
grep -q "^done in " "$work/log.txt" || fail "the log does not show the tool's last line"
[ -s "$work/mesh.bin" ] || fail "no mesh was written"
echo "the installed window found the installed tool and wrote $(wc -c <"$work/mesh.bin") bytes of mesh"
