#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small valid files of every kind the readers take.

    fuzz/make-seeds.py            # rewrites the seeds in fuzz/corpus/image and fuzz/corpus/meshfile

BMP, PNG and .bin files are assembled here byte by byte; JPEGs come from cjpeg and jpegtran
(Debian's libjpeg-turbo-progs). The seeds are kept in the repository, so running the fuzzers
needs none of this.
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
    return out


# ---- .bin ------------------------------------------------------------------------------------

def mesh(width, height, block_w, block_h, flags=0, version=1):
    cols = -(-width // block_w) + 1
    rows = -(-height // block_h) + 1
    header = b"DWMP" + struct.pack("<IIIIIIIII", version, flags, width, height, block_w, block_h, cols, rows, 1024)
    header += struct.pack("<f", -1.25)
    nodes = b"".join(struct.pack("<ff", j * block_w + 0.5, i * block_h - 0.25) for i in range(rows) for j in range(cols))
    return header + nodes


def main():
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
    print("%d image seeds, %d mesh seeds" % (len(seeds), len(meshes)))


if __name__ == "__main__":
    main()
