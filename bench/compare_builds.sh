#!/bin/bash
# Runs the same commands with two builds of the tool and compares everything they write: meshes,
# records, SVG pictures, overlays, CSV files, standard output and error, exit codes. Timings and
# dates are masked; everything else must agree byte for byte. For changes that must not change
# behaviour (moves, splits of functions): build the commit before into one directory, the change
# into another, and run
#
#   bench/compare_builds.sh OLD_BUILD NEW_BUILD [WORK_DIR]
#
# Each build directory must hold bin/MorvexCLi.exe and bench/{morvex_bench_scene,
# morvex_hard_cases,morvex_report_pictures,model_bench} (-DTARNVALE_BUILD_BENCH=ON). The inputs
# (pattern, simulated photos, the benchmark's 12-megapixel photo, the hard cases of detection)
# are made by the old build and read by both; making them is compared too. Needs bash and
# coreutils only. Exit code 0 when every output agrees, 1 when one differs (listed), 2 on misuse.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 OLD_BUILD NEW_BUILD [WORK_DIR]" >&2
    exit 2
fi
old_build=$(cd "$1" && pwd)
new_build=$(cd "$2" && pwd)
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/morvex-compare.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
for build in "$old_build" "$new_build"; do
    for program in bin/MorvexCLi.exe bench/morvex_bench_scene bench/morvex_hard_cases bench/morvex_report_pictures bench/model_bench; do
        if [ ! -x "$build/$program" ]; then
            echo "missing $build/$program: build morvex_cli and the benchmarks (-DTARNVALE_BUILD_BENCH=ON)" >&2
            exit 2
        fi
    done
done
rm -rf "$work/in" "$work/old" "$work/new"
mkdir -p "$work/in" "$work/old" "$work/new"
repo=$(cd "$(dirname "$0")/.." && pwd)

# run NAME PROGRAM ARGS...: runs the program of both builds (bin/MorvexCLi.exe as "cli", or a
# bench/ program by name) in old/ and new/, keeping its standard output, error and exit code as
# NAME.out, NAME.err, NAME.code. Inputs are named ../in/...; outputs by bare names.
cases=0
run() {
    local name=$1 program=$2
    shift 2
    local side build exe
    for side in old new; do
        [ "$side" = old ] && build=$old_build || build=$new_build
        [ "$program" = cli ] && exe=$build/bin/MorvexCLi.exe || exe=$build/bench/$program
        (cd "$work/$side" && set +e && "$exe" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.code")
    done
    cases=$((cases + 1))
    printf '%-28s exit %s\n' "$name" "$(cat "$work/old/$name.code")"
}

# Paints a rectangle of a 24-bit BMP (bottom-up rows) black: a dot partly covered.
cover() {
    local file=$1 x0=$2 y0=$3 x1=$4 y1=$5
    local width height offset stride y
    width=$(od -An -tu4 -j18 -N4 "$file" | tr -d ' ')
    height=$(od -An -tu4 -j22 -N4 "$file" | tr -d ' ')
    offset=$(od -An -tu4 -j10 -N4 "$file" | tr -d ' ')
    stride=$(((width * 3 + 3) / 4 * 4))
    for ((y = y0; y <= y1; ++y)); do
        head -c $(((x1 - x0 + 1) * 3)) /dev/zero |
            dd of="$file" bs=1 seek=$((offset + (height - 1 - y) * stride + x0 * 3)) conv=notrunc status=none
    done
}

# The old build's outputs of a case become inputs of later ones.
keep() { for f in "$@"; do cp "$work/old/$f" "$work/in/$f"; done; }

ref="-w1920 -h1080 --ncol=16 --nrow=9 --srcblk_w=120 --srcblk_h=120"
auto="-w1280 -h720 --ncol=20 --nrow=12 --srcblk_w=60 --srcblk_h=56"
small="-w640 -h480 --ncol=11 --nrow=9 --srcblk_h=48 --act_hstart=80 --act_vstart=48 --srcblk_w"

echo "== the inputs: pattern, simulate (automatic and reference mode; lens, keystone, rotation)"
run pattern cli pattern $ref --act_hstart=60 --act_vstart=60 --out_pic=pattern.bmp
keep pattern.bmp
run simulate-reference cli simulate --std_pic=../in/pattern.bmp --ncol=16 --nrow=9 --photo_w=2400 --photo_h=1600 \
    --rotation=2.5 --keystone_x=0.04 --keystone_y=-0.02 --lens=0.06 --out_pic=photo-ref.bmp --csv=truth-ref.csv
run simulate-automatic cli simulate $auto --act_hstart=40 --act_vstart=52 --photo_w=2000 --photo_h=1500 \
    --rotation=-4 --keystone_x=-0.06 --lens=-0.04 --noise=3 --seed=7 --out_pic=photo-auto.png --csv=truth-auto.csv
run simulate-keystone cli simulate $auto --act_hstart=40 --act_vstart=52 --photo_w=1600 --photo_h=1200 \
    --magnification=1.1 --keystone_x=0.12 --keystone_y=0.05 --blur=1.8 --vignette=0.4 --out_pic=photo-keystone.bmp
run simulate-small cli simulate ${small}=48 --dot_radius=10 --photo_w=400 --photo_h=300 --magnification=0.5 \
    --blur=0.8 --noise=1.5 --seed=7 --out_pic=photo-small.bmp --csv=truth-small.csv
keep photo-ref.bmp truth-ref.csv photo-auto.png photo-keystone.bmp photo-small.bmp
# The dot in row 5, column 7 (counting from 1) of the reference photo, 40 % covered from the left.
read -r x y < <(awk -F, '$1 == 4 && $2 == 6 { printf "%d %d\n", $3, $4 }' "$work/in/truth-ref.csv")
cp "$work/in/photo-ref.bmp" "$work/in/photo-damaged.bmp"
cover "$work/in/photo-damaged.bmp" $((x - 33)) $((y - 33)) $((x - 6)) $((y + 33))

echo "== generate"
run generate-reference cli generate $ref --std_pic=../in/pattern.bmp --dis_pic=../in/photo-ref.bmp --out_bin=ref.bin
run generate-reference-reverse cli generate $ref --std_pic=../in/pattern.bmp --dis_pic=../in/photo-ref.bmp \
    --out_bin=ref-reverse.bin --reverse --scale=900 --theta=-1.25 --report=json
run generate-automatic cli generate $ref --act_hstart=60 --act_vstart=60 --dis_pic=../in/photo-ref.bmp --out_bin=auto-ref.bin
run generate-automatic-overlay cli generate $auto --act_hstart=40 --act_vstart=52 --dis_pic=../in/photo-auto.png \
    --out_bin=auto.bin --scale=1100 --theta=1.5 --overlay=auto-overlay.png
run generate-automatic-reverse cli generate $auto --act_hstart=40 --act_vstart=52 --dis_pic=../in/photo-auto.png \
    --out_bin=auto-reverse.bin --reverse --scale=1229 --json
run generate-keystone cli generate $auto --act_hstart=40 --act_vstart=52 --dis_pic=../in/photo-keystone.bmp --out_bin=keystone.bin
run generate-small cli generate ${small}=48 --dis_pic=../in/photo-small.bmp --out_bin=small.bin
run generate-mistyped-spacing cli generate ${small}=46 --dis_pic=../in/photo-small.bmp --out_bin=mistyped.bin
run generate-tutorial cli generate $ref --std_pic=../in/pattern.bmp --dis_pic="$repo/docs/tutorial/photo.png" --out_bin=tutorial.bin
run generate-damaged cli generate $ref --act_hstart=60 --act_vstart=60 --dis_pic=../in/photo-damaged.bmp \
    --out_bin=damaged.bin --overlay=damaged-overlay.png
run generate-damaged-json cli generate $ref --act_hstart=60 --act_vstart=60 --dis_pic=../in/photo-damaged.bmp \
    --out_bin=damaged-json.bin --json
run generate-damaged-allowed cli generate $ref --act_hstart=60 --act_vstart=60 --dis_pic=../in/photo-damaged.bmp \
    --out_bin=damaged-allowed.bin --max_dot_error=20
run generate-wrong-grid cli generate ${ref/--ncol=16/--ncol=15} --act_hstart=60 --act_vstart=60 --dis_pic=../in/photo-ref.bmp \
    --out_bin=wrong.bin --overlay=wrong-overlay.png

echo "== detect, inspect, apply, diff"
run detect cli detect --pic=../in/photo-ref.bmp --ncol=16 --nrow=9 --csv=dots-ref.csv
run detect-overlay cli detect --pic=../in/photo-auto.png --ncol=20 --nrow=12 --overlay=detect-overlay.png
run detect-wrong cli detect --pic=../in/photo-small.bmp --ncol=12 --nrow=9 --overlay=detect-wrong.png
run inspect cli inspect --bin=ref.bin --svg=inspect-ref.svg --csv=inspect-ref.csv
run inspect-reverse cli inspect --bin=ref-reverse.bin --svg=inspect-reverse.svg
run apply cli apply --bin=ref.bin --in_pic=../in/pattern.bmp --out_pic=apply-ref.png
run apply-bmp cli apply --bin=auto-reverse.bin --in_pic=../in/photo-auto.png --out_pic=apply-auto.bmp
run diff cli diff --bin=ref.bin --bin2=auto-ref.bin --svg=diff.svg --max_px=0.01

echo "== the benchmark's photo (bench/run_bench.py)"
run bench-render morvex_bench_scene render .
keep photo.bmp truth.csv
bench=$(cat "$work/old/bench-render.out")
run bench-generate cli generate $bench --dis_pic=../in/photo.bmp --out_bin=bench.bin
run bench-detect cli detect --pic=../in/photo.bmp --ncol=60 --nrow=34 --csv=bench-dots.csv
for variant in "forward 1024" "reverse 1024" "reverse 1229"; do
    set -- $variant
    flags=(--scale="$2")
    [ "$1" = reverse ] && flags+=(--reverse)
    # shellcheck disable=SC2086
    run "bench-generate-$1-$2" cli generate $(echo "$bench" | tr ' ' '\n' | grep -v -e '^--scale=' -e '^--out_bin=') \
        --dis_pic=../in/photo.bmp --out_bin="bench-$1-$2.bin" "${flags[@]}"
    run "bench-compare-$1-$2" morvex_bench_scene compare ../in "bench-$1-$2.bin" "${flags[@]}"
done

echo "== the hard cases of detection, the report's pictures, the model's accuracy"
mkdir -p "$work/old/hard" "$work/new/hard"
run hard-cases morvex_hard_cases hard --photos
mkdir -p "$work/in/hard"
cp "$work/old/hard/"*-photo.png "$work/in/hard/"
for photo in "$work"/in/hard/*-photo.png; do
    name=$(basename "$photo" -photo.png)
    run "hard-$name" cli generate ${small}=48 --dis_pic="../in/hard/$name-photo.png" --out_bin="hard-$name.bin" \
        --overlay="hard-$name-overlay.png"
done
mkdir -p "$work/old/pictures" "$work/new/pictures"
run report-pictures morvex_report_pictures pictures
run model-bench model_bench

# Timings and dates differ from run to run: masked in text and in records.
mask() {
    case "$1" in
    *.json | *.out | *.err)
        sed -E -e 's/[0-9]+(\.[0-9]+)?( ?)(s|ms)\b/<t>\2\3/g' \
            -e 's/"date": "[^"]*"/"date": <d>/' \
            -e 's/"(seconds|standard_image|photo_read|photo_detection|mesh|uncertainty|calibration|total|[a-z_]+_s)": [0-9.e+-]+/"\1": <t>/' "$1"
        ;;
    *.yml) sed -E -e 's/^calibration_time: .*/calibration_time: <d>/' "$1" ;;
    *) cat "$1" ;;
    esac
}

echo "== comparing"
differ=0
files=0
while IFS= read -r -d '' file; do
    relative=${file#"$work/old/"}
    files=$((files + 1))
    if [ ! -e "$work/new/$relative" ]; then
        echo "only the old build wrote $relative"
        differ=1
    elif ! cmp -s <(mask "$file") <(mask "$work/new/$relative"); then
        echo "differs: $relative"
        diff <(mask "$file") <(mask "$work/new/$relative") | head -5 || true
        differ=1
    fi
done < <(find "$work/old" -type f -print0 | sort -z)
while IFS= read -r -d '' file; do
    relative=${file#"$work/new/"}
    if [ ! -e "$work/old/$relative" ]; then
        echo "only the new build wrote $relative"
        differ=1
    fi
done < <(find "$work/new" -type f -print0 | sort -z)
if [ $differ -eq 0 ]; then
    echo "all $files files of $cases cases agree (timings and dates masked); outputs in $work"
else
    echo "outputs differ; both sides are in $work"
fi
exit $differ
