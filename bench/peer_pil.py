#!/usr/bin/python3
"""A peer for the benchmarks, not part of Tamvid: the same hiding scheme written the
way a Python programmer would, with PIL.

    peer_pil.py hide ORIGINAL MESSAGE TARGET.bmp
        read the picture, make it RGB with a fourth byte, flip bit 0 of red for every 1
        bit of the message (most significant bit first, pixel i at (i mod W, i div W)),
        save a 32-bit bitmap file, or for a name ending in .png an RGB PNG file
        (PIL's default settings).
    peer_pil.py reveal ORIGINAL TARGET
        compare the two pictures along the same walk (a pixel that differs is a 1 bit)
        and write the bytes before the first zero byte to standard output.
"""

import sys

from PIL import Image


def hide(original, message_file, target):
    with open(message_file, "rb") as f:
        message = f.read()
    image = Image.open(original).convert("RGB")
    image.putalpha(0)  # the fourth byte, 0 as in Tamvid's targets
    width, height = image.size
    pixels = image.load()
    total = width * height
    for i in range(min(len(message) * 8, total)):
        if message[i // 8] & (0x80 >> (i % 8)):
            x, y = i % width, i // width
            r, g, b, a = pixels[x, y]
            pixels[x, y] = (r ^ 1, g, b, a)
    if target.lower().endswith(".png"):
        image.convert("RGB").save(target, "PNG")
    else:
        image.save(target, "BMP")


def reveal(original, target):
    a = Image.open(original).convert("RGB")
    b = Image.open(target).convert("RGB")
    width, height = a.size
    pa, pb = a.load(), b.load()
    out = bytearray()
    value = count = 0
    for i in range(width * height):
        x, y = i % width, i // width
        value = (value << 1) | (pa[x, y] != pb[x, y])
        count += 1
        if count == 8:
            if value == 0:
                break
            out.append(value)
            value = count = 0
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "hide":
        hide(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "reveal":
        reveal(*sys.argv[2:])
    else:
        sys.exit("usage: peer_pil.py hide ORIGINAL MESSAGE TARGET | reveal ORIGINAL TARGET")
