#!/usr/bin/python3
"""Writes a valid Adam7-interlaced PNG file of any size, for measuring the PNG row
reader on interlaced pictures (PIL cannot write one):

    make_interlaced_png.py SIDE OUT.png [plain]

an 8-bit RGB picture of SIDE x SIDE pixels whose rows change every 64 rows of each
pass, compressed by zlib (level 6) into IDAT chunks of 1 MiB; with `plain`, the same
rows not interlaced. A 16384 x 16384 file is under 1 MB and takes a few seconds.
"""

import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHUNK = 1 << 20


def chunk(out, kind, data):
    out.write(struct.pack('>I', len(data)) + kind + data)
    out.write(struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))


def main():
    side, name = int(sys.argv[1]), sys.argv[2]
    interlaced = not (len(sys.argv) > 3 and sys.argv[3] == 'plain')
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    with open(name, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        chunk(out, b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 1 if interlaced else 0))
        deflate = zlib.compressobj(6)
        pending = bytearray()

        def emit(data, final=False):
            pending.extend(data)
            while len(pending) >= CHUNK or (final and pending):
                chunk(out, b'IDAT', bytes(pending[:CHUNK]))
                del pending[:CHUNK]

        for x0, y0, dx, dy in passes:
            width = (side - x0 + dx - 1) // dx if side > x0 else 0
            height = (side - y0 + dy - 1) // dy if side > y0 else 0
            if width == 0 or height == 0:
                continue  # a pass without pixels has no data
            for r in range(height):
                # Filter Up: a new row every 64 rows, its copy in between.
                pixels = bytes([(r * 7 + x0) & 255, (r * 3) & 255, 200]) * width if r % 64 == 0 else bytes(3 * width)
                emit(deflate.compress(b'\x02' + pixels))
        emit(deflate.flush(), True)
        chunk(out, b'IEND', b'')


if __name__ == '__main__':
    main()
