// Times one decode of a PNG file, for hyperfine to compare the ways side by side:
//     png_rows_bench rows|libpng|inflate|check FILE.png
// rows: the row reader (openPngRows), 64 rows a batch; libpng: a whole decode through
// libpng with the whole decoder's transforms into a whole picture; inflate: zlib's
// inflate of the image data alone (the floor of any decoder); check: exit status 0 when
// the row reader gives libpng's picture. Prints a checksum.
//     png_rows_bench screenshot WIDTH HEIGHT OUT.bmp
// writes a screenshot-like 24-bit bitmap (flat panels, text-like strokes, a photo inset).

#include "picture/png/PngRows.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> readAll(const char *name)
{
    std::vector<unsigned char> bytes;
    FILE *f = std::fopen(name, "rb");
    if (!f)
        return bytes;
    unsigned char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

unsigned long rows(const char *name)
{
    auto reader = tamvid::openPngRows(name);
    if (!reader) {
        std::fprintf(stderr, "no row reader\n");
        std::exit(1);
    }
    const int w = reader->width(), h = reader->height(), batch = 64;
    std::vector<std::uint8_t> out(std::size_t(w) * 4 * batch);
    unsigned long sum = 0;
    for (int y = 0; y < h; y += batch) {
        const int n = std::min(batch, h - y);
        reader->readRows(n, out.data());
        sum += out[std::size_t(n - 1) * std::size_t(w) * 4];
    }
    return sum;
}

struct Memory {
    const unsigned char *p;
    std::size_t left;
};

void readMemory(png_structp png, png_bytep out, png_size_t n)
{
    auto *m = static_cast<Memory *>(png_get_io_ptr(png));
    if (n > m->left)
        png_error(png, "short");
    std::memcpy(out, m->p, n);
    m->p += n;
    m->left -= n;
}

std::vector<unsigned char> libpngPicture(const char *name)
{
    const std::vector<unsigned char> bytes = readAll(name);
    Memory m{bytes.data(), bytes.size()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        std::exit(1);
    png_set_read_fn(png, &m, readMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::vector<unsigned char> picture(w * h * 4);
    std::vector<png_bytep> rowPointers(h);
    for (std::size_t y = 0; y < h; ++y)
        rowPointers[y] = picture.data() + y * w * 4;
    png_read_image(png, rowPointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    // The whole decoder then composites on white, one more pass over the picture.
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        const unsigned alpha = picture[i + 3];
        for (int c = 0; c < 3 && alpha != 255; ++c)
            picture[i + c] = (unsigned char)((picture[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
        picture[i + 3] = 0;
    }
    return picture;
}

unsigned long libpng(const char *name)
{
    return libpngPicture(name).back();
}

// 0 when the row reader gives libpng's picture.
int check(const char *name)
{
    const std::vector<unsigned char> whole = libpngPicture(name);
    auto reader = tamvid::openPngRows(name);
    if (!reader)
        return 1;
    const std::size_t rowBytes = std::size_t(reader->width()) * 4;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < reader->height(); ++y) {
        reader->readRows(1, row.data());
        if (std::memcmp(row.data(), whole.data() + std::size_t(y) * rowBytes, rowBytes) != 0) {
            std::fprintf(stderr, "row %d differs\n", y);
            return 1;
        }
    }
    return 0;
}

// The file read 256 KiB at a time, its IDAT data inflated into 256 KiB of output, as the
// row reader reads it, without the rest of the row reader's work (no CRC, no filters).
unsigned long inflateOnly(const char *name)
{
    FILE *f = std::fopen(name, "rb");
    if (!f)
        std::exit(1);
    std::vector<unsigned char> in(1 << 18), out(1 << 18);
    std::size_t have = std::fread(in.data(), 1, in.size(), f), at = 8;
    auto need = [&](std::size_t n) { // n bytes from at on in the buffer
        if (have - at >= n)
            return true;
        std::memmove(in.data(), in.data() + at, have - at);
        have -= at;
        at = 0;
        have += std::fread(in.data() + have, 1, in.size() - have, f);
        return have >= n;
    };
    z_stream z{};
    inflateInit(&z);
    unsigned long total = 0;
    int ret = Z_OK;
    while (ret == Z_OK && need(8)) {
        std::size_t length = std::size_t(in[at]) << 24 | in[at + 1] << 16 | in[at + 2] << 8 | in[at + 3];
        const bool idat = std::memcmp(&in[at + 4], "IDAT", 4) == 0;
        at += 8;
        while (length > 0 && need(1)) {
            const std::size_t n = std::min(length, have - at);
            if (idat) {
                z.next_in = &in[at];
                z.avail_in = uInt(n);
                while (z.avail_in > 0 && ret == Z_OK) {
                    z.next_out = out.data();
                    z.avail_out = uInt(out.size());
                    ret = inflate(&z, Z_NO_FLUSH);
                    total += out.size() - z.avail_out;
                }
            }
            at += n;
            length -= n;
        }
        if (!need(4))
            break;
        at += 4;
    }
    inflateEnd(&z);
    std::fclose(f);
    return total;
}

int screenshot(long w, long h, const char *name)
{
    FILE *f = std::fopen(name, "wb");
    if (!f)
        return 1;
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    unsigned char head[54] = {'B', 'M'};
    auto le32 = [&](int at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            head[at + k] = (unsigned char)(v >> (8 * k));
    };
    le32(2, std::uint32_t(54 + stride * std::size_t(h)));
    le32(10, 54);
    le32(14, 40);
    le32(18, std::uint32_t(w));
    le32(22, std::uint32_t(h));
    head[26] = 1;
    head[28] = 24;
    std::fwrite(head, 1, 54, f);
    std::vector<unsigned char> row(stride);
    std::uint32_t seed = 7;
    for (long i = 0; i < h; ++i) {
        const long y = h - 1 - i;
        for (long x = 0; x < w; ++x) {
            unsigned char c[3] = {240, 240, 240}; // window background
            if (y < 60)
                c[0] = 180, c[1] = 120, c[2] = 60; // title bar
            else if (x < 400)
                c[0] = c[1] = c[2] = 225; // side panel
            const bool textLine = (y % 24) >= 6 && (y % 24) < 18 && (x % 700) < 520 && y > 80;
            if (textLine && ((x * 7 + y * 3) % 11 < 3 || (x % 9) == 0))
                c[0] = c[1] = c[2] = 20; // glyph strokes
            if (x > w / 2 && x < w / 2 + 1600 && y > h / 3 && y < h / 3 + 1200) { // a photo inset
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                c[0] = (unsigned char)std::clamp(int(x % 256) + grain, 0, 255);
                c[1] = (unsigned char)std::clamp(int(y % 256) + grain, 0, 255);
                c[2] = (unsigned char)std::clamp(int((x + y) % 256) + grain, 0, 255);
            }
            std::memcpy(&row[std::size_t(x) * 3], c, 3);
        }
        std::fwrite(row.data(), 1, stride, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "screenshot") == 0)
        return screenshot(std::atol(argv[2]), std::atol(argv[3]), argv[4]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_rows_bench rows|libpng|inflate FILE.png\n");
        return 2;
    }
    unsigned long sum = 0;
    if (std::strcmp(argv[1], "check") == 0)
        return check(argv[2]);
    if (std::strcmp(argv[1], "rows") == 0)
        sum = rows(argv[2]);
    else if (std::strcmp(argv[1], "libpng") == 0)
        sum = libpng(argv[2]);
    else
        sum = inflateOnly(argv[2]);
    std::printf("%lu\n", sum);
    return 0;
}
