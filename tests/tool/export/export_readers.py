#!/usr/bin/python3
"""export's files read by readers of their own: numpy reads the PFM sampling maps, the raw remap
maps and the CSV; OpenCV's Python binding reads the remap YAML and the 16-bit offset texture, and
cv2.remap with the maps gives apply's image. A mesh of a rendered photo with a lens and a tilt,
so that every node moves.

Usage: export_readers.py MORVEXCLI WORKDIR
Prints each format's round-trip figures. Exits 77 (skipped) where OpenCV's Python binding or
numpy is not importable.
"""
import json
import os
import shutil
import struct
import subprocess
import sys

try:
    import cv2
    import numpy as np
except ImportError:
    print("OpenCV's Python binding (python3-opencv) or numpy is not importable: skipped")
    sys.exit(77)

W, H = 640, 360
DISPLAY = ["-w%d" % W, "-h%d" % H, "--ncol=11", "--nrow=7", "--srcblk_w=56", "--srcblk_h=50", "--act_hstart=40",
           "--act_vstart=30"]
SCENE = ["--photo_w=800", "--photo_h=600", "--focal=640", "--lens_k1=-0.15", "--lens_k2=0.05", "--tilt_x=12",
         "--tilt_y=-8", "--magnification=0.9"]
failures = []


def run(tool, *arguments):
    done = subprocess.run([tool] + list(arguments), capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(arguments), done.stdout, done.stderr))
    return done.stdout


def check(what, figure, limit):
    print("%-44s %.3g (limit %.3g)" % (what, figure, limit))
    if not figure <= limit:
        failures.append(what)


def read_mesh(path):
    """The .bin file: a header of 11 32-bit fields (magic, version, flags, W, H, BW, BH, NC, NR,
    zoom, theta), then NR x NC nodes of two float32 (docs/calibration.md)."""
    data = open(path, "rb").read()
    w, h, bw, bh, nc, nr = struct.unpack_from("<6I", data, 12)
    nodes = np.frombuffer(data, dtype="<f4", count=nr * nc * 2, offset=44).reshape(nr, nc, 2).astype(float)
    return w, h, bw, bh, nodes


def read_pfm(path):
    with open(path, "rb") as f:
        assert f.readline().strip() == b"PF"
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4")
    return np.flipud(data.reshape(height, width, 3)).astype(float)  # PFM's first row is the bottom one


def dense_map(nodes, bw, bh):
    """M at every display pixel, bilinear between the nodes as apply samples it."""
    nr, nc = nodes.shape[:2]
    xs, ys = np.arange(W, dtype=float), np.arange(H, dtype=float)
    n = np.clip(np.floor(xs / bw).astype(int), 0, nc - 2)
    m = np.clip(np.floor(ys / bh).astype(int), 0, nr - 2)
    fx, fy = (xs / bw - n)[None, :, None], (ys / bh - m)[:, None, None]
    a, b = nodes[m][:, n], nodes[m][:, n + 1]
    c, d = nodes[m + 1][:, n], nodes[m + 1][:, n + 1]
    top, bottom = a + fx * (b - a), c + fx * (d - c)
    return top + fy * (bottom - top)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    p = lambda name: os.path.join(work, name)
    run(tool, "simulate", *DISPLAY, *SCENE, "--out_pic=" + p("photo.png"))
    run(tool, "generate", *DISPLAY, "--dis_pic=" + p("photo.png"), "--out_bin=" + p("mesh.bin"), "--report=none")
    run(tool, "pattern", *DISPLAY, "--out_pic=" + p("pattern.bmp"))
    run(tool, "apply", "--bin=" + p("mesh.bin"), "--in_pic=" + p("pattern.bmp"), "--out_pic=" + p("applied.png"))
    print(run(tool, "export", "--bin=" + p("mesh.bin"), "--pfm=" + p("nodes.pfm"), "--pfm_dense=" + p("dense.pfm"),
              "--remap_yml=" + p("maps.yml"), "--remap_x=" + p("map_x.f32"), "--remap_y=" + p("map_y.f32"),
              "--png16=" + p("offsets.png"), "--csv=" + p("nodes.csv"), "--json=" + p("nodes.json")), end="")

    w, h, bw, bh, nodes = read_mesh(p("mesh.bin"))
    assert (w, h) == (W, H)
    nr, nc = nodes.shape[:2]
    position = np.stack(np.meshgrid(np.arange(nc) * bw, np.arange(nr) * bh), axis=-1).astype(float)
    print("mesh: %d x %d nodes, M(p) - p up to %.2f px" % (nc, nr, np.abs(nodes - position).max()))

    # PFM at the nodes: u = (M.x + 0.5) / W, v = (M.y + 0.5) / H, third channel 0.
    pfm = read_pfm(p("nodes.pfm"))
    back = np.stack([pfm[..., 0] * W - 0.5, pfm[..., 1] * H - 0.5], axis=-1)
    check("PFM nodes: largest |M - mesh| px", np.abs(back - nodes).max(), 2e-4)
    check("PFM nodes: third channel", np.abs(pfm[..., 2]).max(), 0)

    dense = read_pfm(p("dense.pfm"))
    truth = dense_map(nodes, bw, bh)
    back = np.stack([dense[..., 0] * W - 0.5, dense[..., 1] * H - 0.5], axis=-1)
    check("PFM dense: largest |M - bilinear nodes| px", np.abs(back - truth).max(), 2e-4)

    raw_x = np.fromfile(p("map_x.f32"), dtype="<f4").reshape(H, W)
    raw_y = np.fromfile(p("map_y.f32"), dtype="<f4").reshape(H, W)
    check("raw maps: largest |map - bilinear nodes| px",
          max(np.abs(raw_x - truth[..., 0]).max(), np.abs(raw_y - truth[..., 1]).max()), 1e-4)
    storage = cv2.FileStorage(p("maps.yml"), cv2.FILE_STORAGE_READ)
    yml_x, yml_y = storage.getNode("map_x").mat(), storage.getNode("map_y").mat()
    check("YAML maps (cv2.FileStorage) vs raw: differing values",
          float(np.count_nonzero(yml_x != raw_x) + np.count_nonzero(yml_y != raw_y)), 0)

    # cv2.remap against apply: the same sampling, OpenCV's bilinear in 1/32 px steps.
    pattern = cv2.imread(p("pattern.bmp"), cv2.IMREAD_GRAYSCALE)
    applied = cv2.imread(p("applied.png"), cv2.IMREAD_GRAYSCALE).astype(float)
    for name, image in [("uint8", pattern), ("float32", pattern.astype(np.float32))]:
        remapped = cv2.remap(image, raw_x, raw_y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        diff = np.abs(remapped.astype(float) - applied)
        print("cv2.remap (%s) vs apply: mean |diff| %.4f, RMS %.4f, 99.9 %% %.2f, max %.2f grey levels, "
              "%.4f %% of pixels differ by more than 1" % (name, diff.mean(), np.sqrt((diff ** 2).mean()),
                                                          np.percentile(diff, 99.9), diff.max(),
                                                          100.0 * np.count_nonzero(diff > 1) / diff.size))
        check("cv2.remap (%s) vs apply: RMS grey levels" % name, np.sqrt((diff ** 2).mean()), 0.5)

    # The maps' own meaning, without OpenCV's table: bilinear in double precision, as apply
    # samples, gives apply's image within half a grey level (its rounding) where the maps fall
    # inside the image.
    source = pattern.astype(float)
    inside = (raw_x >= 0) & (raw_y >= 0) & (raw_x <= W - 1) & (raw_y <= H - 1)
    x0 = np.clip(np.floor(raw_x).astype(int), 0, W - 2)
    y0 = np.clip(np.floor(raw_y).astype(int), 0, H - 2)
    fx, fy = raw_x - x0, raw_y - y0
    exact = (source[y0, x0] * (1 - fx) * (1 - fy) + source[y0, x0 + 1] * fx * (1 - fy) +
             source[y0 + 1, x0] * (1 - fx) * fy + source[y0 + 1, x0 + 1] * fx * fy)
    check("maps, bilinear in numpy, vs apply: largest grey levels", np.abs(exact - applied)[inside].max(), 0.51)

    # The 16-bit texture and its sidecar.
    texture = cv2.imread(p("offsets.png"), cv2.IMREAD_UNCHANGED)
    side = json.load(open(p("offsets.png.json")))
    assert texture.dtype == np.uint16 and texture.shape == (nr, nc, 3), (texture.dtype, texture.shape)
    red, green = texture[..., 2].astype(float), texture[..., 1].astype(float)  # OpenCV reads BGR
    offsets = np.stack([side["red"]["offset"] + side["red"]["scale"] * red,
                        side["green"]["offset"] + side["green"]["scale"] * green], axis=-1)
    error = np.abs(offsets - (nodes - position)).max()
    check("16-bit texture: largest |offset - mesh| px", error, side["largest_rounding_error_px"] + 1e-5)
    check("16-bit texture: blue channel", float(texture[..., 0].max()), 0)

    csv = np.loadtxt(p("nodes.csv"), delimiter=",", skiprows=1)
    assert open(p("nodes.csv")).readline().strip() == "row,col,x,y,mx,my,dx,dy"
    check("CSV: largest |mx,my - mesh| px", np.abs(csv[:, 4:6].reshape(nr, nc, 2) - nodes).max(), 1e-5)
    check("CSV: largest |dx,dy - (mx,my - x,y)| px", np.abs(csv[:, 6:8] - (csv[:, 4:6] - csv[:, 2:4])).max(), 1e-5)
    listed = json.load(open(p("nodes.json")))
    assert (listed["cols"], listed["rows"], listed["map"]) == (nc, nr, "distortion")
    check("JSON: largest |node - mesh| px", np.abs(np.array(listed["nodes"]).reshape(nr, nc, 2) - nodes).max(), 0)

    if failures:
        sys.exit("beyond the limit: " + ", ".join(failures))


main()
