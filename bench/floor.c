/* The floor: the least work that hiding a message in a 24-bit bitmap and reading it back
 * can do, written as a plain C program with malloc and read/write. tamvid-cli is
 * measured against it. Only the uncompressed 24-bit bottom-up or top-down form is read.
 *
 *     floor hide ORIGINAL.bmp MESSAGE TARGET.bmp
 *         read the 24-bit original, widen it to 32 bits, flip bit 0 of red for every 1
 *         bit of the message (most significant bit first, pixel i at (i mod W, i div W)),
 *         write a 32-bit bitmap file.
 *     floor reveal ORIGINAL.bmp TARGET.bmp
 *         read both, compare along the same walk (a pixel that differs is a 1 bit), and
 *         write the bytes before the first zero byte to standard output.
 *
 * Run with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 so that its large buffers are backed by
 * transparent huge pages: without that, most of its time is page faults. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what)
{
    fprintf(stderr, "floor: %s\n", what);
    exit(1);
}

static uint8_t *readAll(const char *name, size_t *size)
{
    int fd = open(name, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        die("cannot open a file");
    *size = (size_t)st.st_size;
    uint8_t *p = malloc(*size ? *size : 1);
    if (!p)
        die("out of memory");
    size_t done = 0;
    while (done < *size) {
        ssize_t n = read(fd, p + done, *size - done);
        if (n <= 0)
            die("read error");
        done += (size_t)n;
    }
    close(fd);
    return p;
}

static uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
static void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t *p, uint32_t v) { put16(p, v); put16(p + 2, v >> 16); }

struct Bmp {
    const uint8_t *pixels; /* first row in the file */
    long w, h;
    int bits;
    int topDown;
    size_t stride;
};

static struct Bmp parse(const uint8_t *f, size_t size)
{
    struct Bmp b;
    if (size < 54 || f[0] != 'B' || f[1] != 'M')
        die("not a bitmap file");
    b.w = (int32_t)le32(f + 18);
    int32_t h = (int32_t)le32(f + 22);
    b.topDown = h < 0;
    b.h = h < 0 ? -(long)h : h;
    b.bits = f[28] | (f[29] << 8);
    if (b.bits != 24 && b.bits != 32)
        die("only 24 and 32 bits");
    b.stride = (((size_t)b.w * (size_t)b.bits + 31) / 32) * 4;
    uint32_t offset = le32(f + 10);
    if (b.w <= 0 || offset > size || (size - offset) / b.stride < (size_t)b.h)
        die("short file");
    b.pixels = f + offset;
    return b;
}

/* Row y (0 = top) of a bitmap. */
static const uint8_t *row(const struct Bmp *b, long y)
{
    return b->pixels + (size_t)(b->topDown ? y : b->h - 1 - y) * b->stride;
}

static int hide(const char *originalName, const char *messageName, const char *targetName)
{
    size_t fileSize, messageSize;
    uint8_t *file = readAll(originalName, &fileSize);
    uint8_t *message = readAll(messageName, &messageSize);
    struct Bmp b = parse(file, fileSize);
    if (b.bits != 24)
        die("the original must have 24 bits");

    const size_t outStride = (size_t)b.w * 4;
    const size_t imageBytes = outStride * (size_t)b.h;
    uint8_t *out = malloc(54 + imageBytes);
    if (!out)
        die("out of memory");
    memset(out, 0, 54);
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, (uint32_t)(54 + imageBytes));
    put32(out + 10, 54);
    put32(out + 14, 40);
    put32(out + 18, (uint32_t)b.w);
    put32(out + 22, (uint32_t)b.h);
    put16(out + 26, 1);
    put16(out + 28, 32);
    put32(out + 34, (uint32_t)imageBytes);
    uint8_t *pixels = out + 54;

    /* Widen, keeping the rows bottom first as the file wants them. */
    for (long y = 0; y < b.h; ++y) {
        const uint8_t *s = row(&b, y);
        uint8_t *d = pixels + (size_t)(b.h - 1 - y) * outStride;
        for (long x = 0; x < b.w; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0;
        }
    }
    free(file);

    /* One bit per pixel; bit 0 of red is the third byte of a pixel. */
    uint64_t total = (uint64_t)b.w * (uint64_t)b.h;
    for (uint64_t i = 0; i < (uint64_t)messageSize * 8 && i < total; ++i) {
        if (message[i / 8] & (0x80 >> (i % 8))) {
            long x = (long)(i % (uint64_t)b.w), y = (long)(i / (uint64_t)b.w);
            pixels[(size_t)(b.h - 1 - y) * outStride + (size_t)x * 4 + 2] ^= 1;
        }
    }

    int fd = open(targetName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        die("cannot create the target");
    size_t done = 0, size = 54 + imageBytes;
    while (done < size) {
        ssize_t n = write(fd, out + done, size - done);
        if (n <= 0)
            die("write error");
        done += (size_t)n;
    }
    if (close(fd) != 0)
        die("write error");
    free(out);
    free(message);
    return 0;
}

static int reveal(const char *originalName, const char *targetName)
{
    size_t originalSize, targetSize;
    uint8_t *originalFile = readAll(originalName, &originalSize);
    uint8_t *targetFile = readAll(targetName, &targetSize);
    struct Bmp a = parse(originalFile, originalSize);
    struct Bmp t = parse(targetFile, targetSize);
    if (a.w != t.w || a.h != t.h)
        die("the pictures differ in size");
    const int abpp = a.bits / 8, tbpp = t.bits / 8;

    size_t capacity = 1 << 16, length = 0;
    char *text = malloc(capacity);
    unsigned value = 0, count = 0;
    for (long y = 0; y < a.h; ++y) {
        const uint8_t *p = row(&a, y), *q = row(&t, y);
        for (long x = 0; x < a.w; ++x, p += abpp, q += tbpp) {
            value = (value << 1) | (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]);
            if (++count < 8)
                continue;
            if (value == 0)
                goto done;
            if (length == capacity && !(text = realloc(text, capacity *= 2)))
                die("out of memory");
            text[length++] = (char)value;
            value = count = 0;
        }
    }
done:
    fwrite(text, 1, length, stdout);
    free(text);
    free(originalFile);
    free(targetFile);
    return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "hide") == 0)
        return hide(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "reveal") == 0)
        return reveal(argv[2], argv[3]);
    fprintf(stderr, "usage: floor hide ORIGINAL MESSAGE TARGET | floor reveal ORIGINAL TARGET\n");
    return 2;
}
