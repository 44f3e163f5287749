#!/bin/sh
# Builds the Debian package of Tarnvale (build/tarnvale_<version>_<arch>.deb): install it with
#   sudo apt install ./build/tarnvale_*.deb
set -eu
cd "$(dirname "$0")/.."
scripts/install-packages.sh package
# A build directory already there (the tutorial's, run-tarnvale.sh's or run-tests.sh's) is reused
# with its options: only what changed since is compiled. A new one builds no tests.
if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVALE_BUILD_FRONTEND=ON
else
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVALE_BUILD_TESTS=OFF -DTARNVALE_BUILD_BENCH=OFF
fi
cmake --build build --parallel "$(nproc)"
cpack --config build/CPackConfig.cmake -G DEB -B build
