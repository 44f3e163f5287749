#!/usr/bin/env python3
"""Peak memory and time of generate, from a typical mesh to the largest the tool writes.

    bench/generate_memory.py --build build

Renders a display's dots and a photo of them with the tool itself, then runs generate for
meshes of growing node counts, both maps, up to 4095 x 4095 px at a node pitch of 1 (2^24 =
16777216 nodes, the most a mesh may have), and prints each run's peak resident memory (the
process's own maximum, from wait4) and wall time, and the sizes of what it wrote. The last
line compares the largest peak with the bound docs/command-line.md states.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import benchlib

BOUND_MB = 1024  # stated in docs/command-line.md, "Limits"


def run(args):
    seconds, peak = benchlib.measured(args)
    return peak, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    options = parser.parse_args()
    tool, = benchlib.programs(options.build, "cli")
    with tempfile.TemporaryDirectory(prefix="generate-memory-") as root:
        photo = os.path.join(root, "photo.bmp")
        subprocess.run([tool, "simulate", "-w1920", "-h1080", "--ncol=16", "--nrow=9", "--srcblk_w=120",
                        "--srcblk_h=120", "--act_hstart=60", "--act_vstart=60", "--out_pic=" + photo, "--lens=0.03"],
                       check=True, stdout=subprocess.DEVNULL)
        print("%-34s %9s %10s %8s %9s %8s" % ("display, node pitch, map", "nodes", "peak MB", "time s", "mesh MB",
                                               "svg KB"))
        largest = 0.0
        for width, height, pitch in ((1920, 1080, 32), (1920, 1080, 4), (3840, 2160, 2), (4095, 4095, 1)):
            for reverse in (False, True):
                # The dots of the photo, placed on the display whatever the node pitch.
                out = os.path.join(root, "mesh.bin")
                scale = width / 1920.0
                args = [tool, "generate", "-w%d" % width, "-h%d" % height, "--ncol=16", "--nrow=9",
                        "--srcblk_w=%d" % pitch, "--srcblk_h=%d" % pitch, "--dis_pic=" + photo, "--out_bin=" + out,
                        "--act_hstart=%d" % round(60 * scale), "--act_vstart=%d" % round(60 * height / 1080.0)]
                # Automatic mode puts dot (i, j) at X + j * BW: with a pitch of a few px the
                # display's dots come from its standard image instead.
                std = os.path.join(root, "std-%d.bmp" % width)
                if not os.path.exists(std):
                    subprocess.run([tool, "pattern", "-w%d" % width, "-h%d" % height, "--ncol=16", "--nrow=9",
                                    "--srcblk_w=%d" % round(120 * scale), "--srcblk_h=%d" % round(120 * height / 1080.0),
                                    "--act_hstart=%d" % round(60 * scale), "--act_vstart=%d" % round(60 * height / 1080.0),
                                    "--out_pic=" + std], check=True, stdout=subprocess.DEVNULL)
                args = [a for a in args if not a.startswith("--act_")] + ["--std_pic=" + std]
                if reverse:
                    args.append("--reverse")
                peak, seconds = run(args)
                largest = max(largest, peak)
                nodes = ((width + pitch - 1) // pitch + 1) * ((height + pitch - 1) // pitch + 1)
                print("%-34s %9d %10.0f %8.2f %9.1f %8.0f" % (
                    "%d x %d, %d, %s" % (width, height, pitch, "anti-distortion" if reverse else "distortion"), nodes,
                    peak, seconds, os.path.getsize(out) / 1e6, os.path.getsize(out + ".svg") / 1e3))
        print("largest peak %.0f MB, %s the stated bound of %d MB" % (largest, "within" if largest <= BOUND_MB else "OVER",
                                                                       BOUND_MB))
        return 0 if largest <= BOUND_MB else 1


if __name__ == "__main__":
    sys.exit(main())
