#!/usr/bin/python3
"""Profiles the tool writes load in OpenCV as they are: the true profile simulate writes and the
profile camera calibrates from three small rendered photos, each read with OpenCV's FileStorage
(its Python binding) and compared number for number with what the tool meant to write.

Usage: opencv_loads_profile.py MORVEXCLI WORKDIR
Exits 77 (the test is skipped) where OpenCV's Python binding or numpy is not importable: the
tool's own build, on Windows say, needs neither.
"""
import json
import os
import shutil
import subprocess
import sys

try:
    import cv2
    import numpy as np
except ImportError:
    print("OpenCV's Python binding (python3-opencv) or numpy is not importable: skipped")
    sys.exit(77)

DISPLAY = ["-w640", "-h360", "--ncol=11", "--nrow=7", "--srcblk_w=56", "--srcblk_h=50", "--act_hstart=40",
           "--act_vstart=30"]
LENS = ["--photo_w=800", "--photo_h=600", "--focal=640", "--principal_x=402.25", "--principal_y=297.5",
        "--lens_k1=-0.15", "--lens_k2=0.06", "--lens_k3=-0.01", "--lens_p1=0.001", "--lens_p2=-0.0007"]


def run(tool, *arguments):
    done = subprocess.run([tool] + list(arguments), capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(arguments), done.stdout, done.stderr))


def read(path):
    storage = cv2.FileStorage(path, cv2.FILE_STORAGE_READ)
    if not storage.isOpened():
        sys.exit("OpenCV cannot open %s" % path)
    return storage


def expect(what, got, wanted):
    if not np.array_equal(np.asarray(got, dtype=float), np.asarray(wanted, dtype=float)):
        sys.exit("%s: OpenCV read %r, the tool wrote %r" % (what, got, wanted))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    truth = os.path.join(work, "truth.yml")
    photos = []
    for n, pose in enumerate([["--tilt_x=30", "--magnification=0.85"], ["--tilt_y=35", "--magnification=0.85"],
                              ["--tilt_x=-20", "--tilt_y=20", "--magnification=0.6", "--shift_x=-150"]]):
        photos.append(os.path.join(work, "p%d.png" % n))
        run(tool, "simulate", *DISPLAY, *LENS, *pose, "--out_pic=" + photos[-1], "--camera_truth=" + truth)

    # simulate's truth: the options as given.
    storage = read(truth)
    expect("camera_matrix", storage.getNode("camera_matrix").mat(), [[640, 0, 402.25], [0, 640, 297.5], [0, 0, 1]])
    expect("distortion_coefficients", storage.getNode("distortion_coefficients").mat(),
           [[-0.15, 0.06, 0.001, -0.0007, -0.01]])
    expect("image_width", storage.getNode("image_width").real(), 800)
    expect("image_height", storage.getNode("image_height").real(), 600)

    # camera's profile: the numbers of its record, and the extras OpenCV's own calibration writes.
    ours = os.path.join(work, "camera.yml")
    run(tool, "camera", "--pic", *photos, "--ncol=11", "--nrow=7", "--pitch_x=56", "--pitch_y=50",
        "--out_profile=" + ours)
    with open(ours + ".json") as f:
        record = json.load(f)["camera"]
    storage = read(ours)
    expect("camera_matrix", storage.getNode("camera_matrix").mat(),
           [[record["fx"], 0, record["cx"]], [0, record["fy"], record["cy"]], [0, 0, 1]])
    expect("distortion_coefficients", storage.getNode("distortion_coefficients").mat(),
           [record["distortion_coefficients"]])
    expect("image_width", storage.getNode("image_width").real(), 800)
    expect("nr_of_frames", storage.getNode("nr_of_frames").real(), 3)
    if abs(storage.getNode("avg_reprojection_error").real() - record["rms_px"]) > 1e-6:
        sys.exit("avg_reprojection_error: %r against the record's %r" % (storage.getNode("avg_reprojection_error").real(),
                                                                         record["rms_px"]))
    if storage.getNode("per_view_reprojection_errors").mat().shape != (3, 1):
        sys.exit("per_view_reprojection_errors is not 3 x 1")
    if storage.getNode("std_deviations_intrinsics").mat().shape != (18, 1):
        sys.exit("std_deviations_intrinsics is not 18 x 1")
    # And OpenCV undistorts with it as the tool does: a corner's ideal point agrees.
    k = storage.getNode("camera_matrix").mat()
    d = storage.getNode("distortion_coefficients").mat()
    ideal = cv2.undistortPointsIter(np.array([[[5.0, 5.0]]]), k, d, None, k,
                                    (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 200, 1e-14))
    back, _ = cv2.projectPoints(np.array([[(ideal[0, 0, 0] - k[0, 2]) / k[0, 0], (ideal[0, 0, 1] - k[1, 2]) / k[1, 1],
                                           1.0]]), np.zeros(3), np.zeros(3), k, d)
    if np.hypot(*(back.ravel() - [5.0, 5.0])) > 1e-6:
        sys.exit("OpenCV does not undistort the corner consistently: %r" % back.ravel())
    print("OpenCV %s read both profiles as written" % cv2.__version__)


if __name__ == "__main__":
    main()
