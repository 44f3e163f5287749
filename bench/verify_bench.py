#!/usr/bin/env python3
"""What verify measures on the whole loop, for good meshes and wrong ones.

The tutorial's display, 1920 x 1080 px with 16 x 9 dots 120 px apart, distorts on its own (barrel
and keystone: --display_k1 -0.03 --display_keystone_x 0.03) and is photographed face-on by a
2400 x 1600 camera with a lens (f 1800 px, k1 -0.12, k2 0.05) whose true profile is written with
the photo. generate makes meshes from that photo (the lens taken out through the profile), apply
warps the pattern through each, simulate --show_pic photographs the display showing the warped
pattern (its own noise, --seed), and verify measures what is left against the ideal similarity.
Per mesh: the dots measured and left out, and RMS / largest residual over the photos (the mean of
the RMS, the largest of the largest), display px, and how many photos pass --max_px 0.05.

The meshes: the distortion map with its nodes 120 px apart (the dots' pitch, as generate makes it
by default), 60 and 40 px apart (reference mode: --srcblk_w is the node pitch alone), the anti-
distortion map loaded in place of the distortion map, a zoom of 1100/1024 (which is no
distortion), and no mesh at all (the display showing its own pattern). "floor" is the display
without distortion of its own, its photo measured through a mesh that moves nothing: what the
centres themselves leave.

Usage: verify_bench.py --build BUILD [--photos N] [--work DIR] [--jobs J]
BUILD must hold bin/MorvexCLi.exe. About 3 s per photo and mesh on a core.
"""
import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import sys
import tempfile

import benchlib

DISPLAY = ["-w1920", "-h1080", "--ncol=16", "--nrow=9"]
DOTS = ["--srcblk_w=120", "--srcblk_h=120"]
CAMERA = ["--photo_w", "2400", "--photo_h", "1600", "--focal", "1800", "--lens_k1", "-0.12", "--lens_k2", "0.05"]
DISTORTS = ["--display_k1", "-0.03", "--display_keystone_x", "0.03"]
LIMIT = 0.05
# name, node pitch, generate's options (None: no mesh loaded, the display shows its pattern)
MESHES = [
    ("distortion map, nodes 120 px apart", 120, []),
    ("distortion map, nodes 60 px apart", 60, []),
    ("distortion map, nodes 40 px apart", 40, []),
    ("anti-distortion map in its place, nodes 40 px", 40, ["--reverse"]),
    ("zoom 1100/1024, nodes 40 px", 40, ["--scale=1100"]),
    ("no mesh loaded", 40, None),
]


def run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode not in (0, 6):
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(args), done.stderr))
    return done.stdout


def identity_mesh(path, pitch=40):
    cols, rows = -(-1920 // pitch) + 1, -(-1080 // pitch) + 1
    nodes = [v for m in range(rows) for n in range(cols) for v in (n * pitch, m * pitch)]
    with open(path, "wb") as f:
        f.write(b"DWMP" + struct.pack("<9I", 1, 0, 1920, 1080, pitch, pitch, cols, rows, 1024) + struct.pack("<f", 0.0))
        f.write(struct.pack("<%df" % len(nodes), *nodes))


def verify(tool, work, photo, mesh):
    out = run([tool, "verify"] + DISPLAY + DOTS + ["--std_pic=" + os.path.join(work, "pattern.bmp"),
                                                   "--camera=" + os.path.join(work, "camera.yml"),
                                                   "--pic=" + photo, "--bin=" + mesh, "--max_px=%g" % LIMIT])
    rms, largest = map(float, re.search(r"\nresidual: RMS ([\d.]+), max ([\d.]+)", out).groups())
    shown = re.search(r"\nmesh: the display shows (\d+) of the \d+ dots whole; (\d+) at its edge.*, (\d+) moved off",
                      out).groups()
    return rms, largest, int(shown[0]), int(shown[1]) + int(shown[2]), "\nPASS:" in out


def one(tool, work, kind, seed):
    pattern = os.path.join(work, "pattern.bmp")
    if kind == "floor":
        photo = os.path.join(work, "floor-%d.png" % seed)
        run([tool, "simulate", "--std_pic", pattern, "--ncol", "16", "--nrow", "9", "--seed", str(seed),
             "--out_pic", photo] + CAMERA)
        return verify(tool, work, photo, os.path.join(work, "identity.bin"))
    name, pitch, options = kind
    tag = "%d-%d" % (MESHES.index(kind), seed)
    mesh = os.path.join(work, "mesh-%s.bin" % tag)
    if options is None:
        shown, mesh = pattern, os.path.join(work, "mesh-good-%d.bin" % seed)
        run([tool, "generate"] + DISPLAY + ["--srcblk_w=%d" % pitch, "--srcblk_h=%d" % pitch, "--std_pic=" + pattern,
                                            "--dis_pic=" + os.path.join(work, "display.png"), "--out_bin=" + mesh,
                                            "--camera=" + os.path.join(work, "camera.yml"), "--report=none"])
    else:
        run([tool, "generate"] + DISPLAY + ["--srcblk_w=%d" % pitch, "--srcblk_h=%d" % pitch, "--std_pic=" + pattern,
                                            "--dis_pic=" + os.path.join(work, "display.png"), "--out_bin=" + mesh,
                                            "--camera=" + os.path.join(work, "camera.yml"), "--report=none"] + options)
        shown = os.path.join(work, "shown-%s.png" % tag)
        run([tool, "apply", "--bin", mesh, "--in_pic", pattern, "--out_pic", shown])
    photo = os.path.join(work, "seen-%s.png" % tag)
    run([tool, "simulate", "--std_pic", pattern, "--show_pic", shown, "--ncol", "16", "--nrow", "9", "--seed",
         str(seed + 1), "--out_pic", photo] + CAMERA + DISTORTS)
    result = verify(tool, work, photo, mesh)
    os.remove(photo)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--photos", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--jobs", type=int, default=2)
    a = parser.parse_args()
    tool, = benchlib.programs(a.build, "cli")
    work = a.work or tempfile.mkdtemp(prefix="verify_bench_")
    os.makedirs(work, exist_ok=True)
    run([tool, "pattern"] + DISPLAY + DOTS + ["--act_hstart", "60", "--act_vstart", "60",
                                              "--out_pic", os.path.join(work, "pattern.bmp")])
    run([tool, "simulate", "--std_pic", os.path.join(work, "pattern.bmp"), "--ncol", "16", "--nrow", "9",
         "--out_pic", os.path.join(work, "display.png"), "--camera_truth", os.path.join(work, "camera.yml")] +
        CAMERA + DISTORTS)
    identity_mesh(os.path.join(work, "identity.bin"))
    kinds = ["floor"] + MESHES
    jobs = [(kind, seed) for kind in kinds for seed in range(1, a.photos + 1)]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        results = list(pool.map(lambda j: one(tool, work, *j), jobs))
    print("%d photos per mesh; residual from the ideal similarity, display px (RMS: the mean over the photos; "
          "largest: the largest of all)" % a.photos)
    print("| mesh loaded | dots measured | left out | RMS | largest | passes --max_px %g |" % LIMIT)
    print("|---|---|---|---|---|---|")
    for kind in kinds:
        rows = [r for (k, _), r in zip(jobs, results) if k == kind]
        name = "floor: no distortion, a mesh that moves nothing" if kind == "floor" else kind[0]
        print("| %s | %d | %d | %.4f | %.4f | %d of %d |" % (
            name, rows[0][2], rows[0][3], sum(r[0] for r in rows) / len(rows), max(r[1] for r in rows),
            sum(r[4] for r in rows), len(rows)))


if __name__ == "__main__":
    main()
