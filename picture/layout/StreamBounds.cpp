/*
 * Estimates from the first bytes of a picture how many bytes are worth reading from a source whose
 * length is not known, such as a pipe. streamByteBound chooses a format's function, which reads
 * sizes from the header and allows for the worst coding of that many pixels, or follows declared
 * lengths. When the start is too short to judge, the answer leaves room for more header bytes. The
 * functions keep no state, so they can be asked again with a longer start. readPictureFile uses
 * the estimate through streamBoundFor, except for regular files, which it reads whole.
 */
#include "picture/layout/StreamBounds.h"

#include "base/ByteReader.h"
#include "base/Limits.h"
#include "picture/layout/PictureBytes.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvid {

namespace {

// The ceiling that keeps a size declared in a header from asking for an unlimited read.
std::uint64_t capped(std::uint64_t bytes)
{
    return std::min(bytes, limits::kMaxStreamPictureBytes);
}

std::uint64_t bitmapBound(ByteView b)
{
    if (b.size() < 30)
        return limits::kMaxStreamMetadataBytes;
    const std::uint32_t infoSize = loadLE32(b.data() + 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    // The 12-byte header has unsigned 16-bit sizes and no compression field, so the compression
    // stays 0.
    if (infoSize == 12) {
        width = loadLE16(b.data() + 18);
        height = loadLE16(b.data() + 20);
        bits = loadLE16(b.data() + 24);
    } else if (infoSize >= 16 && b.size() >= 34) {
        // Reading compression at 30 to 33 is why this branch needs 34 bytes. Both sizes are signed
        // here.
        width = std::int32_t(loadLE32(b.data() + 18));
        height = std::int32_t(loadLE32(b.data() + 22));
        bits = loadLE16(b.data() + 28);
        compression = loadLE32(b.data() + 30);
    } else {
        return b.size(); // no header the reader takes
    }
    // A negative height marks rows stored top down. The value is already 64 bits wide, so negating
    // the lowest 32-bit number fits.
    height = height < 0 ? -height : height;
    // Headers, colour masks and a full colour table; the pixels where the file header
    // says, when that is near.
    const std::uint64_t headers = 14 + std::uint64_t(infoSize) + 16 + 256 * 4;
    const std::uint64_t offset = loadLE32(b.data() + 10);
    // An offset smaller than the headers allowed for does not shrink the bound, and one too far
    // off is ignored. With a 40-byte info header, headers is 14 + 40 + 16 + 1024 = 1094, so an
    // offset of 54 gives 1094.
    const std::uint64_t pixelStart = offset <= headers + limits::kMaxStreamMetadataBytes ? std::max(offset, headers) : headers;
    if (width <= 0 || height <= 0 || bits == 0 || bits > 64)
        return pixelStart;
    // Returning what is already held asks for nothing more; it also keeps disallowed sizes out of
    // the products below.
    if (!limits::bitmapSizeAllowed(width, height))
        return b.size();
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, which become 8 words or 32
    // bytes.
    const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
    std::uint64_t data = std::uint64_t(height) * stride;
    // Each row may add a two-byte end code, and the picture one more: 10 x 2 pixels give 2 * 22 +
    // 2 = 46 bytes.
    if (compression == 1 || compression == 2) // run-length: a code of two bytes at worst per pixel
        data = std::uint64_t(height) * (2 * std::uint64_t(width) + 2) + 2;
    return capped(pixelStart + data);
}

std::uint64_t jpegBound(ByteView b)
{
    std::uint64_t at = 2;
    // Walks the segments after the start marker until a frame header gives the size, giving up
    // once the metadata allowance is used.
    while (at < limits::kMaxStreamMetadataBytes) {
        // A segment may reach beyond the bytes held, and then its successor's marker is not here
        // yet. A segment's length has 16 bits, so 65536 more bytes cover it.
        if (at + 4 > b.size())
            return at + 4 + 65536; // the next segment first
        if (b[at] != 0xFF)
            return at; // no marker where one must be: the decoder stops here
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return at + 2; // no frame before the end or the first scan
        const std::uint64_t length = loadBE16(b.data() + std::size_t(at + 2));
        if (length < 2)
            return at + 4;
        // C4, C8 and CC lie within the range of frame markers but do not start a frame, so their
        // bytes must not be read as a size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 10 > b.size())
                return at + 2 + length;
            // Behind the marker, the length and one byte of precision come height, width and the
            // component count, at 5, 7 and 9.
            const std::uint64_t height = loadBE16(b.data() + std::size_t(at + 5));
            const std::uint64_t width = loadBE16(b.data() + std::size_t(at + 7));
            const std::uint64_t components = b[std::size_t(at + 9)];
            // Every 8 x 8 block of a component at its worst coding, a few bits a
            // coefficient: three bytes a sample is more than any encoder writes.
            return capped(at + width * height * std::max<std::uint64_t>(components, 1) * 3 + limits::kMaxStreamMetadataBytes);
        }
        // The length includes its own two bytes but not the marker, hence the 2.
        at += 2 + length;
    }
    return at;
}

std::uint64_t pngBound(ByteView b)
{
    // The signature takes 8 bytes and the IHDR chunk 25, so the fields read below are all present
    // from 33 on.
    if (b.size() < 33)
        return limits::kMaxStreamMetadataBytes;
    if (std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return b.size();
    const std::uint32_t width = loadBE32(b.data() + 16), height = loadBE32(b.data() + 20);
    if (width == 0 || height == 0 || !limits::bitmapSizeAllowed(width, height))
        return b.size();
    // Bit depth, colour type and interlace method sit at 24, 25 and 28. The sum returned adds a
    // 64th of this for block and chunk overhead: 64000 bytes gain 1000, besides the fixed
    // allowances.
    const std::uint64_t inflated = picturebytes::pngInflatedBytes(width, height, b[24], b[25], b[28] != 0);
    // Stored deflate blocks add 5 bytes in 65535, chunk headers 12 bytes a chunk (chunks
    // of at least a kilobyte).
    return capped(33 + inflated + inflated / 64 + 4096 + limits::kMaxStreamMetadataBytes);
}

std::uint64_t gifBound(ByteView b)
{
    if (b.size() < 13)
        return limits::kMaxStreamMetadataBytes;
    // Doubled below, since a twelve-bit code takes 1.5 bytes and the rest covers the sub-block
    // lengths: 100 x 100 pixels allow 20000 bytes. The first factor is widened so the product is
    // made in 64 bits.
    const std::uint64_t pixels = std::uint64_t(loadLE16(b.data() + 6)) * loadLE16(b.data() + 8);
    // Twelve-bit codes for every pixel, in sub-blocks of 255 bytes.
    return capped(13 + 768 + pixels * 2 + limits::kMaxStreamMetadataBytes);
}

std::uint64_t webpBound(ByteView b)
{
    if (b.size() < 12)
        return limits::kMaxStreamMetadataBytes;
    // The RIFF size leaves out the 8 bytes up to its own end, and one more byte allows for
    // padding.
    return capped(8 + std::uint64_t(loadLE32(b.data() + 4)) + 1);
}

std::uint64_t tiffBound(ByteView b)
{
    if (b.size() < 8)
        return limits::kMaxStreamMetadataBytes;
    // The first byte gives the byte order, which the two readers below apply to each number. They
    // do no range test, so the position must be checked before they are called.
    const bool little = b[0] == 'I';
    auto u16 = [&](std::uint64_t at) {
        const std::uint8_t *p = b.data() + std::size_t(at);
        return little ? loadLE16(p) : loadBE16(p);
    };
    auto u32 = [&](std::uint64_t at) {
        const std::uint8_t *p = b.data() + std::size_t(at);
        return little ? loadLE32(p) : loadBE32(p);
    };
    if (u16(2) == 43)
        return limits::kMaxStreamPictureBytes; // BigTIFF: its offsets are not followed here
    const std::uint64_t ifd = u32(4);
    // The directory cannot start inside the 8-byte header, so no more is asked for.
    if (ifd < 8)
        return b.size();
    // The entry count itself is not here yet; the bound reaches it and leaves room for the entries
    // after it.
    if (ifd + 2 > b.size())
        return capped(ifd + 2 + 65536);
    const std::uint64_t entries = u16(ifd);
    // Entries take 12 bytes each, between a 2-byte count and the 4-byte offset of the next
    // directory: 10 entries at 8 end at 134. The loop below relies on the whole directory being
    // present.
    const std::uint64_t end = ifd + 2 + entries * 12 + 4;
    if (end > b.size())
        return capped(end);
    std::uint64_t width = 0, height = 0, samples = 1, bits = 8;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t e = ifd + 2 + i * 12;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        // A 16-bit value fills the first two bytes of the 4-byte field, so reading four would give
        // a wrong number in big-endian files.
        const std::uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        // Tags not found leave the starting values. A missing width or height stays 0, while
        // samples and bits are clamped so that the product below stays sensible.
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
        else if (tag == 277)
            samples = std::clamp<std::uint64_t>(value, 1, 16);
        else if (tag == 258 && u32(e + 4) == 1)
            bits = std::clamp<std::uint64_t>(value, 1, 64);
    }
    if (!limits::bitmapSizeAllowed(std::int64_t(width), std::int64_t(height)))
        return b.size();
    // The samples at their worst coding (twelve-bit codes a byte), wherever they lie.
    const std::uint64_t raw = width * height * samples * bits / 8;
    // Twelve bits for each byte is three halves: 3000 raw bytes allow 4500. The end of the
    // directory is added since the samples may lie after it.
    return capped(end + raw * 3 / 2 + limits::kMaxStreamMetadataBytes);
}

std::uint64_t isoBound(ByteView b)
{
    std::uint64_t at = 0;
    // Sixteen bytes cover a header with a 64-bit size, so either form can be read without another
    // test.
    while (at + 16 <= b.size()) {
        // Box types are taken to be printable ASCII; other bytes mean that the last box has ended
        // and something else follows.
        for (int i = 4; i < 8; ++i) {
            if (b[std::size_t(at + i)] < 0x20 || b[std::size_t(at + i)] > 0x7E)
                return at; // not a box: the file's structure ends here
        }
        std::uint64_t size = loadBE32(b.data() + std::size_t(at));
        if (size == 1)
            size = loadBE64(b.data() + std::size_t(at + 8));
        else if (size == 0)
            return limits::kMaxStreamPictureBytes; // to the end of the file
        if (size < 8)
            return at;
        // Written as a subtraction so that a huge 64-bit size cannot wrap; the position stays
        // within the ceiling throughout.
        if (size > limits::kMaxStreamPictureBytes - at)
            return limits::kMaxStreamPictureBytes;
        at += size;
    }
    // The walk has gone past the bytes held, so the bound takes in the next header too. After a
    // 32-byte box and one of 5000 the position is 5032 and the answer 5048, before the cap.
    return capped(at + 16);
}

std::uint64_t metafileBound(ByteView b)
{
    // An enhanced metafile opens with record type 1 and gives its total size at 48; 88 is the
    // least assumed when that number is smaller.
    if (b.size() >= 52 && b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0)
        return capped(std::max<std::uint64_t>(loadLE32(b.data() + 48), 88));
    // The size at 28 counts 16-bit words and starts after the 22-byte placeable header: 500 words
    // give 1022 bytes.
    if (b.size() >= 32 && b[0] == 0xD7)
        return capped(22 + 2 * std::uint64_t(loadLE32(b.data() + 28)));
    return limits::kMaxStreamMetadataBytes;
}

std::uint64_t iconBound(ByteView b)
{
    if (b.size() < 6)
        return limits::kMaxStreamMetadataBytes;
    const std::uint64_t count = loadLE16(b.data() + 4);
    const std::uint64_t directory = 6 + 16 * count;
    // The whole directory has to be read before the image positions in it can be used.
    if (directory > b.size())
        return directory;
    std::uint64_t end = directory;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t e = std::size_t(6 + 16 * i);
        // Takes the furthest end of the listed images, offset plus size, since they may be stored
        // in any order. The first operand is widened so the sum is made in 64 bits.
        end = std::max(end, std::uint64_t(loadLE32(b.data() + e + 12)) + loadLE32(b.data() + e + 8));
    }
    // An icon image is at most kMaxIconSide on a side: 32 bits a pixel and its mask.
    const std::uint64_t largest = std::uint64_t(limits::kMaxIconSide) * limits::kMaxIconSide * 5 + 4096;
    // Offsets come straight from the file, so the furthest end is limited to what the listed
    // number of largest images could fill.
    return std::min(end, directory + count * largest);
}


} // namespace

std::uint64_t streamByteBound(ExtensionKind kind, std::optional<RasterFormat> raster, ByteView start)
{
    // Stays as it is for an unknown kind or a raster without a format, so nothing beyond the start
    // is asked for.
    std::uint64_t bound = start.size();
    switch (kind) {
    case ExtensionKind::Bitmap: bound = bitmapBound(start); break;
    case ExtensionKind::Jpeg: bound = jpegBound(start); break;
    case ExtensionKind::Metafile: bound = metafileBound(start); break;
    case ExtensionKind::Icon: bound = iconBound(start); break;
    case ExtensionKind::Raster:
        if (!raster)
            break;
        switch (*raster) {
        case RasterFormat::Png: bound = pngBound(start); break;
        case RasterFormat::Gif: bound = gifBound(start); break;
        case RasterFormat::Webp: bound = webpBound(start); break;
        case RasterFormat::Tiff: bound = tiffBound(start); break;
        case RasterFormat::Heic:
        case RasterFormat::Avif: bound = isoBound(start); break;
        }
        break;
    case ExtensionKind::Unknown: break;
    }
    // A format function may answer with less than is already held, for instance where the
    // structure breaks off; the bound does not go below those bytes.
    return std::max<std::uint64_t>(bound, start.size());
}

StreamBound streamBoundFor(ExtensionKind kind, std::optional<RasterFormat> raster)
{
    // Kind and format are captured by value, so the function stays usable after this call has
    // returned.
    return [kind, raster](ByteView bytes) { return streamByteBound(kind, raster, bytes); };
}

FileBytes readPictureFile(const std::string &fileName, ExtensionKind kind, std::optional<RasterFormat> raster)
{
    struct stat st;
    const int fd = openForReading(fileName, st);
    // Closes the descriptor on each way out, including an exception thrown while reading.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A regular file has a definite end, so no estimate is needed; other sources, such as pipes,
    // may go on without one.
    if (S_ISREG(st.st_mode))
        return readAll(fd);
    // The empty view says that no bytes were taken from the descriptor beforehand.
    return readRest(fd, ByteView(), streamBoundFor(kind, raster));
}

} // namespace tamvid
