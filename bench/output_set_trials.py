#!/usr/bin/env python3
"""What generate leaves in its folder when runs collide, the disk fills or a signal stops it.

    bench/output_set_trials.py --build build [--pairs 30] [--signals 40]

Renders a display's dots and a photo of them with the tool itself, then prints a table of
trials and their outcomes:
  - pairs of runs started together on the same --out_bin (different --scale, so that the
    meshes differ): exit codes, and whether the record's SHA-256 matches the mesh beside it;
  - SIGTERM at spread-out moments of a run over an existing set: what the folder holds after;
  - a full disk (a small tmpfs in a private mount namespace, root only) with room for the mesh
    but not for the picture: exit code and whether the old set is intact.
A folder is consistent when it holds no temporary file and either the whole old set or the
whole new one, the record's SHA-256 matching the mesh and its worst node standard error the
CSV's.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import benchlib




def generate_args(tool, folder, scale, inputs=None):
    inputs = inputs or os.path.join(folder, "..")
    return [tool, "generate", "-w1920", "-h1080", "--ncol=16", "--nrow=9", "--srcblk_w=120", "--srcblk_h=120",
            "--std_pic=" + os.path.join(inputs, "pattern.bmp"), "--dis_pic=" + os.path.join(inputs, "photo.bmp"),
            "--out_bin=" + os.path.join(folder, "mesh.bin"), "--scale=%d" % scale]


def state(folder):
    """(consistent, description) of a folder's set."""
    names = sorted(os.listdir(folder))
    extra = [n for n in names if n not in ("mesh.bin", "mesh.bin.json", "mesh.bin.svg", "mesh.bin.uncertainty.csv")]
    if extra:
        return False, "left: " + ", ".join(extra)
    if "mesh.bin.json" not in names:
        return "mesh.bin" not in names, "no record beside the mesh" if "mesh.bin" in names else "empty"
    with open(os.path.join(folder, "mesh.bin"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    record = json.load(open(os.path.join(folder, "mesh.bin.json")))
    if record["mesh"]["sha256"] != digest:
        return False, "the record describes another mesh"
    # The nodes' standard errors: their worst is the record's (each run's zoom differs a little).
    with open(os.path.join(folder, "mesh.bin.uncertainty.csv")) as f:
        worst = max(float(line.split(",")[4]) for line in f.readlines()[1:])
    if abs(worst - record["uncertainty"]["worst_px"]) > 1e-6:
        return False, "the nodes' standard errors are another run's"
    return True, "scale %s" % record["options"]["--scale"]


def prepare(tool, root):
    subprocess.run([tool, "pattern", "-w1920", "-h1080", "--ncol=16", "--nrow=9", "--srcblk_w=120", "--srcblk_h=120",
                    "--act_hstart=60", "--act_vstart=60", "--out_pic=" + os.path.join(root, "pattern.bmp")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "simulate", "--ncol=16", "--nrow=9", "--std_pic=" + os.path.join(root, "pattern.bmp"),
                    "--out_pic=" + os.path.join(root, "photo.bmp"), "--lens=0.03", "--rotation=1.5"],
                   check=True, stdout=subprocess.DEVNULL)


def pairs(tool, root, count):
    outcomes = {}
    consistent = 0
    for k in range(count):
        folder = os.path.join(root, "pair%d" % k)
        os.mkdir(folder)
        runs = [subprocess.Popen(generate_args(tool, folder, scale), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True) for scale in (1000, 1100)]
        codes = tuple(sorted(r.wait() for r in runs))
        errors = [r.stderr.read() for r in runs]
        outcomes[codes] = outcomes.get(codes, 0) + 1
        ok, what = state(folder)
        consistent += ok
        if not ok or any(e and "another run" not in e for e in errors):
            print("  pair %d: exits %s, %s, %s" % (k, codes, what, errors))
    print("pairs of runs on one --out_bin: %d" % count)
    for codes, n in sorted(outcomes.items()):
        print("  exit codes %s: %d" % (codes, n))
    print("  folders consistent afterwards: %d of %d" % (consistent, count))


def signals(tool, root, count):
    folder = os.path.join(root, "signal")
    os.mkdir(folder)
    start = time.monotonic()
    subprocess.run(generate_args(tool, folder, 1000), check=True, stdout=subprocess.DEVNULL)
    length = time.monotonic() - start
    kept = replaced = inconsistent = lines = finished = 0
    for k in range(count):
        run = subprocess.Popen(generate_args(tool, folder, 1000 + 1 + k), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
        time.sleep(length * 1.1 * (k + 0.5) / count)
        run.send_signal(signal.SIGTERM)
        run.wait()
        err = run.stderr.read()
        ok, what = state(folder)
        if run.returncode == 0:
            finished += 1
        elif err.count("\n") == 1 and "run stopped by SIGTERM" in err:
            lines += 1
        else:
            print("  at %.3f s: exit %d, no stop line: %r" % (length * 1.1 * (k + 0.5) / count, run.returncode, err))
        if not ok:
            inconsistent += 1
            print("  at %.3f s: %s; %r" % (length * 1.1 * (k + 0.5) / count, what, err))
        elif what == "scale %d" % (1000 + 1 + k):
            replaced += 1
        else:
            kept += 1
    print("SIGTERM at %d moments of a %.2f s run over an existing set:" % (count, length))
    print("  old set kept: %d, new set whole: %d, inconsistent: %d" % (kept, replaced, inconsistent))
    print("  stopped with one 'run stopped' line: %d; finished before the signal: %d" % (lines, finished))


def full_disk(tool, root):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("full disk: skipped (needs root and unshare)")
        return
    fs = os.path.join(root, "fs")
    os.mkdir(fs)
    folder = os.path.join(fs, "out")
    old = " ".join("'%s'" % a for a in generate_args(tool, folder, 1000, root))
    new = " ".join("'%s'" % a for a in generate_args(tool, folder, 1100, root))
    # An old set, then the disk filled but for 16 KB: room for the new mesh, not for its picture.
    script = ('mount -t tmpfs -o size=1m tmpfs "%s" && mkdir "%s" && %s >/dev/null && '
              'dd if=/dev/zero of="%s/filler" bs=4k 2>/dev/null; truncate -s -16k "%s/filler"; '
              '%s >/dev/null; echo "exit $?"; ls -A "%s"; '
              'python3 -c "import sys; sys.path.insert(0, sys.argv[1]); import output_set_trials as t; print(t.state(sys.argv[2]))" '
              '"%s" "%s"') % (fs, folder, old, fs, fs, new, folder, os.path.dirname(os.path.abspath(__file__)), folder)
    result = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True, text=True)
    print("full disk (an old set, then 16 KB left: room for the new mesh, not for its picture):")
    for line in (result.stdout + result.stderr).strip().splitlines():
        print("  " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--signals", type=int, default=40)
    options = parser.parse_args()
    tool, = benchlib.programs(options.build, "cli")
    root = tempfile.mkdtemp(prefix="output-set-trials-")
    try:
        prepare(tool, root)
        pairs(tool, root, options.pairs)
        signals(tool, root, options.signals)
        full_disk(tool, root)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
