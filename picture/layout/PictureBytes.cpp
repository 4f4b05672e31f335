/*
 * Counts the bytes that carry picture data by walking each format's own chunks, blocks or codes,
 * without decompressing them. ofRaster picks the walk for a raster format; JPEG and run-length
 * bitmaps have entry points of their own. The walks share held and typeIs, which keep lengths
 * declared by a file from counting or reading bytes it lacks. pngInflatedBytes differs in that it
 * reads no file and computes a size from header values.
 */
#include "picture/layout/PictureBytes.h"

#include <algorithm>
#include <cstring>

namespace tamvid {

namespace {

// The bytes of [at, at + length) that the file holds.
std::uint64_t held(ByteView b, std::uint64_t at, std::uint64_t length)
{
    // Keeps the subtraction below from wrapping when a declared length has carried the position
    // past the end.
    if (at >= b.size())
        return 0;
    return std::min<std::uint64_t>(length, b.size() - at);
}

// False when fewer than four bytes are left, so callers may test a type close to the end of the
// file.
bool typeIs(ByteView b, std::size_t at, const char *type)
{
    return at + 4 <= b.size() && std::memcmp(b.data() + at, type, 4) == 0;
}

} // namespace

namespace picturebytes {

std::uint64_t png(ByteView b)
{
    std::uint64_t total = 0;
    // Chunks start after the 8-byte signature, and a header of length and type must be whole to be
    // read.
    for (std::uint64_t at = 8; at + 8 <= b.size();) {
        const std::uint64_t length = loadBE32(b.data() + std::size_t(at));
        // PNG limits a chunk length to 31 bits; a larger one means the structure is broken and the
        // next position cannot be relied on.
        if (length > 0x7FFFFFFFu)
            break;
        if (typeIs(b, std::size_t(at + 4), "IDAT"))
            total += held(b, at + 8, length);
        if (typeIs(b, std::size_t(at + 4), "IEND"))
            break;
        // Length, type and checksum take 12 bytes besides the data, so an IHDR of 13 bytes at 8
        // leads to 33.
        at += 12 + length;
    }
    return total;
}

std::uint64_t pngInflatedBytes(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    // Colour type 2 is RGB, 4 grey with alpha and 6 RGB with alpha; grey and palette pictures have
    // one sample a pixel.
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t bits = std::uint64_t(std::clamp(bitDepth, 1, 16)) * std::uint64_t(channels);
    // Samples are packed and each row is rounded up to whole bytes: 10 pixels of 1 bit take 2
    // bytes and the filter byte, 3 in all. A pass without columns has no rows, hence no filter
    // bytes either.
    auto rows = [&](std::uint64_t w, std::uint64_t h) { return w == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
    if (!interlaced)
        return rows(width, height);
    // First column, first row, column step and row step of each interlace pass.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto &p : kPass) {
        // Rounds up the columns a pass takes: with width 10, the first pass has (10 + 7) / 8 = 2,
        // columns 0 and 8. The test before it stops the unsigned subtraction from wrapping in
        // narrow pictures.
        const std::uint64_t w = width > std::uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint64_t h = height > std::uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(w, h);
    }
    return total;
}

std::uint64_t jpeg(ByteView b)
{
    // The bytes in memory, read as countJpegScans reads them.
    struct InMemory {
        ByteView b;
        std::uint64_t size() const { return b.size(); }
        bool byteAt(std::uint64_t pos, std::uint8_t &value) const
        {
            // No range test is needed, because countJpegScans compares each position with size()
            // before asking for it.
            value = b[std::size_t(pos)];
            return true;
        }
        std::uint64_t findFF(std::uint64_t pos) const
        {
            const void *ff = std::memchr(b.data() + pos, 0xFF, std::size_t(b.size() - pos));
            return ff ? std::uint64_t(static_cast<const std::uint8_t *>(ff) - b.data()) : b.size();
        }
    } bytes{b};
    // An answer that is always false makes the count run over the whole file.
    return countJpegScans(bytes, [](std::uint64_t) { return false; });
}

std::uint64_t gif(ByteView b)
{
    if (b.size() < 13)
        return 0;
    std::size_t at = 13;
    // The table has 2 << n colours of 3 bytes, so n = 7 gives 768 bytes. It may carry the position
    // past the end, which the loops below test for.
    if (b[10] & 0x80)
        at += 3 * (std::size_t(2) << (b[10] & 7));
    // Steps over sub-blocks up to the empty one that closes them. The sum takes their data but not
    // the length bytes; extensions pass null, as their data is no picture.
    auto skipBlocks = [&](std::size_t &p, std::uint64_t *sum) {
        while (p < b.size()) {
            const std::size_t length = b[p++];
            if (length == 0)
                return;
            if (sum)
                *sum += held(b, p, length);
            p += length;
        }
    };
    while (at < b.size()) {
        const std::uint8_t kind = b[at++];
        if (kind == 0x21) {
            ++at; // the label
            skipBlocks(at, nullptr);
        } else if (kind == 0x2C) {
            if (at + 9 > b.size())
                return 0;
            // The flags end the 9-byte image descriptor and use the same bits as the global table
            // for a local one.
            const std::uint8_t flags = b[at + 8];
            at += 9;
            if (flags & 0x80)
                at += 3 * (std::size_t(2) << (flags & 7));
            ++at; // the smallest code size
            std::uint64_t total = 0;
            skipBlocks(at, &total);
            return total;
        } else {
            return 0;
        }
    }
    return 0;
}

std::uint64_t webp(ByteView b)
{
    if (b.size() < 12)
        return 0;
    // The RIFF size counts from byte 8. Taking the smaller value leaves out bytes after the
    // container and keeps the header reads inside the view.
    const std::uint64_t riffEnd = std::min<std::uint64_t>(b.size(), 8 + std::uint64_t(loadLE32(b.data() + 4)));
    std::uint64_t total = 0;
    // The lambda receives itself in order to recurse. Inside a frame top is false, so a nested
    // ANMF is not entered.
    auto walk = [&](std::uint64_t at, std::uint64_t end, bool top, auto &self) -> void {
        while (at + 8 <= end) {
            const std::uint64_t size = loadLE32(b.data() + std::size_t(at + 4));
            if (typeIs(b, std::size_t(at), "VP8 ") || typeIs(b, std::size_t(at), "VP8L") || typeIs(b, std::size_t(at), "ALPH"))
                total += std::min(held(b, at + 8, size), end - at - 8);
            if (top && typeIs(b, std::size_t(at), "ANMF")) {
                // A frame chunk has 16 bytes of position, size and flags between its header and
                // its own chunks.
                self(at + 8 + 16, std::min(end, at + 8 + size), false, self);
                return; // the first frame only
            }
            // Chunks are padded to an even length, so a size of 5 moves on by 14.
            at += 8 + size + (size & 1);
        }
    };
    walk(12, riffEnd, true, walk);
    return total;
}

std::uint64_t bitmapRunLength(ByteView pixels, std::int64_t height, bool rle4)
{
    std::size_t at = 0;
    std::int64_t row = 0;
    const std::size_t n = pixels.size();
    while (at + 2 <= n) {
        const std::uint8_t count = pixels[at], code = pixels[at + 1];
        at += 2;
        if (count != 0)
            continue; // a run of count pixels
        if (code == 0) {
            // The row is done; after the last one, what follows is not used by the picture. The
            // position returned is just behind the code.
            if (++row >= height)
                return at;
        } else if (code == 1) {
            return at;
        } else if (code == 2) {
            if (at + 2 > n)
                return n;
            // A jump holds a column and a row step, and only the rows matter for finding the end.
            row += pixels[at + 1];
            at += 2;
            if (row >= height)
                return at;
        } else {
            // A literal run of code pixels, two to a byte in the 4-bit form, padded to an even
            // length: 5 pixels take 3 bytes there and 5 otherwise, stored as 4 and 6.
            const std::size_t bytes = rle4 ? (std::size_t(code) + 1) / 2 : code;
            at += (bytes + 1) & ~std::size_t(1);
        }
    }
    // A literal run cut off by the end of the data can leave the position beyond it.
    return std::min(at, n);
}

std::uint64_t ofRaster(RasterFormat format, ByteView file)
{
    switch (format) {
    case RasterFormat::Png: return png(file);
    case RasterFormat::Webp: return webp(file);
    case RasterFormat::Gif: return gif(file);
    case RasterFormat::Heic:
    case RasterFormat::Avif: return iso(file);
    case RasterFormat::Tiff: break;
    }
    return file.size();
}

} // namespace picturebytes

} // namespace tamvid
