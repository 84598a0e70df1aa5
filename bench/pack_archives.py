#!/usr/bin/env python3
"""Makes the archives the unpack benchmark reads: the same few hundred files (about 100 MiB:
text, JSON and picture-like data of mixed sizes) as three ZIP archives whose entries are
compressed with deflate, Zstandard and XZ. The ZIP container is written here, since Python's
zipfile has no Zstandard or XZ method; Zstandard entries are compressed by the zstd tool.

usage: pack_archives.py FOLDER    (writes deflate.zip, zstd.zip, xz.zip; kept when present)
"""
import lzma
import os
import random
import struct
import subprocess
import sys
import time
import zlib

METHODS = {"deflate": 8, "zstd": 93, "xz": 95}
TOTAL_BYTES = 100 * 1024 * 1024
WORDS = ("agent office station skill memory persona gateway theme pack desk lamp chair mug notebook "
         "quest level report schedule meeting review draft summary channel ticket kanban workflow "
         "the a of to and in for on with as by at from into over under").split()


def text_block(rng, size):
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 16))) + ".\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def picture_block(rng, size):
    # Pictures in a pack are compressed already: mostly bytes without pattern, with stretches of
    # smooth rows, so an archive method gains little on them, as on real frames.
    row = bytes((x * 7 + rng.randint(0, 12)) & 0xFF for x in range(4096))
    data = bytearray()
    while len(data) < size:
        if rng.random() < 0.25:
            shift = rng.randint(0, 4095)
            data += (row[shift:] + row[:shift]) * 4
        else:
            data += rng.randbytes(64 * 1024)
    return bytes(data[:size])


def files(seed=20260102):
    """(name, bytes) for about TOTAL_BYTES of content, the same on every run."""
    rng = random.Random(seed)
    text_pool = text_block(rng, 8 * 1024 * 1024)
    picture_pool = picture_block(rng, 24 * 1024 * 1024)
    produced, index = 0, 0
    while produced < TOTAL_BYTES:
        kind = rng.choice(("text", "json", "picture", "picture"))
        if kind == "picture":
            size = rng.randint(128 * 1024, 1536 * 1024)
            start = rng.randint(0, len(picture_pool) - size)
            name, data = "frames/clip_%03d/frame_%04d.png" % (index % 12, index), picture_pool[start:start + size]
        elif kind == "json":
            size = rng.randint(2 * 1024, 64 * 1024)
            start = rng.randint(0, len(text_pool) - size)
            name, data = "data/doc_%04d.json" % index, b'{"text": "' + text_pool[start:start + size] + b'"}'
        else:
            size = rng.randint(16 * 1024, 512 * 1024)
            start = rng.randint(0, len(text_pool) - size)
            name, data = "notes/note_%04d.txt" % index, text_pool[start:start + size]
        yield name, data
        produced += len(data)
        index += 1


def compress(method, data):
    if method == "deflate":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == "xz":
        return lzma.compress(data, format=lzma.FORMAT_XZ, preset=3)
    return subprocess.run(["zstd", "-q", "-3", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def write_zip(path, method):
    code = METHODS[method]
    t = time.localtime(1767312000)
    dos_time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    dos_date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    central, offset = [], 0
    tmp = path + ".part"
    with open(tmp, "wb") as out:
        for name, data in files():
            packed = compress(method, data)
            crc = zlib.crc32(data)
            encoded = name.encode()
            header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, code, dos_time, dos_date, crc,
                                 len(packed), len(data), len(encoded), 0)
            out.write(header + encoded + packed)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, code, dos_time,
                                       dos_date, crc, len(packed), len(data), len(encoded), 0, 0, 0, 0,
                                       0o100644 << 16, offset) + encoded)
            offset += len(header) + len(encoded) + len(packed)
        directory = b"".join(central)
        out.write(directory)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), len(directory),
                              offset, 0))
    os.replace(tmp, path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for method in METHODS:
        path = os.path.join(folder, method + ".zip")
        if not os.path.exists(path):
            write_zip(path, method)
        print(path)


if __name__ == "__main__":
    main()
