/* Writes a photograph-like 24-bit bitmap file (smooth gradients with a little grain, so
 * that a JPEG made from it has a realistic size) for the benchmarks:
 *     make_picture WIDTH HEIGHT OUT.bmp [BITS]
 * BITS is 24 (the default) or 32. At quality 90 its JPEG takes about 3 bits a pixel,
 * as a camera's does. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void le16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void le32(uint8_t *p, uint32_t v) { le16(p, v); le16(p + 2, v >> 16); }

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: make_picture WIDTH HEIGHT OUT.bmp [24|32]\n");
        return 2;
    }
    long w = atol(argv[1]), h = atol(argv[2]);
    int bits = argc > 4 ? atoi(argv[4]) : 24;
    if (w <= 0 || h <= 0 || w > 100000 || h > 100000 || (bits != 24 && bits != 32)) {
        fprintf(stderr, "make_picture: bad size or depth\n");
        return 2;
    }
    size_t bpp = (size_t)bits / 8;
    size_t stride = ((size_t)w * bpp + 3) & ~(size_t)3;
    FILE *f = fopen(argv[3], "wb");
    if (!f) {
        perror(argv[3]);
        return 1;
    }
    uint8_t head[54] = {'B', 'M'};
    le32(head + 2, (uint32_t)(54 + stride * (size_t)h));
    le32(head + 10, 54);
    le32(head + 14, 40);
    le32(head + 18, (uint32_t)w);
    le32(head + 22, (uint32_t)h);
    le16(head + 26, 1);
    le16(head + 28, (uint32_t)bits);
    le32(head + 34, (uint32_t)(stride * (size_t)h));
    le32(head + 38, 2835);
    le32(head + 42, 2835);
    fwrite(head, 1, sizeof head, f);
    uint8_t *row = calloc(1, stride);
    uint32_t seed = 12345;
    for (long i = 0; i < h; ++i) {
        long y = h - 1 - i;
        for (long x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int grain = (int)(seed >> 27) - 16;
            int r = (int)(255 * x / w), g = (int)(255 * y / h), b = (int)((x + y) * 255 / (w + h));
            int c[3] = {b + grain, g + grain, r + grain};
            for (int k = 0; k < 3; ++k)
                row[(size_t)x * bpp + (size_t)k] = (uint8_t)(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
        }
        fwrite(row, 1, stride, f);
    }
    free(row);
    return fclose(f) == 0 ? 0 : 1;
}
