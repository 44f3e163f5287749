#!/bin/sh
# Builds the Debian package of Tarnvale (build/tarnvale_<version>_<arch>.deb): install it with
#   sudo apt install ./build/tarnvale_*.deb
set -eu
cd "$(dirname "$0")/.."
scripts/install-packages.sh package
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVALE_BUILD_TESTS=OFF -DTARNVALE_BUILD_BENCH=OFF
cmake --build build --parallel "$(nproc)"
cpack --config build/CPackConfig.cmake -G DEB -B build
