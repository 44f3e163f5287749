#!/usr/bin/env python3
"""Throughput and memory of MorvexCLi.exe batch against generate run once per unit.

    bench/batch_bench.py --build build [--units 100] [--jobs 2]

Renders the 12-megapixel benchmark photo (morvex_bench_scene, as run_bench.py), gives each of
the units a name of its own for it (hard links: one file on disk), then times
1. `generate` run once per unit, one after another, as a station's script would, and
2. one `batch` over a manifest of the same units (--jobs workers),
and prints each one's wall time, units per second, and peak resident memory (the largest of the
generate processes; the batch process's own), then the speed-up. A second batch over a fifth of
the units shows that memory does not grow with the manifest's length.
"""
import argparse
import os
import subprocess
import tempfile
import time

import benchlib


def run(args):
    return benchlib.measured(args, allowed=(0, 7))  # 7: a unit out of tolerance


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=benchlib.DEFAULT_BUILD)
    parser.add_argument("--work", default=None)
    parser.add_argument("--units", type=int, default=100)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    cli, scene = benchlib.programs(args.build, "cli", "morvex_bench_scene")
    work = args.work or tempfile.mkdtemp(prefix="morvex-batch-bench-")
    os.makedirs(work, exist_ok=True)

    print("rendering the 4000 x 3000 photo ...", flush=True)
    options = subprocess.run([scene, "render", work], capture_output=True, text=True, check=True).stdout.split()
    photo = os.path.join(work, "photo.bmp")
    for folder in ("one", "batch", "short"):
        os.makedirs(os.path.join(work, folder), exist_ok=True)
    units = ["SN-%04d" % u for u in range(args.units)]
    for serial in units:
        link = os.path.join(work, "unit-%s.bmp" % serial)
        if not os.path.exists(link):
            os.link(photo, link)

    print("%d units, %s" % (args.units, " ".join(options)), flush=True)
    # 1. generate once per unit, one after another.
    start = time.monotonic()
    peak_one = 0.0
    for serial in units:
        _, peak = run([cli, "generate"] + options + ["--dis_pic=" + os.path.join(work, "unit-%s.bmp" % serial),
                                                     "--out_bin=" + os.path.join(work, "one", serial + ".bin"),
                                                     "--serial=" + serial])
        peak_one = max(peak_one, peak)
    sequential = time.monotonic() - start

    # 2. batch over a manifest of the same units.
    def manifest(name, count):
        path = os.path.join(work, name + ".csv")
        with open(path, "w") as f:
            f.write("serial,photo,mesh\n")
            for serial in units[:count]:
                f.write("%s,unit-%s.bmp,%s/%s.bin\n" % (serial, serial, name, serial))
        return path

    batch_seconds, peak_batch = run([cli, "batch", "--manifest=" + manifest("batch", args.units), "--jobs=%d" % args.jobs,
                                     "--rerun", "--"] + options)
    short = max(1, args.units // 5)
    _, peak_short = run([cli, "batch", "--manifest=" + manifest("short", short), "--jobs=%d" % args.jobs, "--rerun", "--"]
                        + options)

    print("generate x %d, one after another: %.1f s, %.2f units/s, peak %.0f MB (each process)"
          % (args.units, sequential, args.units / sequential, peak_one))
    print("batch --jobs %d over %d units:      %.1f s, %.2f units/s, peak %.0f MB (the whole batch)"
          % (args.jobs, args.units, batch_seconds, args.units / batch_seconds, peak_batch))
    print("batch --jobs %d over %d units:       peak %.0f MB" % (args.jobs, short, peak_short))
    print("speed-up: %.2f x" % (sequential / batch_seconds))


main()
