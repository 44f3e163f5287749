#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small valid files of every kind the readers take.

    fuzz/make-seeds.py            # rewrites the seeds in fuzz/corpus/image, meshfile, option and profile

BMP, PNG and .bin files are assembled here byte by byte; JPEGs come from cjpeg and jpegtran
(Debian's libjpeg-turbo-progs). The command lines are written one argument a line. The seeds are
kept in the repository, so running the fuzzers needs none of this.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 13, 7  # odd sizes: row padding, odd chroma blocks


def colour(x, y):
    return ((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * 19 + y * 29) % 256)


# ---- BMP -------------------------------------------------------------------------------------

def bmp(bits, top_down=False, os2=False, bitfields=False, colours_used=0):
    palette_size = 1 << bits if bits <= 8 else 0
    if colours_used:
        palette_size = colours_used
    palette = b"".join(bytes((i * 40 % 256, i * 90 % 256, i * 150 % 256)) + (b"" if os2 else b"\0")
                       for i in range(palette_size))
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F) if bitfields and bits == 16 else \
        struct.pack("<III", 0xFF0000, 0xFF00, 0xFF) if bitfields else b""
    rows = []
    for y in range(H):
        row = bytearray()
        if bits <= 8:
            per_byte = 8 // bits
            for x0 in range(0, W, per_byte):
                v = 0
                for k in range(per_byte):
                    v = (v << bits) | (((x0 + k) * 3 + y) % max(1, palette_size) if x0 + k < W else 0)
                row.append(v)
        else:
            for x in range(W):
                r, g, b = colour(x, y)
                if bits == 16:
                    row += struct.pack("<H", ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)) if bitfields else \
                        struct.pack("<H", ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
                elif bits == 24:
                    row += bytes((b, g, r))
                else:
                    row += bytes((b, g, r, 255))
        row += b"\0" * ((-len(row)) % 4)
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    pixels = b"".join(rows)
    if os2:
        info = struct.pack("<IHHHH", 12, W, H, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, W, -H if top_down else H, 1, bits, 3 if bitfields else 0,
                           len(pixels), 2835, 2835, colours_used, 0)
    offset = 14 + len(info) + len(masks) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + masks + palette + pixels


# ---- PNG -------------------------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rows(colour_type, depth):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    rows = []
    for y in range(H):
        values = []
        for x in range(W):
            r, g, b = colour(x, y)
            grey = (r + g + b) // 3
            if colour_type == 0:
                values.append(grey >> (8 - depth) if depth < 8 else grey * (257 if depth == 16 else 1))
            elif colour_type == 3:
                values.append((x + y) % (1 << depth))
            else:
                px = {2: (r, g, b), 4: (grey, x * 20 % 256), 6: (r, g, b, 255 - y * 30)}[colour_type]
                values.extend(v * 257 if depth == 16 else v for v in px)
        if depth == 16:
            row = b"".join(struct.pack(">H", v) for v in values)
        elif depth == 8:
            row = bytes(values)
        else:
            bits = "".join(format(v, "0%db" % depth) for v in values)
            bits += "0" * ((-len(bits)) % 8)
            row = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        rows.append(row)
    return channels, rows


def png(colour_type, depth, filter_type=0, interlaced=False, transparent=False):
    channels, rows = png_rows(colour_type, depth)
    if interlaced:
        # Adam7: each pass is a sub-image of its own, filtered row by row.
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        bits_per_pixel = channels * depth
        raw = b""
        for x0, y0, dx, dy in passes:
            xs = list(range(x0, W, dx))
            for y in range(y0, H, dy):
                if not xs:
                    continue
                full = png_rows(colour_type, depth)[1][y]
                bits = "".join(format(b, "08b") for b in full)
                sub = "".join(bits[x * bits_per_pixel:(x + 1) * bits_per_pixel] for x in xs)
                sub += "0" * ((-len(sub)) % 8)
                raw += b"\0" + bytes(int(sub[i:i + 8], 2) for i in range(0, len(sub), 8))
    else:
        raw = b""
        bpp = max(1, channels * depth // 8)
        previous = bytes(len(rows[0]))
        for row in rows:
            if filter_type == 1:  # Sub
                out = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) % 256 for i in range(len(row)))
            elif filter_type == 2:  # Up
                out = bytes((row[i] - previous[i]) % 256 for i in range(len(row)))
            else:
                out = row
            raw += bytes((filter_type,)) + out
            previous = row
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, depth, colour_type, 0, 0, 1 if interlaced else 0))
    if colour_type == 3:
        body += chunk(b"PLTE", b"".join(bytes((i * 17 % 256, i * 51 % 256, i * 85 % 256)) for i in range(1 << depth)))
        if transparent:
            body += chunk(b"tRNS", bytes((0, 128)))
    elif transparent and colour_type == 0:
        body += chunk(b"tRNS", struct.pack(">H", 0))
    elif transparent and colour_type == 2:
        body += chunk(b"tRNS", struct.pack(">HHH", 1, 2, 3))
    data = zlib.compress(raw, 9)
    body += chunk(b"IDAT", data[:len(data) // 2]) + chunk(b"IDAT", data[len(data) // 2:])
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


# ---- JPEG ------------------------------------------------------------------------------------

def jpegs(directory):
    ppm = os.path.join(directory, "in.ppm")
    pgm = os.path.join(directory, "in.pgm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (W * 2, H * 2) + bytes(c for y in range(H * 2) for x in range(W * 2) for c in colour(x, y)))
    with open(pgm, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (W * 2, H * 2) + bytes(sum(colour(x, y)) // 3 for y in range(H * 2) for x in range(W * 2)))
    variants = {
        "jpeg-baseline-420": ["cjpeg", "-quality", "50", ppm],
        "jpeg-baseline-444": ["cjpeg", "-sample", "1x1", ppm],
        "jpeg-baseline-422": ["cjpeg", "-sample", "2x1", ppm],
        "jpeg-grey": ["cjpeg", "-grayscale", pgm],
        "jpeg-progressive": ["cjpeg", "-progressive", ppm],
        "jpeg-progressive-grey": ["cjpeg", "-progressive", "-grayscale", pgm],
        "jpeg-restart": ["cjpeg", "-restart", "1", ppm],
        "jpeg-optimized": ["cjpeg", "-optimize", "-sample", "2x2,1x1,1x1", ppm],
        "jpeg-arithmetic": ["cjpeg", "-arithmetic", ppm],  # not read: an error path
        "jpeg-rgb": ["cjpeg", "-rgb", ppm],
    }
    out = {}
    for name, command in variants.items():
        out[name] = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    out.update(exif_jpegs(out["jpeg-grey"]))
    return out


def exif_payload(value, big_endian=True, ifd=8):
    """An APP1 Exif payload whose first IFD holds the orientation tag (0x0112, a SHORT)."""
    e = ">" if big_endian else "<"
    tiff = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, ifd)
    tiff += struct.pack(e + "HHHIHH", 1, 0x0112, 3, 1, value, 0) + struct.pack(e + "I", 0)
    return b"Exif\0\0" + tiff


def with_app1(jpeg, payload, after_app0=False):
    """The JPEG with an APP1 segment of `payload` after its SOI (or after its JFIF APP0)."""
    at = 2
    if after_app0 and jpeg[2:4] == b"\xff\xe0":
        at = 4 + struct.unpack(">H", jpeg[4:6])[0]
    return jpeg[:at] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[at:]


def exif_jpegs(jpeg):
    """The orientation a camera writes, read as viewers show it, and Exif data that cannot be read."""
    return {
        "jpeg-exif-orientation-6": with_app1(jpeg, exif_payload(6)),
        "jpeg-exif-orientation-7-ii": with_app1(jpeg, exif_payload(7, big_endian=False), after_app0=True),
        "jpeg-exif-ifd-beyond-end": with_app1(jpeg, exif_payload(3, ifd=4000)),
        "jpeg-exif-orientation-9": with_app1(jpeg, exif_payload(9)),
    }


# ---- .bin ------------------------------------------------------------------------------------

def mesh(width, height, block_w, block_h, flags=0, version=1):
    cols = -(-width // block_w) + 1
    rows = -(-height // block_h) + 1
    header = b"DWMP" + struct.pack("<IIIIIIIII", version, flags, width, height, block_w, block_h, cols, rows, 1024)
    header += struct.pack("<f", -1.25)
    nodes = b"".join(struct.pack("<ff", j * block_w + 0.5, i * block_h - 0.25) for i in range(rows) for j in range(cols))
    return header + nodes


# ---- command lines -----------------------------------------------------------------------------

# The files option_fuzzer's directory holds: a 96 x 72 display's standard image with 5 x 4 dots,
# 20 px apart from (8, 6), a photo of it, and two meshes of that display.
DISPLAY = ["-w96", "-h72", "--ncol=5", "--nrow=4", "--srcblk_w=20", "--srcblk_h=20"]
FIRST_DOT = ["--act_hstart=8", "--act_vstart=6"]
GENERATE = ["generate"] + DISPLAY + ["--scale=1024", "--theta=0", "--dis_pic=photo.bmp", "--out_bin=out.bin"]
AUTOMATIC = GENERATE + FIRST_DOT
REFERENCE = GENERATE + ["--std_pic=std.bmp"]
DETECT = ["detect", "--pic=photo.bmp", "--ncol=5", "--nrow=4"]
PATTERN = ["pattern"] + DISPLAY + FIRST_DOT + ["--out_pic=p.bmp"]
SIMULATE = ["simulate"] + DISPLAY + FIRST_DOT + ["--photo_w=128", "--photo_h=96", "--out_pic=sim.bmp"]
SIMULATE_REFERENCE = ["simulate", "--std_pic=std.bmp", "--ncol=5", "--nrow=4", "--photo_w=128", "--photo_h=96",
                      "--out_pic=sim.png"]
CAMERA = ["camera", "--pic", "photo.bmp", "tilted.bmp", "std.bmp", "--ncol=5", "--nrow=4", "--pitch_x=20",
          "--pitch_y=20", "--out_profile=out.yml"]
INSPECT = ["inspect", "--bin=mesh.bin"]
APPLY = ["apply", "--bin=mesh.bin", "--in_pic=std.bmp", "--out_pic=a.png"]
DIFF = ["diff", "--bin=mesh.bin", "--bin2=mesh2.bin"]


def replaced(arguments, *changes):
    """`arguments` with each change in place of the argument of the same option."""
    out = list(arguments)
    for change in changes:
        option = change.split("=")[0]
        out = [change if a.split("=")[0] == option else a for a in out]
    return out


def command_lines():
    """Valid command lines of every command and near-valid ones: one option out of range, missing,
    mistyped, given twice, or a file that is not there or is the wrong kind."""
    return {
        "generate-automatic": AUTOMATIC,
        "generate-reference": REFERENCE,
        "generate-reverse-json": AUTOMATIC + ["--reverse", "--json", "--report=json"],
        "generate-overlay": AUTOMATIC + ["--overlay=o.png", "--report=none", "--max_dot_error=0.5"],
        "generate-separated": ["generate", "-w", "96", "-h", "72", "--ncol", "5", "--nrow", "4", "--srcblk_w", "20",
                               "--srcblk_h", "20", "--dis_pic", "photo.bmp", "--out_bin", "out.bin", "--act_hstart",
                               "8", "--act_vstart", "6", "--theta", "-2.5e-1", "--scale", "0819"],
        "generate-wrong-grid": replaced(AUTOMATIC, "--ncol=4"),
        "generate-both-modes": AUTOMATIC + ["--std_pic=std.bmp"],
        "generate-half-mode": GENERATE + ["--act_hstart=8"],
        "generate-same-file": replaced(AUTOMATIC, "--out_bin=photo.bmp"),
        "generate-missing-photo": replaced(AUTOMATIC, "--dis_pic=none.bmp"),
        "generate-beyond-display": GENERATE + ["--act_hstart=95", "--act_vstart=6"],
        "generate-theta-nan": replaced(AUTOMATIC, "--theta=nan"),
        "generate-empty-value": AUTOMATIC + ["--overlay="],
        "generate-twice": AUTOMATIC + ["--ncol=5"],
        "generate-overlay-jpeg": AUTOMATIC + ["--overlay=o.jpg"],
        "detect": DETECT,
        "detect-csv": DETECT + ["--csv=dots.csv", "--overlay=o.png"],
        "detect-wrong-grid": ["detect", "--pic=photo.bmp", "--ncol=4", "--nrow=4"],
        "detect-not-image": ["detect", "--pic=mesh.bin", "--ncol=5", "--nrow=4"],
        "detect-csv-over-picture": DETECT + ["--csv=photo.bmp"],
        "detect-missing-rows": ["detect", "--pic", "photo.bmp", "--ncol", "5"],
        "detect-turned": DETECT + ["--turn=90", "--mirrored", "--csv=dots.csv"],
        "generate-turned": AUTOMATIC + ["--turn=180", "--mirrored"],
        "generate-turn-not-quarter": AUTOMATIC + ["--turn=45"],
        "pattern": PATTERN,
        "pattern-radius": PATTERN + ["--dot_radius=2.5"],
        "pattern-radius-too-large": PATTERN + ["--dot_radius=9"],
        "pattern-spacing-small": replaced(PATTERN, "--srcblk_w=3", "--srcblk_h=0"),
        "pattern-over-input": replaced(PATTERN, "--out_pic=std.bmp"),
        "pattern-no-output": PATTERN[:-1],
        "pattern-mistyped": PATTERN + ["--act_hstrat=8"],
        "pattern-no-marker": PATTERN + ["--no_marker", "--dot_radius=9"],
        "simulate": SIMULATE,
        "simulate-camera": SIMULATE + ["--csv=truth.csv", "--rotation=5", "--keystone_x=0.05", "--keystone_y=-0.05",
                                       "--lens=-0.05", "--blur=0.5", "--vignette=0", "--noise=0", "--seed=7"],
        "simulate-reference": SIMULATE_REFERENCE,
        "simulate-turned": SIMULATE + ["--turn=90", "--mirrored", "--csv=truth.csv"],
        "simulate-plain-turned": SIMULATE + ["--turn=-183.5", "--no_marker"],
        "simulate-magnified": SIMULATE + ["--magnification=3"],
        "simulate-keystone": SIMULATE + ["--keystone_x=0.3", "--keystone_y=0.3", "--magnification=0.2"],
        "simulate-jpeg": replaced(SIMULATE, "--out_pic=sim.jpg"),
        "simulate-reference-radius": SIMULATE_REFERENCE + ["--dot_radius=3"],
        "simulate-tilted": SIMULATE + ["--tilt_x=20", "--tilt_y=-15", "--focal=120", "--lens_k1=-0.1", "--lens_p1=0.001",
                                       "--shift_x=5", "--camera_truth=t.yml", "--display_truth=t.bin"],
        "simulate-display": SIMULATE + ["--display_k1=0.02", "--display_keystone_x=0.05", "--display_truth=t.bin"],
        "simulate-display-mesh": SIMULATE + ["--display_mesh=mesh.bin"],
        "simulate-two-lenses": SIMULATE + ["--lens=0.05", "--lens_k1=0.1"],
        "simulate-lens-folds": SIMULATE + ["--lens_k1=-1", "--focal=100"],
        "camera": CAMERA,
        "camera-listed": ["camera", "--pic=photo.bmp", "--pic=tilted.bmp", "--pic=photo.bmp", "--ncol=5", "--nrow=4",
                          "--pitch_x=20", "--pitch_y=20", "--out_profile=out.yml", "--terms=8", "--report=json"],
        "camera-too-few": CAMERA[:3] + CAMERA[5:],
        "camera-over-photo": replaced(CAMERA, "--out_profile=photo.bmp"),
        "generate-camera": AUTOMATIC + ["--camera=cam.yml"],
        "generate-camera-none": AUTOMATIC + ["--camera=none"],
        "generate-camera-not-profile": AUTOMATIC + ["--camera=mesh.bin"],
        "detect-camera": DETECT + ["--camera=cam.yml"],
        "apply-camera": ["apply", "--camera=cam.yml", "--in_pic=tilted.bmp", "--out_pic=a.png"],
        "apply-both": APPLY + ["--camera=cam.yml"],
        "inspect": INSPECT,
        "inspect-files": INSPECT + ["--svg=m.svg", "--csv=n.csv"],
        "inspect-not-mesh": ["inspect", "--bin=photo.bmp"],
        "inspect-missing": ["inspect", "--bin=none.bin", "--csv=n.csv"],
        "inspect-over-mesh": INSPECT + ["--csv=mesh.bin"],
        "apply": APPLY,
        "apply-bmp": replaced(APPLY, "--out_pic=a.bmp"),
        "apply-jpeg": replaced(APPLY, "--out_pic=a.jpg"),
        "apply-not-image": ["apply", "--bin=mesh.bin", "--in_pic=mesh2.bin", "--out_pic=a.png"],
        "apply-over-mesh": ["apply", "--bin=mesh.bin", "--in_pic=std.bmp", "--out_pic=mesh.bin"],
        "diff": DIFF,
        "diff-within": DIFF + ["--max_px=100", "--svg=d.svg"],
        "diff-beyond": DIFF + ["--max_px=0.001"],
        "diff-other-display": ["diff", "--bin=mesh.bin", "--bin2=photo.bmp"],
        "diff-limit-negative": DIFF + ["--max_px=-1"],
        "help": ["help"],
        "help-command": ["help", "simulate"],
        "help-unknown": ["help", "calibrate"],
        "help-flag": ["generate", "--help"],
        "version": ["--version"],
        "complete": ["__complete", "generate"],
        "no-command": ["-w96"],
        "unknown-command": ["calibrate", "--pic=photo.bmp"],
    }


# ---- camera profiles ---------------------------------------------------------------------------

def profile(coefficients=(-0.12, 0.05, 0.001, -0.0005, 0.0), flow=False, extra=""):
    """A profile in OpenCV's layout, block or flow style."""
    k = [3000.0, 0.0, 1999.5, 0.0, 3000.0, 1499.5, 0.0, 0.0, 1.0]
    if flow:
        return ("%%YAML:1.0\n---\nimage_width: 4000\nimage_height: 3000\n"
                "camera_matrix: !!opencv-matrix { rows:3, cols:3, dt:d, data:[ %s ] }\n"
                "distortion_coefficients: !!opencv-matrix { rows:%d, cols:1, dt:f, data:[ %s ] }\n%s" %
                (", ".join(repr(v) for v in k), len(coefficients), ", ".join(repr(v) for v in coefficients), extra))
    return ("%%YAML:1.0\n---\nimage_width: 4000\nimage_height: 3000\ncamera_matrix: !!opencv-matrix\n   rows: 3\n"
            "   cols: 3\n   dt: d\n   data: [ %s ]\ndistortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: %d\n"
            "   dt: d\n   data: [ %s ]\navg_reprojection_error: 1.5e-02\n%s" %
            (", ".join(repr(v) for v in k), len(coefficients), ", ".join(repr(v) for v in coefficients), extra))


def profiles():
    """Profiles of every form the reader takes, and a few it refuses."""
    return {
        "block-5": profile(),
        "block-4": profile((-0.1, 0.02, 0.0, 0.0)),
        "flow-8": profile((-0.1, 0.02, 0.001, 0.0, 0.003, 0.01, -0.002, 0.0005), flow=True),
        "flow-14": profile((0.0,) * 12 + (0.0, 0.0), flow=True),
        "extras": profile(extra='calibration_time: "Sat Mar  1 12:00:00 2025"\nflags: 0\n# a comment\n'
                                'per_view: !!opencv-matrix\n   rows: 2\n   cols: 1\n   dt: "2f"\n   data: [ 1., 2., 3., 4. ]\n'
                                'list:\n   - 1.5\n   - "text: quoted"\n   -\n      x: 1\n   - [ a, { b: c } ]\n'),
        "ros": "image_width: 640\nimage_height: 480\ncamera_matrix:\n  rows: 3\n  cols: 3\n  data: [500, 0, 320, 0, 500, 240, "
               "0, 0, 1]\ndistortion_model: plumb_bob\ndistortion_coefficients:\n  rows: 1\n  cols: 5\n  data: [-0.2, 0.05, 0, "
               "0, 0]\n",
        "refused-anchor": profile(extra="a: &x 1\nb: *x\n"),
        "refused-tilt": profile((0.0,) * 12 + (0.01, 0.0), flow=True),
        "refused-nested": "camera_matrix: " + "[" * 70 + "]" * 70 + "\n",
    }


def main():
    profile_dir = os.path.join(HERE, "corpus", "profile")
    os.makedirs(profile_dir, exist_ok=True)
    for name, text in profiles().items():
        with open(os.path.join(profile_dir, name), "w") as f:
            f.write(text)
    fixtures = os.path.join(HERE, "..", "tests", "tool", "camera", "fixtures")
    for name in ("opencv-sample.yml", "opencv-flow.yml"):
        shutil.copyfile(os.path.join(fixtures, name), os.path.join(profile_dir, name))
    option_dir = os.path.join(HERE, "corpus", "option")
    os.makedirs(option_dir, exist_ok=True)
    lines = command_lines()
    for name, arguments in lines.items():
        with open(os.path.join(option_dir, name), "wb") as f:
            f.write("".join(a + "\n" for a in arguments).encode())
    if not shutil.which("cjpeg"):
        sys.exit("make-seeds.py needs cjpeg and jpegtran: apt-get install libjpeg-turbo-progs")
    image_dir = os.path.join(HERE, "corpus", "image")
    mesh_dir = os.path.join(HERE, "corpus", "meshfile")
    for d in (image_dir, mesh_dir):
        os.makedirs(d, exist_ok=True)  # past findings (found-*) stay
    seeds = {
        "bmp-1": bmp(1), "bmp-4": bmp(4), "bmp-8": bmp(8), "bmp-8-few-colours": bmp(8, colours_used=5),
        "bmp-16": bmp(16), "bmp-16-565": bmp(16, bitfields=True), "bmp-24": bmp(24), "bmp-24-top-down": bmp(24, top_down=True),
        "bmp-32": bmp(32), "bmp-32-bitfields": bmp(32, bitfields=True), "bmp-os2-8": bmp(8, os2=True),
        "bmp-os2-24": bmp(24, os2=True),
        "png-grey-1": png(0, 1), "png-grey-8": png(0, 8, filter_type=1), "png-grey-16": png(0, 16, transparent=True),
        "png-rgb-8": png(2, 8, filter_type=2), "png-rgb-16": png(2, 16), "png-rgb-trns": png(2, 8, transparent=True),
        "png-palette-4": png(3, 4, transparent=True), "png-palette-8": png(3, 8), "png-grey-alpha": png(4, 8),
        "png-rgba-8": png(6, 8), "png-rgba-16": png(6, 16), "png-interlaced": png(2, 8, interlaced=True),
        "png-interlaced-grey-2": png(0, 2, interlaced=True),
    }
    with tempfile.TemporaryDirectory() as scratch:
        seeds.update(jpegs(scratch))
    for name, data in seeds.items():
        with open(os.path.join(image_dir, name), "wb") as f:
            f.write(data)
    meshes = {
        "mesh-3x3": mesh(100, 40, 64, 32, flags=1), "mesh-2x2": mesh(64, 64, 64, 64),
        "mesh-5x4": mesh(130, 70, 32, 24), "mesh-version-2": mesh(64, 64, 64, 64, version=2),
    }
    for name, data in meshes.items():
        with open(os.path.join(mesh_dir, name), "wb") as f:
            f.write(data)
    print("%d image seeds, %d mesh seeds, %d command lines" % (len(seeds), len(meshes), len(lines)))


if __name__ == "__main__":
    main()
