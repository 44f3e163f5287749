#!/bin/sh
# Builds the libFuzzer targets (Clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for a given time, starting from its seed corpus in fuzz/corpus/<target>; the targets run
# side by side, one per core.
#
#   fuzz/run.sh [--build DIR] [--time SECONDS] [--jobs N] [--merge] [target ...]
#
#   --build DIR    build directory (default: build-fuzz)
#   --time S       seconds per target (default: 60, what CI runs as a regression check)
#   --jobs N       fuzzing processes per target (default: 1)
#   --merge        afterwards, add the inputs that found new code to fuzz/corpus/<target>
#   target         image, meshfile, option, profile (default: all)
#
# New inputs go to DIR/corpus/<target>, reproducers of anything found (crash, sanitizer report,
# leak, timeout, out-of-memory) to DIR/findings/<target>/; the run then ends with exit 1.
# Replay one with: DIR/bin/<target>_fuzzer DIR/findings/<target>/crash-...
set -eu
cd "$(dirname "$0")/.."

build="build-fuzz"
seconds=60
jobs=1
merge=no
targets=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --time) seconds=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --merge) merge=yes; shift ;;
        image|meshfile|option|profile) targets="$targets $1"; shift ;;
        *) echo "usage: $0 [--build DIR] [--time SECONDS] [--jobs N] [--merge] [image|meshfile|option|profile ...]" >&2; exit 2 ;;
    esac
done
every=no
[ -n "$targets" ] || { targets="image meshfile option profile"; every=yes; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    launcher="" # ccache where installed, as scripts/run-tests.sh uses it
    command -v ccache >/dev/null && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    # shellcheck disable=SC2086
    CC=clang CXX=clang++ cmake -S . -B "$build" $launcher -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTARNVALE_FUZZ=ON \
        -DTARNVALE_BUILD_TESTS=OFF -DTARNVALE_BUILD_BENCH=OFF >/dev/null
fi
fuzzers=""
for target in $targets; do fuzzers="$fuzzers ${target}_fuzzer"; done
# All of them: the one target that builds them side by side (fuzz/CMakeLists.txt).
[ "$every" = no ] || fuzzers=fuzzers
# shellcheck disable=SC2086 # one target name each
cmake --build "$build" --parallel "$(nproc)" --target $fuzzers

parallel=""
[ "$jobs" -gt 1 ] && parallel="-jobs=$jobs -workers=$jobs"

# One target's run; its exit status goes to $build/<target>.status.
fuzz_one() {
    target=$1
    fuzzer="$build/bin/${target}_fuzzer"
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    # Absolute: the option target runs the tool in a directory of its own, where a relative
    # prefix would put a finding.
    findings=$(cd "$findings" && pwd)
    # -timeout: a small file that takes seconds to decode is a finding too (these builds run at
    # about a third of a Release build's speed). -rss_limit_mb: the tool's 1 GB, plus the
    # sanitizers' own.
    code=0
    # shellcheck disable=SC2086 # $parallel is empty or two options
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1" "$fuzzer" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
        $parallel -print_final_stats=1 \
        -dict="fuzz/$target.dict" -artifact_prefix="$findings/" \
        "$corpus" "fuzz/corpus/$target" 2>"$build/$target.log" || code=$?
    echo "$code" >"$build/$target.status"
}

# The targets side by side, as many at a time as there are cores for their processes: each
# still gets its full time of one core per process.
slots=$(( $(nproc) / jobs ))
[ "$slots" -ge 1 ] || slots=1
running=0
for target in $targets; do
    echo "== fuzzing $target for $seconds s =="
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$slots" ]; then
        wait
        running=0
    fi
done
wait

status=0
for target in $targets; do
    echo "== $target =="
    if [ "$(cat "$build/$target.status")" != 0 ]; then
        status=1
        echo "$target: a finding, see $build/$target.log and $build/findings/$target/" >&2
    fi
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$build/$target.log" || tail -n 20 "$build/$target.log"
    if [ "$merge" = yes ]; then
        "$build/bin/${target}_fuzzer" -merge=1 "fuzz/corpus/$target" "$build/corpus/$target" 2>>"$build/$target.log"
    fi
done
exit $status
