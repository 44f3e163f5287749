#!/usr/bin/env python3
"""Benchmark of MorvexCLi.exe generate on a 12-megapixel photo of known distortion.

Renders a 4000 x 3000 photo of 60 x 34 dots (display 1920 x 1088, pitch 32) through a known
camera (lens barrel, rotation, keystone, blur, vignetting, noise), then prints for `generate`:
wall time, dot-centre error against the truth (photo px) and mesh error at the nodes inside
the dot grid against the mesh the known distortion implies (display px). Where numpy and
OpenCV are importable it also times OpenCV's SimpleBlobDetector (and once findCirclesGrid)
on the same photo already in memory and prints their centre errors beside ours.

Usage: run_bench.py [--build BUILD_DIR] [--work DIR] [--runs N] [--skip-circles-grid] [--marker]
BUILD_DIR must hold bin/MorvexCLi.exe and bench/morvex_bench_scene (cmake --build BUILD_DIR
--target morvex_cli morvex_bench_scene).
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import benchlib


def read_csv(path):
    points = {}
    with open(path) as f:
        next(f)
        for line in f:
            row, col, x, y = line.strip().split(",")
            points[(int(row), int(col))] = (float(x), float(y))
    return points


def errors(found, truth):
    e = [math.hypot(found[k][0] - truth[k][0], found[k][1] - truth[k][1]) for k in truth]
    return math.sqrt(sum(v * v for v in e) / len(e)), max(e)


def timed(command, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr))
        best = elapsed if best is None else min(best, elapsed)
    return best, done.stdout


def opencv_figures(photo, truth, runs, circles_grid):
    try:
        import cv2
        import numpy as np
    except ImportError:
        print("OpenCV: not importable with this python3, comparison skipped")
        return
    image = cv2.imread(photo, cv2.IMREAD_GRAYSCALE)
    params = cv2.SimpleBlobDetector_Params()
    params.blobColor = 255
    params.minArea = 30
    params.maxArea = 5000
    params.filterByInertia = False
    params.filterByConvexity = False
    detector = cv2.SimpleBlobDetector_create(params)
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        keypoints = detector.detect(image)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    found = np.array([k.pt for k in keypoints]) if keypoints else np.zeros((0, 2))
    true = np.array([truth[k] for k in sorted(truth)])
    matched = []
    for t in true:
        if len(found) == 0:
            break
        d = np.hypot(found[:, 0] - t[0], found[:, 1] - t[1])
        i = int(np.argmin(d))
        if d[i] < 3.0:
            matched.append(d[i])
    e = np.array(matched)
    print("OpenCV SimpleBlobDetector: %.3f s (photo in memory, best of %d); %d of %d dots within 3 px, "
          "centre RMS %.4f, max %.4f photo px" % (best, runs, len(e), len(true), math.sqrt((e ** 2).mean()), e.max()))

    if not circles_grid:
        return
    # Slow on a grid this large (minutes): run once.
    start = time.perf_counter()
    ok, centres = cv2.findCirclesGrid(image, (60, 34), flags=cv2.CALIB_CB_SYMMETRIC_GRID, blobDetector=detector)
    elapsed = time.perf_counter() - start
    if not ok:
        print("OpenCV findCirclesGrid: did not find the grid (%.3f s)" % elapsed)
        return
    centres = centres.reshape(-1, 2)
    # Its order may start at any corner: take the matching of each centre to its nearest truth.
    d = [min(math.hypot(c[0] - t[0], c[1] - t[1]) for t in true) for c in centres]
    print("OpenCV findCirclesGrid: %.3f s (once); centre RMS %.4f, max %.4f photo px"
          % (elapsed, math.sqrt(sum(v * v for v in d) / len(d)), max(d)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=benchlib.DEFAULT_BUILD)
    parser.add_argument("--work", default=None)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--skip-circles-grid", action="store_true", help="leave out OpenCV's findCirclesGrid")
    parser.add_argument("--marker", action="store_true", help="the pattern carries the orientation marker")
    args = parser.parse_args()
    cli, scene = benchlib.programs(args.build, "cli", "morvex_bench_scene")
    work = args.work or tempfile.mkdtemp(prefix="morvex-bench-")
    os.makedirs(work, exist_ok=True)

    print("rendering the 4000 x 3000 photo ...", flush=True)
    options = subprocess.run([scene, "render", work] + (["--marker"] if args.marker else []), capture_output=True,
                             text=True, check=True).stdout.split()
    photo = os.path.join(work, "photo.bmp")
    truth = read_csv(os.path.join(work, "truth.csv"))
    out = os.path.join(work, "out.bin")
    generate = [cli, "generate"] + options + ["--dis_pic=" + photo, "--out_bin=" + out]

    seconds, log = timed(generate, args.runs)
    print(log, end="")
    print("generate: %.3f s wall (best of %d, reading, detecting, ordering, fitting and writing)" % (seconds, args.runs))

    csv = os.path.join(work, "dots.csv")
    subprocess.run([cli, "detect", "--pic=" + photo, "--ncol=60", "--nrow=34", "--csv=" + csv],
                   capture_output=True, check=True)
    rms, worst = errors(read_csv(csv), truth)
    print("dot centres: RMS %.4f, max %.4f photo px against the truth (%d dots)" % (rms, worst, len(truth)))

    # The distortion map, the anti-distortion map, and the anti-distortion map at the largest
    # zoom, which uses the model furthest outside the dot grid.
    for reverse, scale in ((False, 1024), (True, 1024), (True, 1229)):
        target = os.path.join(work, "out-%s-%d.bin" % ("reverse" if reverse else "forward", scale))
        command = [a for a in generate if not a.startswith(("--out_bin=", "--scale="))]
        command += ["--scale=%d" % scale, "--out_bin=" + target] + (["--reverse"] if reverse else [])
        subprocess.run(command, capture_output=True, check=True)
        lines = subprocess.run([scene, "compare", work, target, "--scale=%d" % scale] + (["--reverse"] if reverse else []),
                               capture_output=True, text=True, check=True).stdout.splitlines()
        print("mesh (%s, scale %d), display px:" % ("anti-distortion" if reverse else "distortion", scale))
        for line in lines:
            band, count, rms, worst = line.split()
            where = "inside the dot grid" if band == "inside" else "%s pitches outside it" % band
            print("  RMS %.4f, max %.4f at the %s nodes %s" % (float(rms), float(worst), count, where))

    opencv_figures(photo, truth, args.runs, not args.skip_circles_grid)


if __name__ == "__main__":
    main()
