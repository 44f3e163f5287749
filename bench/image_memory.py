#!/usr/bin/env python3
"""Peak memory and time of reading the largest photo the tool accepts, in every format.

Writes 8000 x 6250 images (50 megapixels, the tool's pixel limit) of a dot grid as BMP (24-bit
and 8-bit palette), PNG (8-bit RGB and 16-bit RGBA, the decoder's dearest kind) and JPEG
(baseline 4:2:0 and progressive 4:4:4, with cjpeg from libjpeg-turbo-progs), then runs
`MorvexCLi.exe detect` on each under /usr/bin/time -v and prints its wall time and peak
resident memory: decoding, detection and ordering, the whole run. A last row times the refusal
of a 664-byte JPEG claiming 65535 x 32511 px. The figures must stay under 1 GB.

Usage: image_memory.py [--build BUILD_DIR] [--work DIR] [--only NAME ...]
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import benchlib

WIDTH, HEIGHT = 8000, 6250  # 50 megapixels, the limit in tool/image/image.h
PITCH, DOT = 160, 40  # a 50 x 39 grid of bright square dots on grey


def rows_rgb():
    """The image's two kinds of rows, as RGB bytes."""
    background = bytes((60, 64, 58)) * WIDTH
    dots = bytearray(background)
    for x in range(WIDTH):
        if (x + PITCH // 2) % PITCH < DOT:
            dots[3 * x:3 * x + 3] = bytes((230, 225, 220))
    return background, bytes(dots)


def is_dot_row(y):
    return (y + PITCH // 2) % PITCH < DOT


def write_bmp24(path):
    background, dots = rows_rgb()
    to_bgr = lambda row: b"".join(row[i:i + 3][::-1] for i in range(0, len(row), 3))
    background, dots = to_bgr(background), to_bgr(dots)
    stride = WIDTH * 3
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + stride * HEIGHT, 0, 0, 54, 40, WIDTH, HEIGHT, 1, 24, 0,
                            stride * HEIGHT, 2835, 2835, 0, 0))
        for y in range(HEIGHT):
            f.write(dots if is_dot_row(y) else background)


def write_bmp8(path):
    palette = bytes((58, 64, 60, 0)) + bytes((220, 225, 230, 0)) + bytes(4 * 254)
    background = bytes(WIDTH)
    dots = bytes(1 if (x + PITCH // 2) % PITCH < DOT else 0 for x in range(WIDTH))
    with open(path, "wb") as f:
        offset = 54 + len(palette)
        f.write(struct.pack("<2sIHHIIiiHHIIiiII", b"BM", offset + WIDTH * HEIGHT, 0, 0, offset, 40, WIDTH, HEIGHT, 1, 8,
                            0, WIDTH * HEIGHT, 2835, 2835, 256, 0))
        f.write(palette)
        for y in range(HEIGHT):
            f.write(dots if is_dot_row(y) else background)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, sixteen):
    background, dots = rows_rgb()
    if sixteen:  # RGBA, 16 bits a channel
        widen = lambda row: b"".join(bytes((row[i], row[i])) * 1 + bytes((row[i + 1], row[i + 1])) +
                                     bytes((row[i + 2], row[i + 2])) + b"\xff\xff" for i in range(0, len(row), 3))
        background, dots = widen(background), widen(dots)
    compressor = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 16 if sixteen else 8, 6 if sixteen else 2, 0, 0, 0)))
        for y in range(HEIGHT):
            data = compressor.compress(b"\0" + (dots if is_dot_row(y) else background))
            if data:
                f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IDAT", compressor.flush()))
        f.write(chunk(b"IEND", b""))


def write_jpeg(path, arguments, work):
    background, dots = rows_rgb()
    ppm = os.path.join(work, "big.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (WIDTH, HEIGHT))
        for y in range(HEIGHT):
            f.write(dots if is_dot_row(y) else background)
    with open(path, "wb") as out:
        subprocess.run(["cjpeg"] + arguments + [ppm], check=True, stdout=out)
    os.remove(ppm)


def write_bomb(path):
    # SOI, a frame header claiming 65535 x 32511, padding to the 664 bytes of the original find.
    header = bytes((0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x7E, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00))
    with open(path, "wb") as f:
        f.write(header + bytes(664 - len(header)))


def measure(tool, image, work):
    result = subprocess.run(["/usr/bin/time", "-v", tool, "detect", "--pic", image, "--ncol", "50", "--nrow", "39",
                             "--csv", os.path.join(work, "dots.csv")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", result.stderr).group(1)
    minutes, seconds = wall.split(":")[-2:]
    message = next((line for line in result.stderr.splitlines() if line.startswith("MorvexCLi")), "")
    return result.returncode, float(minutes) * 60 + float(seconds), peak / 1024, message


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory holding bin/MorvexCLi.exe")
    parser.add_argument("--work", help="directory for the images (default: a temporary one)")
    parser.add_argument("--only", nargs="*", help="names of the cases to run")
    args = parser.parse_args()
    tool, = benchlib.programs(args.build, "cli")
    if not os.path.exists(tool):
        sys.exit("no %s: build the tool first (cmake --build %s --target morvex_cli)" % (tool, args.build))
    work = args.work or tempfile.mkdtemp(prefix="image-memory-")
    os.makedirs(work, exist_ok=True)
    cases = [
        ("bmp-24", "bmp", write_bmp24),
        ("bmp-8-palette", "bmp", write_bmp8),
        ("png-rgb-8", "png", lambda p: write_png(p, False)),
        ("png-rgba-16", "png", lambda p: write_png(p, True)),
        ("jpeg-baseline-420", "jpg", lambda p: write_jpeg(p, ["-quality", "90"], work)),
        ("jpeg-progressive-444", "jpg", lambda p: write_jpeg(p, ["-quality", "90", "-sample", "1x1", "-progressive"], work)),
        ("jpeg-claiming-65535x32511", "jpg", write_bomb),
    ]
    if any(name.startswith("jpeg") for name, _, _ in cases) and not shutil.which("cjpeg"):
        sys.exit("the JPEG cases need cjpeg: apt-get install libjpeg-turbo-progs")
    print("%-27s %10s %5s %8s %12s" % ("image (%d x %d)" % (WIDTH, HEIGHT), "file MB", "exit", "wall s", "peak RSS MB"))
    worst = 0.0
    try:
        for name, extension, make in cases:
            if args.only and name not in args.only:
                continue
            image = os.path.join(work, name + "." + extension)
            make(image)
            code, wall, peak, message = measure(tool, image, work)
            print("%-27s %10.1f %5d %8.2f %12.0f" % (name, os.path.getsize(image) / 1e6, code, wall, peak))
            if code not in (0, 4):
                print("    " + message)
            worst = max(worst, peak)
            os.remove(image)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print("largest peak: %.0f MB (limit 1024 MB)" % worst)


if __name__ == "__main__":
    main()
