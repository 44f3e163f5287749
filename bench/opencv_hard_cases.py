#!/usr/bin/env python3
"""OpenCV's findCirclesGrid on detection's hard cases, for comparison (a measurement only: OpenCV
is not used by the tool).

Usage: opencv_hard_cases.py DIR
DIR holds what `morvex_hard_cases DIR --photos` wrote: <case>-photo.png and <case>-truth.csv.
For each case it runs findCirclesGrid (symmetric grid, 11 x 9, the blob detector looking for
dark and then bright blobs, plain and with clustering) and prints whether it found the grid and,
if so, the centres' error against the truth (each centre against its nearest true centre).
"""
import glob
import math
import os
import sys


def read_truth(path):
    points = []
    with open(path) as f:
        next(f)
        for line in f:
            _, _, x, y = line.strip().split(",")
            points.append((float(x), float(y)))
    return points


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        import cv2
    except ImportError:
        sys.exit("OpenCV is not importable with this python3 (Debian: apt-get install python3-opencv, "
                 "then run it with /usr/bin/python3)")

    for photo in sorted(glob.glob(os.path.join(sys.argv[1], "*-photo.png"))):
        name = os.path.basename(photo)[: -len("-photo.png")]
        truth = read_truth(photo[: -len("-photo.png")] + "-truth.csv")
        image = cv2.imread(photo, cv2.IMREAD_GRAYSCALE)
        results = []
        for colour in (0, 255):
            params = cv2.SimpleBlobDetector_Params()
            params.blobColor = colour
            detector = cv2.SimpleBlobDetector_create(params)
            for flags, how in ((cv2.CALIB_CB_SYMMETRIC_GRID, "plain"),
                               (cv2.CALIB_CB_SYMMETRIC_GRID | cv2.CALIB_CB_CLUSTERING, "clustering")):
                ok, centres = cv2.findCirclesGrid(image, (11, 9), flags=flags, blobDetector=detector)
                if not ok:
                    continue
                d = [min(math.hypot(c[0] - t[0], c[1] - t[1]) for t in truth) for c in centres.reshape(-1, 2)]
                results.append("%s blobs, %s: RMS %.3f max %.3f px" % ("dark" if colour == 0 else "bright", how,
                               math.sqrt(sum(v * v for v in d) / len(d)), max(d)))
        print("%-22s %s" % (name, "; ".join(results) if results else "grid not found"))


if __name__ == "__main__":
    main()
