#!/usr/bin/env python3
"""Each mesh node's predicted standard error against its observed scatter over repeated photos.

`simulate` renders the same display through the same camera N times (default 50), each photo with
its own noise (--seed); `generate` makes a mesh from each and writes each node's predicted standard
error (<mesh>.uncertainty.csv). With --per_set K each mesh is made from a set of K photos (K times
--dis_pic, every photo with a seed of its own), whose prediction comes from the photos' measured
scatter: the table then compares the combined meshes' scatter across the N sets with it. Per node, the observed scatter is the RMS distance of its N values
from their mean (with N - 1 in the denominator) and the prediction the RMS of its N predicted
standard errors. The table gives, per zone of the mesh (nodes inside the dots' hull, within one
pitch beyond it, further out), the nodes, the median and the middle 80 % of observed / predicted,
and the RMS of both. A ratio of 1 means the prediction is right; the goal is a median between 0.8
and 1.25 inside the hull and within one pitch beyond. The face-on scene also knows the display's
true mesh (--display_truth): there the last column is each node's RMS error against the truth over
the photos, over its prediction (the median ratio), which also counts what repeats from photo to
photo (a dot's centre bias where it falls on the camera's pixels, the model's own error). Last
it gives the fit's choices over the meshes: the prediction holds them, so where they change from
mesh to mesh the observed scatter holds what that change does too; where the global model's degree
changes, the ratio inside the dots over the meshes of each degree alone shows how much.

Usage: uncertainty_bench.py --build BUILD [--photos N] [--per_set K] [--noise GREY]
[--scene tutorial|face-on] [--reverse] [--work DIR] [--jobs J]
BUILD must hold bin/MorvexCLi.exe. About a minute per 20 photos on two cores.
"""
import argparse
import collections
import concurrent.futures
import csv
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile

import benchlib

DISPLAY = ["-w1920", "-h1080", "--ncol=16", "--nrow=9", "--srcblk_w=120", "--srcblk_h=120"]
SCENES = {
    # The tutorial's camera: turned, keystoned, through a barrel lens.
    "tutorial": ["--photo_w", "2400", "--photo_h", "1600", "--rotation", "2.5", "--keystone_x", "0.04",
                 "--keystone_y", "-0.02", "--lens", "0.06"],
    # Face-on, no lens: the display's own distortion alone.
    "face-on": ["--photo_w", "2400", "--photo_h", "1600", "--display_k1", "0.02", "--display_keystone_x", "0.03"],
}


def run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(args), done.stderr))


def read_mesh(path):
    with open(path, "rb") as f:
        data = f.read()
    cols, rows = struct.unpack_from("<II", data, 28)
    values = struct.unpack_from("<%df" % (2 * cols * rows), data, 44)
    return [(values[2 * k], values[2 * k + 1]) for k in range(cols * rows)]


def read_errors(path):
    with open(path, newline="") as f:
        return [(float(r["se_px"]), float(r["pitches_outside"])) for r in csv.DictReader(f)]


def truth_mesh(tool, work, scene, reverse):
    """The display's own mesh where the scene knows it, else None."""
    if scene != "face-on" or reverse:
        return None
    truth = os.path.join(work, "truth.bin")
    run([tool, "simulate", "--std_pic", os.path.join(work, "pattern.bmp"), "--ncol", "16", "--nrow", "9",
         "--out_pic", os.path.join(work, "truth.png"), "--display_truth", truth] + SCENES[scene])
    return read_mesh(truth)


def one_set(tool, work, scene, noise, reverse, index, per_set):
    """The mesh of the index-th set of per_set photos, seeds (index - 1) * per_set + 1 on."""
    photos = []
    for seed in range((index - 1) * per_set + 1, index * per_set + 1):
        photo = os.path.join(work, "photo%d.png" % seed)
        run([tool, "simulate", "--std_pic", os.path.join(work, "pattern.bmp"), "--ncol", "16", "--nrow", "9",
             "--noise", str(noise), "--seed", str(seed), "--out_pic", photo] + SCENES[scene])
        photos.append(photo)
    mesh = os.path.join(work, "mesh%d.bin" % index)
    run([tool, "generate"] + DISPLAY + ["--std_pic=" + os.path.join(work, "pattern.bmp")] +
        ["--dis_pic=" + p for p in photos] + ["--out_bin=" + mesh, "--camera", "none"] +
        (["--reverse"] if reverse else []))
    for photo in photos:
        os.remove(photo)
    with open(mesh + ".json") as f:
        fit = json.load(f)["fit"]
    return read_mesh(mesh), read_errors(mesh + ".uncertainty.csv"), fit


def node_scatter(results, k):
    """Node k's observed scatter over the meshes (n - 1) and the RMS of its predictions."""
    n = len(results)
    xs = [r[0][k][0] for r in results]
    ys = [r[0][k][1] for r in results]
    mx, my = sum(xs) / n, sum(ys) / n
    observed = math.sqrt(sum((x - mx) ** 2 + (y - my) ** 2 for x, y in zip(xs, ys)) / (n - 1))
    return observed, math.sqrt(sum(r[1][k][0] ** 2 for r in results) / n)


def degrees_of(fits):
    groups = collections.defaultdict(list)
    for i, f in enumerate(fits):
        groups[f["model_degree"]].append(i)
    return groups


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--photos", type=int, default=50, help="meshes made (sets of photos)")
    parser.add_argument("--per_set", type=int, default=1, help="photos per mesh")
    parser.add_argument("--noise", type=float, default=2.0)
    parser.add_argument("--scene", choices=sorted(SCENES), default="tutorial")
    parser.add_argument("--reverse", action="store_true")
    parser.add_argument("--work")
    parser.add_argument("--jobs", type=int, default=2)
    a = parser.parse_args()
    tool, = benchlib.programs(a.build, "cli")
    work = a.work or tempfile.mkdtemp(prefix="uncertainty_bench_")
    os.makedirs(work, exist_ok=True)
    run([tool, "pattern"] + DISPLAY + ["--act_hstart", "60", "--act_vstart", "60",
                                       "--out_pic", os.path.join(work, "pattern.bmp")])
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        results = list(pool.map(lambda s: one_set(tool, work, a.scene, a.noise, a.reverse, s, a.per_set),
                                range(1, a.photos + 1)))
    truth = truth_mesh(tool, work, a.scene, a.reverse)
    n = len(results)
    nodes = len(results[0][0])
    zones = {"inside the dots": [], "within one pitch beyond": [], "further out": []}
    for k in range(nodes):
        xs = [r[0][k][0] for r in results]
        ys = [r[0][k][1] for r in results]
        observed, predicted = node_scatter(results, k)
        outside = results[0][1][k][1]
        zone = "inside the dots" if outside <= 0 else "within one pitch beyond" if outside <= 1 else "further out"
        against = None
        if truth:
            against = math.sqrt(sum((x - truth[k][0]) ** 2 + (y - truth[k][1]) ** 2 for x, y in zip(xs, ys)) / n)
        zones[zone].append((observed, predicted, against))
    fits = [r[2] for r in results]
    print("%s scene, %d %s, noise %g grey levels, %s map; per node: observed scatter / predicted "
          "standard error (display px)" % (a.scene, n, "photos" if a.per_set == 1 else "sets of %d photos" % a.per_set,
                                           a.noise, "anti-distortion" if a.reverse else "distortion"))
    print("| zone | nodes | median ratio | 10 %% to 90 %% | observed RMS | predicted RMS |%s" %
          (" against the truth / predicted |" if truth else ""))
    print("|---|---|---|---|---|---|%s" % ("---|" if truth else ""))
    for zone, pairs in zones.items():
        if not pairs:
            continue
        ratios = [o / p for o, p, _ in pairs if p > 0]
        rms = lambda v: math.sqrt(sum(x * x for x in v) / len(v))
        line = "| %s | %d | %.3f | %.2f to %.2f | %.5f | %.5f |" % (
            zone, len(pairs), statistics.median(ratios), quantile(ratios, 0.1), quantile(ratios, 0.9),
            rms([o for o, _, _ in pairs]), rms([p for _, p, _ in pairs]))
        if truth:
            line += " %.3f |" % statistics.median([t / p for _, p, t in pairs if p > 0])
        print(line)
    if len(degrees_of(fits)) > 1:
        # The same ratio over the meshes of one choice alone: what the change of choice adds.
        parts = []
        for degree, members in sorted(degrees_of(fits).items()):
            if len(members) >= 5:
                ratios = [node_scatter([results[i] for i in members], k)
                          for k in range(nodes) if results[0][1][k][1] <= 0]
                parts.append("degree %d (%d meshes) %.3f" % (degree, len(members),
                                                             statistics.median(o / p for o, p in ratios if p > 0)))
        print("inside the dots, median ratio over the meshes of one global model degree alone: " + ", ".join(parts))
    smoothing = sorted(f["smoothing"] for f in fits)
    print("the fit's choices over the %d meshes: smoothing %.3g to %.3g (median %.3g); global model degree %s" % (
        n, smoothing[0], smoothing[-1], statistics.median(smoothing),
        ", ".join("%d in %d" % (d, len(m)) for d, m in sorted(degrees_of(fits).items()))))


if __name__ == "__main__":
    main()
