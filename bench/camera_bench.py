#!/usr/bin/env python3
"""The camera's own lens on rendered photos whose truth is known: `camera` against OpenCV's
calibrateCamera, and the display's mesh with and without the camera's profile.

Table 1. For each case `simulate` renders 4000 x 3000 photos of a flat 1280 x 720 display showing
20 x 12 dots (the target) at different tilts and places in the frame, through a known camera
(OpenCV's model, written by --camera_truth), with simulate's default blur and noise. Then:
  - `camera` on the photos (our centres, our solver);
  - OpenCV's calibrateCamera on the same centres (`detect`'s CSV, the centres camera uses);
  - OpenCV's calibrateCamera on its own centres (findCirclesGrid, bright blobs);
  - OpenCV's calibrateCamera on the true centres (what the photos allow at best).
Each row gives the RMS reprojection error (photo px) and the recovered camera's undistortion error
against the true camera over the whole photo: |K u(p) - K' u'(p)|, the ideal photo point of each
photo point p on a 20 px grid, photo px, RMS and max.

Table 2. The same camera faces a display squarely (simulate's default framing) that distorts on its
own: not at all, by its own terms, and by a measured mesh replayed (--display_mesh). `generate`
makes the mesh without a profile, with `camera`'s profile of case A, with OpenCV's (its own
centres) saved by OpenCV's FileStorage, and with the true profile; each is compared with the
display's own distortion (--display_truth) at the nodes inside the dots and at all nodes, display px.

Usage: camera_bench.py --build BUILD [--work DIR] [--cases A,B,C,D]
Run it with Debian's python3 (/usr/bin/python3), which imports Debian's python3-opencv and numpy.
BUILD must hold bin/MorvexCLi.exe. About 15 minutes on two cores: each photo takes seconds to render.
"""
import argparse
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

import benchlib

DISPLAY = ["-w1280", "-h720", "--ncol=20", "--nrow=12", "--srcblk_w=64", "--srcblk_h=60", "--act_hstart=32",
           "--act_vstart=30"]
COLS, ROWS, PITCH_X, PITCH_Y, FIRST_X, FIRST_Y = 20, 12, 64, 60, 32, 30

# tilt_x, tilt_y, rotation, shift_x, shift_y, magnification: tilted up to 40 degrees about both
# axes, four photos in the corners of the frame.
POSES = [(0, 0, 0, 0, 0, 1.9), (30, 0, 2, 0, 0, 1.7), (-30, 0, -2, 0, 0, 1.7), (0, 35, 0, 0, 0, 1.6),
         (0, -35, 3, 0, 0, 1.6), (20, 20, 0, -1050, -800, 1.05), (-20, 20, 5, 1050, -800, 1.05),
         (20, -20, -5, -1050, 800, 1.05), (-20, -20, 0, 1050, 800, 1.05), (40, 10, 0, 0, 450, 1.3),
         (-10, 40, 0, 650, 0, 1.3), (10, -40, 10, -650, 0, 1.3), (-40, -10, -10, 0, -450, 1.3),
         (25, 25, 0, 450, 300, 1.5), (-25, -25, 0, -450, -300, 1.5)]

MACHINE_VISION_LENS = ["--focal=3000", "--lens_k1=-0.12", "--lens_k2=0.05", "--lens_p1=0.0008", "--lens_p2=-0.0005"]
CASES = {
    "A": ("a machine-vision camera: f 3000 px, k1 -0.12, k2 0.05, small tangential terms; 15 photos", MACHINE_VISION_LENS, 15, []),
    "B": ("the same camera, 6 of the photos (2 in corners)", MACHINE_VISION_LENS, 6, []),
    "C": ("a wider lens: f 2400 px, k1 -0.2, k2 0.06, k3 -0.005, p1 -0.001, p2 0.0006; 15 photos",
          ["--focal=2400", "--lens_k1=-0.2", "--lens_k2=0.06", "--lens_k3=-0.005", "--lens_p1=-0.001",
           "--lens_p2=0.0006", "--principal_x=2030", "--principal_y=1480"], 15, []),
    "D": ("the machine-vision camera, noise 6 grey levels (3 times the default); 15 photos", MACHINE_VISION_LENS, 15, ["--noise=6"]),
}
SUBSET_B = [0, 1, 3, 5, 8, 10]


def run(command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (done.returncode, " ".join(command), done.stdout, done.stderr))
    return done.stdout


def read_csv(path):
    points = []
    with open(path) as f:
        next(f)
        for line in f:
            _, _, x, y = line.strip().split(",")
            points.append((float(x), float(y)))
    return points


def load_profile(cv2, path):
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_READ)
    k = fs.getNode("camera_matrix").mat()
    d = fs.getNode("distortion_coefficients").mat().ravel()
    return k, d


def ideal_points(np, k, d, points):
    """The ideal photo points K x of photo points: Newton's method on OpenCV's 5-term model."""
    d = list(d) + [0.0] * (5 - len(d))
    k1, k2, p1, p2, k3 = d[:5]
    y = np.stack([(points[:, 0] - k[0, 2] - k[0, 1] * (points[:, 1] - k[1, 2]) / k[1, 1]) / k[0, 0],
                  (points[:, 1] - k[1, 2]) / k[1, 1]], axis=1)
    x = y.copy()
    for _ in range(50):
        u, v = x[:, 0], x[:, 1]
        r2 = u * u + v * v
        radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
        dr = k1 + 2 * k2 * r2 + 3 * k3 * r2 ** 2
        fx = u * radial + 2 * p1 * u * v + p2 * (r2 + 2 * u * u) - y[:, 0]
        fy = v * radial + p1 * (r2 + 2 * v * v) + 2 * p2 * u * v - y[:, 1]
        a = radial + 2 * u * u * dr + 2 * p1 * v + 6 * p2 * u
        b = 2 * u * v * dr + 2 * p1 * u + 2 * p2 * v
        c = b
        e = radial + 2 * v * v * dr + 6 * p1 * v + 2 * p2 * u
        det = a * e - b * c
        x = x - np.stack([(e * fx - b * fy) / det, (a * fy - c * fx) / det], axis=1)
    if np.max(np.hypot(fx, fy)) > 1e-9:
        sys.exit("undistortion did not converge")
    return np.stack([k[0, 0] * x[:, 0] + k[0, 1] * x[:, 1] + k[0, 2], k[1, 1] * x[:, 1] + k[1, 2]], axis=1)


def undistortion_error(np, truth, found, width=4000, height=3000, step=20):
    xs, ys = np.meshgrid(np.arange(0, width, step, dtype=float), np.arange(0, height, step, dtype=float))
    points = np.stack([xs.ravel(), ys.ravel()], axis=1)
    e = np.hypot(*(ideal_points(np, *truth, points) - ideal_points(np, *found, points)).T)
    return math.sqrt(float(np.mean(e * e))), float(np.max(e))


def object_points(np):
    return np.array([[j * PITCH_X, i * PITCH_Y, 0.0] for i in range(ROWS) for j in range(COLS)], np.float32)


def opencv_calibrate(cv2, np, centres):
    """calibrateCamera with its default model (k1 k2 p1 p2 k3). Its RMS is recomputed in double
    precision from its solution, as camera computes its own: OpenCV works in single precision."""
    obj = [object_points(np) for _ in centres]
    img = [np.array(c, np.float32).reshape(-1, 1, 2) for c in centres]
    _, k, d, rvecs, tvecs = cv2.calibrateCamera(obj, img, (4000, 3000), None, None)
    total, count = 0.0, 0
    for o, c, r, t in zip(obj, centres, rvecs, tvecs):
        projected, _ = cv2.projectPoints(o.astype(np.float64), r, t, k, d)
        total += float(np.sum((projected.reshape(-1, 2) - np.array(c, np.float64)) ** 2))
        count += len(c)
    return math.sqrt(total / count), (k, d.ravel())


def opencv_centres(cv2, np, photo):
    image = cv2.imread(photo, cv2.IMREAD_GRAYSCALE)
    params = cv2.SimpleBlobDetector_Params()
    params.blobColor = 255
    params.minArea = 50
    params.maxArea = 50000
    detector = cv2.SimpleBlobDetector_create(params)
    ok, centres = cv2.findCirclesGrid(image, (COLS, ROWS), flags=cv2.CALIB_CB_SYMMETRIC_GRID, blobDetector=detector)
    return centres.reshape(-1, 2).tolist() if ok else None


def render(tool, work, case, lens, extra, count):
    photos = []
    for n, (tx, ty, rot, sx, sy, mag) in enumerate(POSES[:count]):
        photo = os.path.join(work, "%s-%02d.bmp" % (case, n + 1))
        if not os.path.exists(photo):
            run([tool, "simulate"] + DISPLAY + lens + extra +
                ["--tilt_x=%g" % tx, "--tilt_y=%g" % ty, "--rotation=%g" % rot, "--shift_x=%g" % sx,
                 "--shift_y=%g" % sy, "--magnification=%g" % mag, "--seed=%d" % (n + 1), "--out_pic=" + photo,
                 "--csv=" + photo[:-4] + "-truth.csv", "--camera_truth=" + os.path.join(work, case + "-truth.yml")])
        photos.append(photo)
    return photos


def table1(tool, work, cases, cv2, np):
    print("\n## camera against OpenCV's calibrateCamera (photo px)\n")
    print("| case | centres | solver | RMS reprojection error | undistortion error RMS / max |")
    print("| --- | --- | --- | --- | --- |")
    profiles = {}
    for case in cases:
        title, lens, count, extra = CASES[case]
        source = "A" if case == "B" else case
        photos = render(tool, work, source, lens, extra, 15 if case == "B" else count)
        if case == "B":
            photos = [photos[i] for i in SUBSET_B]
        truth = load_profile(cv2, os.path.join(work, source + "-truth.yml"))
        ours_path = os.path.join(work, case + "-camera.yml")
        run([tool, "camera", "--pic"] + photos + ["--ncol=%d" % COLS, "--nrow=%d" % ROWS, "--pitch_x=%d" % PITCH_X,
                                                  "--pitch_y=%d" % PITCH_Y, "--out_profile=" + ours_path])
        with open(ours_path + ".json") as f:
            ours_rms = json.load(f)["camera"]["rms_px"]
        ours = load_profile(cv2, ours_path)
        dots = []
        for photo in photos:
            csv = photo[:-4] + "-dots.csv"
            if not os.path.exists(csv):
                run([tool, "detect", "--pic=" + photo, "--ncol=%d" % COLS, "--nrow=%d" % ROWS, "--csv=" + csv])
            dots.append(read_csv(csv))
        same_rms, same = opencv_calibrate(cv2, np, dots)
        own = [opencv_centres(cv2, np, p) for p in photos]
        found = [c for c in own if c is not None]
        own_rms, own_profile = opencv_calibrate(cv2, np, found) if len(found) >= 3 else (float("nan"), None)
        true_rms, true_profile = opencv_calibrate(cv2, np, [read_csv(p[:-4] + "-truth.csv") for p in photos])
        profiles[case] = {"ours": ours_path}
        if own_profile is not None:
            path = os.path.join(work, case + "-opencv.yml")
            fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
            fs.write("image_width", 4000)
            fs.write("image_height", 3000)
            fs.write("camera_matrix", own_profile[0])
            fs.write("distortion_coefficients", own_profile[1].reshape(1, -1))
            fs.write("avg_reprojection_error", own_rms)
            fs.release()
            profiles[case]["opencv"] = path
        profiles[case]["truth"] = os.path.join(work, source + "-truth.yml")

        def row(centres, solver, rms, profile):
            if profile is None:
                print("| %s | %s | %s | not found | |" % (case, centres, solver))
                return
            e = undistortion_error(np, truth, profile)
            print("| %s | %s | %s | %.6f | %.4f / %.4f |" % (case, centres, solver, rms, e[0], e[1]))

        print("| %s: %s | | | | |" % (case, title))
        row("ours (detect)", "camera", ours_rms, ours)
        row("ours (detect)", "OpenCV", same_rms, same)
        row("OpenCV's (findCirclesGrid, %d of %d photos)" % (len(found), len(photos)), "OpenCV", own_rms, own_profile)
        row("true", "OpenCV", true_rms, true_profile)
        sys.stdout.flush()
    return profiles


def read_mesh(path):
    with open(path, "rb") as f:
        data = f.read()
    _, _, _, width, height, bw, bh, cols, rows, _, _ = struct.unpack("<4sIIIIIIIIIf", data[:44])
    values = struct.unpack("<%df" % (2 * cols * rows), data[44:])
    nodes = [(values[2 * k], values[2 * k + 1]) for k in range(cols * rows)]
    return cols, rows, bw, bh, nodes


def mesh_error(path, truth_path):
    cols, rows, bw, bh, nodes = read_mesh(path)
    _, _, _, _, truth = read_mesh(truth_path)
    inside, everywhere = [], []
    for m in range(rows):
        for n in range(cols):
            k = m * cols + n
            e = math.hypot(nodes[k][0] - truth[k][0], nodes[k][1] - truth[k][1])
            everywhere.append(e)
            x, y = n * bw, m * bh
            if FIRST_X <= x <= FIRST_X + (COLS - 1) * PITCH_X and FIRST_Y <= y <= FIRST_Y + (ROWS - 1) * PITCH_Y:
                inside.append(e)

    def figures(e):
        return math.sqrt(sum(v * v for v in e) / len(e)), max(e)
    return figures(inside), figures(everywhere)


def table2(tool, work, profiles):
    print("\n## The display's mesh with and without the camera's profile (display px, against the display's own "
          "distortion)\n")
    # A measured display to replay: generate's mesh of a display seen through simulate's simple lens and keystone.
    measured = os.path.join(work, "measured.bin")
    if not os.path.exists(measured):
        photo = os.path.join(work, "measured-photo.bmp")
        run([tool, "simulate"] + DISPLAY + ["--photo_w=2400", "--photo_h=1800", "--lens=0.06", "--keystone_x=0.03",
                                           "--rotation=1", "--out_pic=" + photo])
        run([tool, "generate"] + DISPLAY + ["--dis_pic=" + photo, "--out_bin=" + measured, "--report=none"],
            env=dict(os.environ, MORVEX_CAMERA_PROFILE="none"))
    displays = [("flat, undistorted", []),
                ("its own terms: k1 0.02, k2 -0.005, p1 0.001, keystone 2 %",
                 ["--display_k1=0.02", "--display_k2=-0.005", "--display_p1=0.001", "--display_keystone_x=0.02"]),
                ("a measured mesh replayed", ["--display_mesh=" + measured])]
    print("| display | profile | inside the dots RMS / max | all nodes RMS / max |")
    print("| --- | --- | --- | --- |")
    for n, (name, options) in enumerate(displays):
        photo = os.path.join(work, "display-%d.bmp" % n)
        truth = os.path.join(work, "display-%d-truth.bin" % n)
        if not os.path.exists(photo):
            run([tool, "simulate"] + DISPLAY + MACHINE_VISION_LENS + options + ["--out_pic=" + photo, "--display_truth=" + truth])
        runs = [("none", ["--camera=none"]), ("camera's, case A", ["--camera=" + profiles["A"]["ours"]])]
        if "opencv" in profiles["A"]:
            runs.append(("OpenCV's, case A (its file)", ["--camera=" + profiles["A"]["opencv"]]))
        runs.append(("the true one", ["--camera=" + profiles["A"]["truth"]]))
        for label, camera in runs:
            mesh = os.path.join(work, "display-%d-%s.bin" % (n, label.split(",")[0].split(" ")[0].strip("'s")))
            run([tool, "generate"] + DISPLAY + camera + ["--dis_pic=" + photo, "--out_bin=" + mesh, "--report=none"])
            inside, everywhere = mesh_error(mesh, truth)
            print("| %s | %s | %.4f / %.4f | %.4f / %.4f |" % (name if label == "none" else "", label, inside[0],
                                                               inside[1], everywhere[0], everywhere[1]))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", help="keep the photos here (default: a temporary directory)")
    parser.add_argument("--cases", default="A,B,C,D")
    args = parser.parse_args()
    try:
        import cv2
        import numpy as np
    except ImportError:
        sys.exit("OpenCV and numpy are not importable with this python3 (Debian: apt-get install python3-opencv "
                 "python3-numpy, then run it with /usr/bin/python3)")
    tool, = benchlib.programs(args.build, "cli")
    cases = [c for c in args.cases.split(",") if c]
    if "B" in cases and "A" not in cases:
        cases.insert(0, "A")
    with tempfile.TemporaryDirectory() as temporary:
        work = args.work or temporary
        os.makedirs(work, exist_ok=True)
        print("OpenCV %s, numpy %s" % (cv2.__version__, np.__version__))
        profiles = table1(tool, work, cases, cv2, np)
        if "A" in profiles:
            table2(tool, work, profiles)


if __name__ == "__main__":
    main()
