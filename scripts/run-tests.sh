#!/bin/sh
# Builds everything and runs the whole test suite; needs no display.
#
#   scripts/run-tests.sh                 every stage, in order
#   scripts/run-tests.sh --only STAGE    one stage (the packages are installed first)
#
# Stages, each with a build directory of its own:
#   release   build everything (Release, warnings as errors) and run the tests       build/
#   package   the Debian package made from that build, unpacked and started          build/
#   asan      the same under AddressSanitizer and UndefinedBehaviorSanitizer         build-asan/
#   fuzz      each libFuzzer target for 60 s on its seed corpus, side by side (fuzz/run.sh) build-fuzz/
#   windows   the tool cross-built for Windows, its tests under Wine (check-windows.sh) build-mingw64/, build-mingw32/
# A stage is a shell function below and one line in the list at the end.
set -eu
cd "$(dirname "$0")/.."
# No stage uses the station's camera profile of whoever runs them (docs/calibration.md).
export MORVEX_CAMERA_PROFILE=none

only=""
case "${1:-}" in
    --only) only=${2:-unknown} ;;
    "") ;;
    *) only=unknown ;;
esac
case "$only" in
    ""|release|package|asan|fuzz|windows) ;;
    *) echo "usage: $0 [--only release|package|asan|fuzz|windows]" >&2; exit 2 ;;
esac

# ccache, where installed (the packages stage installs it), keeps every stage's objects between
# runs, in ~/.ccache or $CCACHE_DIR: a run after a small change compiles little.
launcher() {
    if command -v ccache >/dev/null; then
        echo "-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    fi
}

# Runs a step and says how long it took.
timed() {
    name=$1; title=$2
    echo "== stage: $title =="
    started=$(date +%s)
    "stage_$name"
    echo "== stage $name took $(( $(date +%s) - started )) s =="
}

# A stage runs unless --only names another.
stage() {
    [ -z "$only" ] || [ "$only" = "$1" ] || return 0
    timed "$@"
}

stage_packages() {
    scripts/install-packages.sh test
}

stage_release() {
    # shellcheck disable=SC2046 # the launcher's options, or none
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNVALE_BUILD_TESTS=ON -DTARNVALE_BUILD_BENCH=ON -DTARNVALE_WERROR=ON $(launcher)
    cmake --build build --parallel "$(nproc)"
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --parallel "$(nproc)"
}

# The package as a user gets it: unpacked into a scratch root, its tool run and its window started
# from its menu entry, finding the tool beside it (tests/packaging/package-test.sh).
stage_package() {
    tests/packaging/package-test.sh build build/tests/packaging/libpackage_window_hook.so
}

# Every target, ours and the tests', stopping at the first report. Leak reports from inside Qt's
# offscreen platform plugin are suppressed for the front-end tests (tests/frontend/lsan.supp).
# -O1 -g1 builds in half the time of -O2 -g and keeps assertions and line numbers. The tutorial's
# check (label `tutorial`) runs in the Release stage only: it checks the page against the tool,
# and under the sanitizers its full-size photos take minutes that the other tests' runs of the
# same commands cover.
stage_asan() {
    # shellcheck disable=SC2046
    cmake -S . -B build-asan $(launcher) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTARNVALE_SANITIZE=ON -DTARNVALE_BUILD_TESTS=ON \
        -DTARNVALE_BUILD_BENCH=OFF -DTARNVALE_WERROR=ON
    cmake --build build-asan --parallel "$(nproc)"
    QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" --label-exclude tutorial
}

# A regression check: the seeds and a minute of new inputs must not crash, leak or hang.
stage_fuzz() {
    fuzz/run.sh --build build-fuzz --time 60
}

# The tool on Windows: cross-built with MinGW-w64, its tests and command-line cases under Wine.
stage_windows() {
    scripts/check-windows.sh
}

timed packages "Debian packages"
stage release "build and test (Release)"
stage package "Debian package: build, unpack into a scratch root, start the window"
stage asan "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
stage fuzz "fuzz regression (each target 60 s on its corpus)"
stage windows "the tool on Windows: MinGW-w64 builds, tests under Wine"
