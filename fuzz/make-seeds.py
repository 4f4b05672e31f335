#!/usr/bin/env python3
"""Writes the small generated seeds that make-seeds.sh adds to the public corpora.

Usage: make-seeds.py OUT. Writes OUT/gradient.bmp (the source of the JPEG variants) and
seeds under OUT/fuzz_bmp, fuzz_icon, fuzz_metafile and fuzz_message.
"""
import os
import struct
import sys
import zlib


def bmp(width, height, bits, pixels, palette=b"", compression=0, header=40, masks=b""):
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression,
                       len(pixels), 2835, 2835, len(palette) // 4, 0)
    info += b"\0" * (header - 40)
    offset = 14 + len(info) + len(masks) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + masks + palette + pixels


def gradient(width=37, height=21):
    rows = b""
    for y in range(height):
        row = b"".join(bytes(((x * 7) & 255, (y * 12) & 255, ((x + y) * 5) & 255)) for x in range(width))
        rows += row + b"\0" * ((-len(row)) % 4)
    return bmp(width, height, 24, rows)


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def icon_dib(size, bits, alpha=False):
    table = b""
    if bits <= 8:
        table = b"".join(bytes((i * 37 & 255, i * 91 & 255, i * 13 & 255, 0)) for i in range(1 << bits))
    xor_stride = (size * bits + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor = bytearray()
    for y in range(size):
        row = bytearray(xor_stride)
        for x in range(size):
            if bits == 32:
                row[x * 4:x * 4 + 4] = bytes((x * 9 & 255, y * 9 & 255, 128, (x * 16) & 255 if alpha else 0))
            elif bits == 24:
                row[x * 3:x * 3 + 3] = bytes((x * 9 & 255, y * 9 & 255, 200))
            else:
                v = (x + y) % (1 << bits)
                bit = x * bits
                row[bit // 8] |= v << (8 - bits - bit % 8)
        xor += row
    mask = b"".join(bytes([0xAA if y % 2 else 0x0F]) * and_stride for y in range(size))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + table + bytes(xor) + mask


def ico(images, kind=1):
    """images: list of (stored width, stored height, bits, data)."""
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, bits, data in images:
        out += struct.pack("<BBBBHHII", w & 255, h & 255, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body


def placeable_wmf(records, box=(0, 0, 1440, 960), inch=1440):
    words = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, *box, inch, 0)
    checksum = 0
    for (w,) in struct.iter_unpack("<H", words):
        checksum ^= w
    body = b"".join(struct.pack("<IH", 3 + len(p) // 2, f) + p for f, p in records) + struct.pack("<IH", 3, 0)
    longest = max([3 + len(p) // 2 for _, p in records] + [3])
    meta = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 2, longest, 0)
    return words + struct.pack("<H", checksum) + meta + body


def wmf_text(text):
    data = text.encode("latin-1")
    return struct.pack("<h", len(data)) + data + b"\0" * (len(data) & 1) + struct.pack("<hh", 300, 100)


def emf(records, frame=(0, 0, 2540, 1270)):
    body = b"".join(struct.pack("<II", t, 8 + len(p)) + p for t, p in records)
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    total = 88 + len(body) + len(eof)
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, 96, 48, *frame, 0x464D4520, 0x10000, total,
                         len(records) + 2, 2, 0, 0, 0, 0, 1024, 768, 320, 240)
    return header + body + eof


def main():
    out = sys.argv[1]
    put = lambda name, data: open(os.path.join(out, name), "wb").write(data)
    put("gradient.bmp", gradient())

    # Bitmaps the corpus has no twin of: tiny RLE streams with every escape.
    palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(0, 256, 16))
    rle8 = bytes([3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 2, 1, 1, 2, 7, 0, 0, 5, 8, 0, 1])
    put("fuzz_bmp/rle8-escapes.bmp", bmp(9, 4, 8, rle8, palette, compression=1))
    rle4 = bytes([4, 0x12, 0, 3, 0x34, 0x50, 0, 2, 1, 0, 3, 0x77, 0, 0, 0, 1])
    put("fuzz_bmp/rle4-escapes.bmp", bmp(8, 3, 4, rle4, palette, compression=2))
    put("fuzz_bmp/rgb32-1x1-v5.bmp", bmp(1, 1, 32, b"\x10\x20\x30\x00", header=124))
    put("fuzz_bmp/bitfields-custom.bmp",
        bmp(2, 2, 16, b"\x01\x02\x03\x04" * 2, compression=3, masks=struct.pack("<III", 0xF000, 0x0F00, 0x00F0)))
    put("fuzz_bmp/gradient.bmp", gradient(13, 5))

    # Icons: every DIB depth, alpha and mask, several sizes, a PNG image, a cursor type.
    put("fuzz_icon/depths.ico", ico([(16, 16, b, icon_dib(16, b)) for b in (1, 4, 8, 24, 32)]))
    put("fuzz_icon/alpha32.ico", ico([(8, 8, 32, icon_dib(8, 32, alpha=True)), (4, 4, 8, icon_dib(4, 8))]))
    rgba = bytes(v for i in range(12 * 10) for v in (i & 255, (i * 3) & 255, 90, (i * 2) & 255))
    put("fuzz_icon/png.ico", ico([(12, 10, 32, png(12, 10, rgba))]))
    put("fuzz_icon/png-256.ico", ico([(0, 0, 32, png(256, 256, bytes(256 * 256 * 4))), (16, 16, 4, icon_dib(16, 4))]))
    put("fuzz_icon/header-only.ico", struct.pack("<HHH", 0, 1, 0))

    # Placeable Windows metafiles: objects, mapping, shapes and text.
    records = [
        (0x020B, struct.pack("<hh", 0, 0)),                      # SetWindowOrg
        (0x020C, struct.pack("<hh", 960, 1440)),                 # SetWindowExt
        (0x02FC, struct.pack("<HIH", 0, 0x0000FF, 0)),           # CreateBrushIndirect
        (0x012D, struct.pack("<H", 0)),                          # SelectObject
        (0x041B, struct.pack("<hhhh", 800, 1200, 100, 100)),     # Rectangle
        (0x02FA, struct.pack("<HhhI", 0, 20, 0, 0x00FF00)),      # CreatePenIndirect
        (0x012D, struct.pack("<H", 1)),                          # SelectObject
        (0x0324, struct.pack("<h", 3) + struct.pack("<6h", 10, 10, 700, 900, 1400, 10)),  # Polygon
        (0x0521, wmf_text("Tamvid")),                            # TextOut
        (0x01F0, struct.pack("<H", 0)),                          # DeleteObject
    ]
    put("fuzz_metafile/shapes.wmf", placeable_wmf(records))
    put("fuzz_metafile/inch0.wmf", placeable_wmf(records[:5], box=(-50, -20, 300, 200), inch=0))
    emf_records = [
        (39, struct.pack("<IIII", 1, 0, 0x00336699, 0)),         # CreateBrushIndirect
        (37, struct.pack("<I", 1)),                              # SelectObject
        (43, struct.pack("<4i", 5, 5, 80, 40)),                  # Rectangle
        (37, struct.pack("<I", 0x80000000)),                     # SelectObject(WHITE_BRUSH)
        (42, struct.pack("<4i", 20, 10, 60, 30)),                # Ellipse
        (87, struct.pack("<4iI", 0, 0, 90, 45, 3) + struct.pack("<6h", 0, 0, 90, 45, 0, 45)),  # Polyline16
        (40, struct.pack("<I", 1)),                              # DeleteObject
    ]
    put("fuzz_metafile/shapes.emf", emf(emf_records))

    # Messages: every kind of line break, zero bytes, high bytes, a byte-order mark.
    put("fuzz_message/breaks.txt", b"a\nb\r\nc\rd\n\r\r\ne\r")
    put("fuzz_message/zero.txt", b"Hello\0World\r\n")
    put("fuzz_message/high.txt", bytes(range(1, 256)))
    put("fuzz_message/bom.txt", b"\xef\xbb\xbfText\r\n")
    put("fuzz_message/utf16.txt", b"\xff\xfeH\0i\0\r\0\n\0")
    put("fuzz_message/empty.txt", b"")


if __name__ == "__main__":
    main()
