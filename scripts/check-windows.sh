#!/bin/bash
# The calibration tool on Windows, as far as this machine shows it: the 64-bit tool and its tests,
# cross-built with MinGW-w64, run under Wine in a new prefix, then a table of command-line cases
# under the ANSI code pages 936 (GBK) and 1252; the 32-bit tool is compiled and linked only,
# since this machine runs no 32-bit programs. Installs what is missing first (as root).
#
#   scripts/check-windows.sh
#
# Build directories: build-mingw64/, build-mingw32/. The Wine prefix and the locales Wine takes
# its code page from live in a temporary directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# /usr/bin/wine would pick the 32-bit loader wherever wine32 is installed.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

step() {
    echo "-- windows: $1"
    step_started=$(date +%s)
}
step_done() {
    echo "-- windows: $1 took $(($(date +%s) - step_started)) s"
}

step "packages"
scripts/install-packages.sh windows
step_done "packages"

# ---- Wine, first: a build that runs a test program (to list its cases, say) finds it ready ----

# The tool under Wine never uses the station's camera profile of whoever runs this.
export MORVEX_CAMERA_PROFILE=none
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LOCPATH=$work/locale
unset DISPLAY WAYLAND_DISPLAY LANGUAGE
finish() {
    timeout -k 5 60 "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

step "Wine prefix"
# Wine's ANSI code page follows the Unix locale, which must exist: made here, for this run only.
mkdir -p "$LOCPATH"
for locale in zh_CN en_US; do
    localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8" || [ -d "$LOCPATH/$locale.UTF-8" ]
done
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1 # stays until "wineserver -k"
LC_ALL=en_US.UTF-8 timeout -k 10 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1
step_done "Wine prefix"

# ---- the builds -----------------------------------------------------------------------------

cross_configure() { # build directory, toolchain, extra cmake arguments
    local dir=$1 toolchain=$2
    shift 2
    # ccache where installed, as scripts/run-tests.sh uses it.
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DTARNVALE_BUILD_FRONTEND=OFF -DTARNVALE_BUILD_BENCH=OFF -DTARNVALE_WERROR=ON "${launcher[@]}" "$@"
}

step "64-bit build"
# ctest runs each test program under Wine; every Wine process has a time limit.
cross_configure build-mingw64 mingw-w64-x86_64 -DTARNVALE_BUILD_TESTS=ON "-DCMAKE_CROSSCOMPILING_EMULATOR=timeout;-k;10;600;$wine"
cmake --build build-mingw64 --parallel "$(nproc)"
step_done "64-bit build"

# The program alone: its tests compile above, and they would double the time.
step "32-bit build of the tool (compiled and linked, not run)"
# Unoptimised: the check is that every unit compiles and links for 32 bits (the 64-bit build above
# has the optimiser's warnings), in a third of the time. File by file, not a library per unit:
# unoptimised, the program took the linker 30 s from the libraries' units and 14 s from the files'
# objects (the whole build 94 s against 72 s).
cross_configure build-mingw32 mingw-w64-i686 -DTARNVALE_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DCMAKE_C_FLAGS_RELEASE=-O0 \
    -DTARNVALE_UNITY_BUILD=OFF
cmake --build build-mingw32 --parallel "$(nproc)" --target morvex_cli
step_done "32-bit build"

step "tool tests under Wine, code page 936"
# A program that hangs at its exit under Wine ends at ctest's time limit and runs again. A
# failure is reported at the end, after the cases.
tests_failed=0
LC_ALL=zh_CN.UTF-8 ctest --test-dir build-mingw64 --output-on-failure --parallel "$(nproc)" --repeat after-timeout:2 </dev/null ||
    tests_failed=1
step_done "tool tests"

# ---- the command line, case by case ---------------------------------------------------------

step "command-line cases under Wine"
tool=$root/build-mingw64/bin/MorvexCLi.exe
hold=$root/build-mingw64/tests/hold_open.exe
native=$root/build/bin/MorvexCLi.exe # the Linux build's, where there is one
unix_dir="$WINEPREFIX/drive_c/标定数据/with space 子目录"
out=$work/out err=$work/err
failures=0
table=""

# Runs a program under Wine in the locale of code page $cp; a run that outlives its limit (an
# exit that hangs under Wine) is tried once more.
run() {
    local locale=en_US.UTF-8 code
    [ "$cp" = 936 ] && locale=zh_CN.UTF-8
    for attempt in 1 2; do
        code=0
        LC_ALL=$locale timeout -k 10 120 "$wine" "$@" </dev/null >"$out" 2>"$err" || code=$?
        [ "$code" -ne 124 ] && [ "$code" -ne 137 ] && break
        echo "   (Wine did not end in time, attempt $attempt)"
    done
    return "$code"
}

record() { # name, expected exit code, result
    if [ "$3" != ok ]; then
        failures=$((failures + 1))
        echo "   $1 (code page $cp): $3"
        echo "   stdout:" && sed 's/^/     /' "$out"
        echo "   stderr:" && sed 's/^/     /' "$err"
    fi
    table+=$(printf '%-62s %4s %4s  %s' "$1" "$cp" "$2" "$3")$'\n'
}

# One case: name, expected exit code, the check of what the run left (a function printing why it
# fails), then the program and its arguments.
expect() {
    local name=$1 want=$2 check=$3 got=0 why
    shift 3
    run "$@" || got=$?
    if [ "$got" -ne "$want" ]; then
        record "$name" "$want" "FAILED: exit $got"
    elif ! why=$($check 2>&1); then
        record "$name" "$want" "FAILED: ${why:-check failed}"
    else
        record "$name" "$want" ok
    fi
}

# ---- checks: each prints why it fails ----

# What the code page makes of a path: GBK bytes, or "?" for each character 1252 lacks.
in_code_page() {
    if [ "$cp" = 936 ]; then
        printf '%s' "$1" | iconv -f UTF-8 -t GBK
    else
        printf '%s' "$1" | LC_ALL=C.UTF-8 sed 's/[^ -~]/?/g'
    fi
}
has() { # file, bytes
    [ -n "$2" ] || { echo "nothing to look for"; return 1; }
    grep -qF -- "$2" "$1" || { echo "$(basename "$1") lacks '$(printf '%s' "$2" | od -An -c | tr -s ' ')'"; return 1; }
}
crlf_lines() { # at least one line, each ending in CR LF
    [ -s "$1" ] || { echo "$(basename "$1") is empty"; return 1; }
    [ "$(grep -c $'\r$' "$1")" = "$(wc -l <"$1")" ] || { echo "$(basename "$1"): a line without CR LF"; return 1; }
    [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ] || { echo "$(basename "$1"): no line end at the end"; return 1; }
}
only() { # the folder holds exactly these names: nothing left behind
    local have want
    have=$(cd "$unix_dir" && ls -A | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$have" = "$want" ] || { echo "the folder holds: $have; expected: $want"; return 1; }
}
no_error() { [ ! -s "$err" ] || { echo "standard error: $(cat "$err")"; return 1; }; }
error_line() { # the one line on standard error, in CR LF, holding these bytes; GBK whole in 936
    crlf_lines "$err" || return 1
    [ "$(wc -l <"$err")" = 1 ] && grep -q '^MorvexCLi: error: ' "$err" || { echo "not one error line"; return 1; }
    if [ "$cp" = 936 ]; then
        iconv -f GBK -t UTF-8 <"$err" >/dev/null 2>&1 && ! grep -q '?' "$err" ||
            { echo "standard error is not GBK throughout"; return 1; }
    fi
    has "$err" "$1"
}
content() { # file, expected content
    [ "$(cat "$unix_dir/$1")" = "$2" ] || { echo "$1 holds '$(head -c 16 "$unix_dir/$1")', not '$2'"; return 1; }
}

check_version() {
    no_error && crlf_lines "$out" || return 1
    [ "$(wc -l <"$out")" = 1 ] && grep -q '^MorvexCLi [0-9.]*'$'\r$' "$out" || { echo "not the version line"; return 1; }
}
check_pattern() {
    no_error && crlf_lines "$out" && has "$out" "$(in_code_page "${dir}std.bmp")" && only std.bmp
}
check_new() {
    no_error && crlf_lines "$out" && has "$out" "$(in_code_page "${dir}photo.bmp")" || return 1
    [ "$(head -c 4 "$unix_dir/mesh.bin")" = DWMP ] || { echo "mesh.bin is not a mesh"; return 1; }
    only std.bmp photo.bmp mesh.bin mesh.bin.json mesh.bin.svg mesh.bin.uncertainty.csv # record, picture, nodes' errors
}
check_linux() {
    [ -n "$linux" ] || { echo "no Linux mesh"; return 1; }
    cmp -s "$unix_dir/mesh.bin" "$linux" || { echo "the Windows and Linux meshes differ"; return 1; }
}
check_replaced() {
    no_error || return 1
    cmp -s "$unix_dir/old.bin" "$unix_dir/mesh.bin" || { echo "old.bin is not the mesh"; return 1; }
    only std.bmp photo.bmp mesh.bin mesh.bin.json mesh.bin.svg mesh.bin.uncertainty.csv old.bin old.bin.json old.bin.svg \
        old.bin.uncertainty.csv
}
check_csv() {
    no_error || return 1
    [ "$(head -n 1 "$unix_dir/dots.csv")" = row,col,x,y ] && [ "$(wc -l <"$unix_dir/dots.csv")" = 100 ] &&
        ! grep -q $'\r' "$unix_dir/dots.csv" || { echo "dots.csv is not 100 lines ending in LF"; return 1; }
}
check_usage() { error_line "--ncol=2: out of range"; }
check_input() { error_line "$(in_code_page "${dir}missing.bmp")"; }
check_detection() { error_line "found 11 x 9 dots"; }
# What the runs above left beside their meshes.
beside_meshes="mesh.bin.json mesh.bin.svg mesh.bin.uncertainty.csv old.bin.json old.bin.svg old.bin.uncertainty.csv"
check_output() { error_line "is a directory" && only std.bmp photo.bmp mesh.bin old.bin dots.csv folder.bin $beside_meshes; }
check_held() {
    error_line "$(in_code_page "${dir}old.bin")" && content old.bin old &&
        only std.bmp photo.bmp mesh.bin old.bin dots.csv folder.bin $beside_meshes
}

display=(-w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48)
automatic=(--act_hstart=80 --act_vstart=48)
for cp in 936 1252; do
    expect "--version: one line" 0 check_version "$tool" --version
    for slash in '\' /; do
        # C:\标定数据\with space 子目录\ and C:/标定数据/with space 子目录/
        dir="C:${slash}标定数据${slash}with space 子目录${slash}"
        at="in C:${slash}...${slash}"
        rm -rf "$WINEPREFIX/drive_c/标定数据"
        mkdir -p "$unix_dir"
        expect "pattern $at" 0 check_pattern "$tool" pattern "${display[@]}" "${automatic[@]}" "--out_pic=${dir}std.bmp"
        cp "$unix_dir/std.bmp" "$unix_dir/photo.bmp"
        expect "exit 0: generate $at, a new mesh" 0 check_new \
            "$tool" generate "${display[@]}" "--dis_pic=${dir}photo.bmp" "--out_bin=${dir}mesh.bin" "${automatic[@]}"
        if [ -x "$native" ]; then
            linux=$work/linux.bin
            "$native" generate "${display[@]}" "--dis_pic=$unix_dir/photo.bmp" "--out_bin=$linux" "${automatic[@]}" >/dev/null ||
                linux=""
            if why=$(check_linux); then record "   the same bytes as the Linux build's mesh" 0 ok
            else record "   the same bytes as the Linux build's mesh" 0 "FAILED: $why"; fi
        fi
        printf old >"$unix_dir/old.bin"
        expect "exit 0: generate $at over an existing file" 0 check_replaced \
            "$tool" generate "${display[@]}" "--dis_pic=${dir}photo.bmp" "--out_bin=${dir}old.bin" "${automatic[@]}"
        expect "exit 0: detect $at into a CSV file (LF lines)" 0 check_csv \
            "$tool" detect "--pic=${dir}photo.bmp" --ncol=11 --nrow=9 "--csv=${dir}dots.csv"
        expect "exit 2: a bad option" 2 check_usage "$tool" detect "--pic=${dir}photo.bmp" --ncol=2 --nrow=9
        expect "exit 3: a missing photo $at, named in the code page" 3 check_input \
            "$tool" generate "${display[@]}" "--dis_pic=${dir}missing.bmp" "--out_bin=${dir}new.bin" "${automatic[@]}"
        expect "exit 4: not the grid given" 4 check_detection "$tool" detect "--pic=${dir}photo.bmp" --ncol=9 --nrow=11
        mkdir "$unix_dir/folder.bin"
        expect "exit 5: a directory as the output" 5 check_output \
            "$tool" detect "--pic=${dir}photo.bmp" --ncol=11 --nrow=9 "--csv=${dir}folder.bin"
        printf old >"$unix_dir/old.bin"
        expect "exit 5: the output held open by another process: kept" 5 check_held \
            "$hold" "${dir}old.bin" "Z:$tool" generate "${display[@]}" "--dis_pic=${dir}photo.bmp" "--out_bin=${dir}old.bin" \
            "${automatic[@]}"
    done
done

echo
printf '%-62s %4s %4s  %s\n' case cp exit result
printf '%s' "$table"
step_done "command-line cases"
if [ "$failures" -ne 0 ] || [ "$tests_failed" -ne 0 ]; then
    [ "$tests_failed" -eq 0 ] || echo "windows: the tool's tests failed under Wine (above)" >&2
    echo "windows: $failures case(s) failed" >&2
    exit 1
fi
echo "windows: $(printf '%s' "$table" | grep -c ' ok$') passed, 0 failed"
