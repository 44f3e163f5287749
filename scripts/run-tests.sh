#!/bin/sh
# Builds everything and runs the whole test suite; needs no display.
set -eu
cd "$(dirname "$0")/.."
scripts/install-packages.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVALE_BUILD_TESTS=ON -DTARNVALE_BUILD_BENCH=ON -DTARNVALE_WERROR=ON
cmake --build build --parallel "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure

# The tool on Windows: cross-built with MinGW-w64, its tests and command-line cases under Wine.
started=$(date +%s)
scripts/check-windows.sh
echo "== stage windows took $(( $(date +%s) - started )) s =="
