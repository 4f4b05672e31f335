#!/usr/bin/python3
"""Makes the small pictures in this folder and, beside each, what an independent decoder
shows of it (NAME.ppm: 8-bit RGB, transparency on white).

The pictures the decoders of other formats refused or showed differently: AVIF of 10
and 12 bits a sample and AVIF cropped to its clean aperture (avifenc, of Debian's
libavif-bin), TIFF of samples libtiff's RGBA reader does not take (written here byte by
byte), Windows cursors, and a GIF without any colour table. The references come from
avifdec --depth 8 (libavif), heif-convert (libheif-examples), ImageMagick's convert and
Python's PIL (python3-pil), each named in the table of tests/picture/formats/test_reference.cpp.

Run it from anywhere with Debian's python3: /usr/bin/python3 make-references.py
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TMP = tempfile.mkdtemp()


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def out(name):
    return os.path.join(HERE, name)


def write_ppm(path, width, height, rgb):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        f.write(bytes(rgb))


def magick_reference(source, name, *options, before=()):
    """ImageMagick's decoding of source as 8-bit RGB on white."""
    run('/usr/bin/convert', *before, source, *options, '-background', 'white', '-flatten', '-depth', '8',
        '-colorspace', 'sRGB', 'ppm:' + out(name + '.ppm'))


# --- AVIF ------------------------------------------------------------------------------

def avif_source(width, height, edges=True):
    """A 16-bit PNG of gradients and edges, through ImageMagick. Without edges: a grey
    ramp of 4 levels a column and 5 a row, whose chroma is flat, so that libheif's and
    libavif's chroma upsampling agree and a shift by one pixel shows."""
    data = bytearray()
    for y in range(height):
        for x in range(width):
            r = int(65535 * x / (width - 1))
            g = int(65535 * y / (height - 1))
            b = int(32767.5 + 32767 * math.sin(x * 0.31 + y * 0.17)) if edges else 20000
            if not edges:
                r = g = b = (x * 4 + y * 5) * 257
            if edges and 20 <= x < 28 and 10 <= y < 30:
                r, g, b = 65535, 2000, 40000
            data += struct.pack('>HHH', r, g, b)
    ppm = os.path.join(TMP, 'source.ppm')
    with open(ppm, 'wb') as f:
        f.write(b'P6\n%d %d\n65535\n' % (width, height))
        f.write(bytes(data))
    png = os.path.join(TMP, 'source-%d.png' % edges)
    run('/usr/bin/convert', ppm, '-depth', '16', png)
    return png


def avif_depths():
    source = avif_source(64, 48)
    for depth in (10, 12):
        for yuv in ('420', '422', '444'):
            name = 'avif-%dbit-%s' % (depth, yuv)
            run('avifenc', '--depth', str(depth), '--yuv', yuv, '--min', '8', '--max', '16', '-s', '8',
                source, out(name + '.avif'))
            decoded = os.path.join(TMP, name + '.png')
            run('avifdec', '--depth', '8', out(name + '.avif'), decoded)
            run('/usr/bin/convert', decoded, '-depth', '8', 'ppm:' + out(name + '.ppm'))


def avif_clean_apertures():
    """Cropped AVIF, turned and mirrored. avifenc takes only the boxes libavif accepts:
    each is encoded with one of those and its clap box then rewritten. libheif
    (heif-convert) shows each cropped, turned and mirrored."""
    source = avif_source(32, 24, edges=False)
    cases = [
        # name, clap (WN,WD,HN,HD,HON,HOD,VON,VOD), rotation, mirror, chroma
        ('avif-clap-even', (20, 1, 16, 1, -2, 1, 2, 1), None, None, '420'),
        # Odd left column and top row (5, 3) under 4:2:0: libavif 0.11 refuses the box.
        ('avif-clap-odd-turned', (19, 1, 13, 1, -3, 2, -5, 2), '1', None, '420'),
        # Fractions: rounded as libheif rounds them.
        ('avif-clap-fraction-mirrored', (41, 2, 31, 2, 1, 3, -1, 4), '3', '0', '444'),
    ]
    for name, clap, irot, imir, yuv in cases:
        args = ['avifenc', '--depth', '8', '--yuv', yuv, '--min', '0', '--max', '0', '-s', '8',
                '--clap', '20,1,16,1,0,1,0,1']
        if irot:
            args += ['--irot', irot]
        if imir:
            args += ['--imir', imir]
        run(*args, source, out(name + '.avif'))
        data = bytearray(open(out(name + '.avif'), 'rb').read())
        at = data.index(b'clap') + 4
        assert data.count(b'clap') == 1 and struct.unpack_from('>I', data, at)[0] == 20
        struct.pack_into('>8i', data, at, *clap)
        write(name + '.avif', bytes(data))
        decoded = os.path.join(TMP, name + '.png')
        run('heif-convert', out(name + '.avif'), decoded)
        run('/usr/bin/convert', decoded, '-depth', '8', 'ppm:' + out(name + '.ppm'))


# --- TIFF ------------------------------------------------------------------------------

SHORT, LONG, DOUBLE = 3, 4, 12


def tiff_file(width, height, bits, samples, photometric, planes, fmt=1, tile=0, rows_per_strip=5,
              extra=None, smin=None, smax=None, colormap=None, big_endian=False):
    """An uncompressed TIFF of the samples planes[p][y][x] (integers, or floats for
    format 3): contiguous when there is one plane of `samples` values a pixel, else one
    plane a sample. tile > 0 makes tiles of tile x tile."""
    order = '>' if big_endian else '<'
    contiguous = len(planes) == 1 and samples > 1 or samples == 1

    def pack_row(values):
        if fmt == 3:
            code = {16: 'e', 32: 'f', 64: 'd'}[bits]
            return struct.pack(order + code * len(values), *values)
        if bits % 8 == 0 and bits in (8, 16, 32):
            code = {8: 'B', 16: 'H', 32: 'I'}[bits]
            return struct.pack(order + code * len(values), *values)
        # Packed from the high bit down, the row padded to a whole byte.
        acc, n, outb = 0, 0, bytearray()
        for v in values:
            acc = acc << bits | v
            n += bits
            while n >= 8:
                n -= 8
                outb.append((acc >> n) & 0xFF)
        if n:
            outb.append((acc << (8 - n)) & 0xFF)
        return bytes(outb)

    per_pixel = samples if contiguous else 1
    plane_list = planes

    def block(plane, x0, y0, w, h, pad_w, pad_h):
        data = bytearray()
        for y in range(y0, y0 + pad_h):
            row = []
            for x in range(x0, x0 + pad_w):
                inside = x < width and y < height
                if contiguous and samples > 1:
                    row += list(plane[y][x]) if inside else [0] * samples
                else:
                    row.append(plane[y][x] if inside else 0)
            data += pack_row(row)
        return bytes(data)

    chunks = []
    if tile:
        for plane in plane_list:
            for ty in range(0, height, tile):
                for tx in range(0, width, tile):
                    chunks.append(block(plane, tx, ty, tile, tile, tile, tile))
    else:
        for plane in plane_list:
            for y0 in range(0, height, rows_per_strip):
                h = min(rows_per_strip, height - y0)
                chunks.append(block(plane, 0, y0, width, h, width, h))

    entries = []

    def tag(number, kind, values):
        entries.append((number, kind, values))

    tag(256, LONG, [width])
    tag(257, LONG, [height])
    tag(258, SHORT, [bits] * samples)
    tag(259, SHORT, [1])
    tag(262, SHORT, [photometric])
    tag(277, SHORT, [samples])
    tag(284, SHORT, [1 if contiguous else 2])
    tag(339, SHORT, [fmt] * samples)
    if extra:
        tag(338, SHORT, extra)
    if colormap:
        tag(320, SHORT, colormap)
    if smin is not None:
        tag(340, DOUBLE, [smin] * samples)
        tag(341, DOUBLE, [smax] * samples)
    if tile:
        tag(322, LONG, [tile])
        tag(323, LONG, [tile])
        offsets_tag, counts_tag = 324, 325
    else:
        tag(278, LONG, [rows_per_strip])
        offsets_tag, counts_tag = 273, 279
    tag(offsets_tag, LONG, [0] * len(chunks))
    tag(counts_tag, LONG, [len(c) for c in chunks])
    entries.sort()

    # Layout: header, the chunks, then the directory and its out-of-line values.
    body = bytearray(b'MM\0\x2a' if big_endian else b'II\x2a\0')
    body += b'\0\0\0\0'
    offsets = []
    for c in chunks:
        offsets.append(len(body))
        body += c
        if len(body) % 2:
            body += b'\0'
    entries = [(n, k, offsets if n == offsets_tag else v) for n, k, v in entries]
    ifd = len(body)
    struct.pack_into(order + 'I', body, 4, ifd)
    size = {SHORT: 2, LONG: 4, DOUBLE: 8}
    code = {SHORT: 'H', LONG: 'I', DOUBLE: 'd'}
    extra_at = ifd + 2 + 12 * len(entries) + 4
    directory = struct.pack(order + 'H', len(entries))
    tail = bytearray()
    for number, kind, values in entries:
        packed = struct.pack(order + code[kind] * len(values), *values)
        if len(packed) <= 4:
            directory += struct.pack(order + 'HHI', number, kind, len(values)) + packed.ljust(4, b'\0')
        else:
            directory += struct.pack(order + 'HHII', number, kind, len(values), extra_at + len(tail))
            tail += packed
            if len(tail) % 2:
                tail += b'\0'
    directory += b'\0\0\0\0'
    return bytes(body + directory + tail)


def write(name, data):
    with open(out(name), 'wb') as f:
        f.write(data)


def grid(width, height, f):
    return [[f(x, y) for x in range(width)] for y in range(height)]


def tiffs():
    W, H = 23, 17
    # (ImageMagick misreads 24-bit samples, and min-is-white or alpha in planes below 8
    # bits: those are left out.)
    for bits in (12, 32):
        top = (1 << bits) - 1
        plane = grid(W, H, lambda x, y: (x * 37 + y * 101) * top // (22 * 37 + 16 * 101))
        name = 'tiff-grey-%dbit' % bits
        write(name + '.tif', tiff_file(W, H, bits, 1, 1, [plane], tile=16 if bits == 32 else 0,
                                       big_endian=bits == 12))
        magick_reference(out(name + '.tif'), name)
    # 5-bit grey with unassociated alpha.
    grey_alpha = grid(W, H, lambda x, y: ((x + 2 * y) % 32, 31 if (x + y) % 4 else (x * 3) % 32))
    write('tiff-grey-5bit-alpha.tif', tiff_file(W, H, 5, 2, 1, [grey_alpha], extra=[2], rows_per_strip=4))
    magick_reference(out('tiff-grey-5bit-alpha.tif'), 'tiff-grey-5bit-alpha')

    # Floating point: PIL reads the samples; they are scaled here, 0..1 or by the
    # sample range the file states, and clamped.
    from PIL import Image

    def float_reference(name, smin, smax):
        image = Image.open(out(name + '.tif'))
        values = list(image.getdata())
        rgb = []
        for v in values:
            s = (v - smin) / (smax - smin)
            s = 0.0 if not s > 0 else min(s, 1.0)
            level = int(math.floor(s * 255 + 0.5))
            rgb += [level, level, level]
        write_ppm(out(name + '.ppm'), image.width, image.height, rgb)

    f32 = grid(W, H, lambda x, y: (x * 0.05 + y * 0.031) - 0.1)
    write('tiff-float32.tif', tiff_file(W, H, 32, 1, 1, [f32], fmt=3))
    float_reference('tiff-float32', 0.0, 1.0)
    f64 = grid(W, H, lambda x, y: 1000.0 + x * 3.5 - y * 7.25)
    write('tiff-float64-range.tif', tiff_file(W, H, 64, 1, 1, [f64], fmt=3, smin=900.0, smax=1080.0,
                                              tile=16, big_endian=True))
    # PIL does not read 64-bit samples, and ImageMagick does not read the range from the
    # file: it is told it.
    magick_reference(out('tiff-float64-range.tif'), 'tiff-float64-range',
                     before=('-define', 'quantum:minimum=900', '-define', 'quantum:maximum=1080'))
    # Float RGB in separate planes: ImageMagick scales floating point from 0..1.
    planes = [grid(W, H, lambda x, y, c=c: ((x * (c + 1) * 7 + y * 5) % 41) / 40.0) for c in range(3)]
    write('tiff-float32-rgb-planes.tif', tiff_file(W, H, 32, 3, 2, planes, fmt=3, tile=16))
    magick_reference(out('tiff-float32-rgb-planes.tif'), 'tiff-float32-rgb-planes')

    # 16-bit CMYK, contiguous and in separate planes.
    cmyk = [grid(W, H, lambda x, y, c=c: ((x * 2851 * (c + 1) + y * 4099 + c * 9000) % 65536)) for c in range(4)]
    cmyk[3] = grid(W, H, lambda x, y: (x * 1200 + y * 900) % 30000)
    contiguous = [[tuple(cmyk[c][y][x] for c in range(4)) for x in range(W)] for y in range(H)]
    write('tiff-cmyk-16bit.tif', tiff_file(W, H, 16, 4, 5, [contiguous]))
    magick_reference(out('tiff-cmyk-16bit.tif'), 'tiff-cmyk-16bit')
    write('tiff-cmyk-16bit-planes.tif', tiff_file(W, H, 16, 4, 5, cmyk, tile=16, big_endian=True))
    magick_reference(out('tiff-cmyk-16bit-planes.tif'), 'tiff-cmyk-16bit-planes')

    # 32-bit RGB with associated alpha, contiguous.
    rgba = grid(W, H, lambda x, y: None)
    for y in range(H):
        for x in range(W):
            a = [0xFFFFFFFF, 0x80000000, 0x40000000, 0][(x + y) % 4]
            c = [(x * 0x0B000000) % 0xFFFFFFFF, (y * 0x0F000000) % 0xFFFFFFFF, 0x7FFFFFFF]
            rgba[y][x] = tuple(v * (a // 65536) // 65535 for v in c) + (a,)
    write('tiff-rgba-32bit.tif', tiff_file(W, H, 32, 4, 2, [rgba], extra=[1]))
    magick_reference(out('tiff-rgba-32bit.tif'), 'tiff-rgba-32bit')


# --- Cursors ---------------------------------------------------------------------------

def dib(width, height, bits, pixels, mask, palette=None):
    """An icon image: BITMAPINFOHEADER (height doubled), colour table, rows bottom up,
    then the AND mask."""
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in (palette or []))
    stride = (width * bits + 31) // 32 * 4
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            v = pixels[y][x]
            if bits == 32:
                row[x * 4:x * 4 + 4] = bytes((v[2], v[1], v[0], v[3]))
            elif bits == 4:
                row[x // 2] |= v << (4 if x % 2 == 0 else 0)
            elif bits == 1:
                row[x // 8] |= v << (7 - x % 8)
        rows += row
    mask_stride = (width + 31) // 32 * 4
    masks = bytearray()
    for y in reversed(range(height)):
        row = bytearray(mask_stride)
        for x in range(width):
            row[x // 8] |= mask[y][x] << (7 - x % 8)
        masks += row
    return header + table + bytes(rows) + bytes(masks)


def cursor(images, hotspots, kind=2):
    head = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b'', b''
    for (w, h, colours, blob), (hx, hy) in zip(images, hotspots):
        entries += struct.pack('<BBBBHHII', w % 256, h % 256, colours, 0, hx, hy, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def cursors():
    w = h = 32
    # 32-bit with alpha: a translucent arrow-ish wedge.
    pixels = grid(w, h, lambda x, y: (x * 8, y * 8, 200, 255 if x <= y else (60 if x - y < 6 else 0)))
    mask = grid(w, h, lambda x, y: 0 if x <= y else 1)
    # The 4-bit image (16 colours): masked pixels are black, which leaves the screen.
    palette = [(0, 0, 0)] + [(i * 17, 255 - i * 17, (i * 50) % 256) for i in range(1, 16)]
    pixels4 = grid(w, h, lambda x, y: 0 if (x * y) % 7 == 3 else 1 + (x + y) % 15)
    mask4 = grid(w, h, lambda x, y: 1 if (x * y) % 7 == 3 else 0)
    # Two images of the same size: the reader takes the deeper one (PIL the first), whatever
    # the hot spot says in the fields where an icon keeps its bit count.
    data = cursor([(w, h, 0, dib(w, h, 32, pixels, mask)), (w, h, 16, dib(w, h, 4, pixels4, mask4, palette))],
                  [(3, 2), (3, 200)])
    write('cursor-32bit.cur', data)
    # ImageMagick's first image (PIL shows it without its alpha).
    magick_reference(out('cursor-32bit.cur') + '[0]', 'cursor-32bit')

    data = cursor([(w, h, 16, dib(w, h, 4, pixels4, mask4, palette))], [(5, 9)])
    write('cursor-4bit.cur', data)
    magick_reference(out('cursor-4bit.cur'), 'cursor-4bit')


# --- GIF -------------------------------------------------------------------------------

def without_colour_table(gif):
    """The GIF with its global colour table dropped (flag bit 7 of byte 10; the table
    follows the 13-byte header), the size bits kept, and its code size."""
    data = bytearray(gif)
    flags = data[10]
    assert flags & 0x80
    del data[13:13 + 3 * (2 << (flags & 7))]
    data[10] = flags & 0x7F
    at = 13
    while data[at] == 0x21:  # extensions before the frame
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    assert data[at] == 0x2C and not data[at + 9] & 0x80  # a frame without its own table
    return bytes(data), data[at + 10]


def gifs():
    """GIFs without any colour table. PIL reads their indices; the grey ramp of the code
    size's 2^n entries, index i shown as i * 255 / (2^n - 1), is applied here (for code
    size 8 that is PIL's own showing of such a file: each index as its grey level)."""
    from PIL import Image
    w, h = 19, 11
    image = Image.new('P', (w, h))
    image.putpalette([v for i in range(8) for v in (i * 30, i * 30, i * 30)])
    image.putdata([(x + y * 3) % 8 for y in range(h) for x in range(w)])
    pil = os.path.join(TMP, 'pil.gif')
    image.save(pil)
    png = os.path.join(TMP, 'source.png')
    image.save(png)
    small = os.path.join(TMP, 'small.gif')
    run('/usr/bin/convert', png, '-colors', '8', small)
    for name, source, code_size in (('gif-no-colour-table-8', pil, 8), ('gif-no-colour-table-3', small, 3)):
        data, size = without_colour_table(open(source, 'rb').read())
        assert size == code_size, size
        write(name + '.gif', data)
        indices = list(Image.open(out(name + '.gif')).getdata())
        top = (1 << code_size) - 1
        rgb = []
        for i in indices:
            level = i * 255 // top if i <= top else 0
            rgb += [level, level, level]
        write_ppm(out(name + '.ppm'), w, h, rgb)


if __name__ == '__main__':
    only = sys.argv[1:]
    for step in (avif_depths, avif_clean_apertures, tiffs, cursors, gifs):
        if not only or step.__name__ in only:
            step()
