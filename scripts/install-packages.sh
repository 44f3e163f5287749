#!/bin/sh
# Installs the Debian packages that building (and, with "test", testing) needs,
# calling apt-get only when something is missing. Run as root or with sudo.
set -eu

packages="cmake g++ make pkg-config qtbase5-dev libstb-dev libcli11-dev libeigen3-dev nlohmann-json3-dev nettle-dev"
packages="$packages librsvg2-bin help2man"  # the menu entry's icons and the tool's man page
deb="dpkg-dev file"                         # the Debian package's dependencies (dpkg-shlibdeps)
# The tool cross-built for Windows and run under Wine (scripts/check-windows.sh); GoogleTest is
# built there from the sources in libgtest-dev's googletest.
windows="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 locales libgtest-dev"
case "${1:-run}" in
    run)     packages="$packages fonts-wqy-microhei" ;;  # the window's Chinese captions
    test)    packages="$packages libgtest-dev binutils-mingw-w64-i686 clang libclang-rt-14-dev" # clang: fuzz/
             packages="$packages python3-opencv python3-numpy" # a profile of ours loads in OpenCV; bench/camera_bench.py
             packages="$packages $deb desktop-file-utils bash-completion lintian ccache $windows" ;;
    package) packages="$packages $deb" ;;
    windows) packages="cmake make pkg-config libstb-dev libcli11-dev libeigen3-dev nlohmann-json3-dev $windows" ;;
    *)       echo "usage: $0 [run|test|package|windows]" >&2; exit 2 ;;
esac

missing=""
for package in $packages; do
    if ! dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Installing$missing needs root: run this as root." >&2; exit 1; }
    sudo=sudo
fi
echo "Installing:$missing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
