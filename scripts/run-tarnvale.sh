#!/bin/sh
# Builds Tarnvale and its calibration tool, then starts the program with the
# tool's directory on PATH, where the program looks for it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-packages.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVALE_BUILD_TESTS=OFF -DTARNVALE_BUILD_BENCH=OFF
cmake --build build --parallel "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
No display found: Tarnvale is a desktop program and needs one.
Start it from a desktop session, or over SSH with X forwarding (ssh -X), or on
a machine without a screen under a virtual display:
    apt-get install -y xvfb && xvfb-run -a scripts/run-tarnvale.sh
MSG
    exit 1
fi
PATH="$PWD/build/bin:$PATH" exec build/bin/tarnvale
