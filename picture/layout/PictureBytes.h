#pragma once

#include "base/ByteReader.h"
#include "picture/model/FileKind.h"

#include <algorithm>
#include <cstdint>

namespace tamvid {

// How many of a file's bytes carry its picture, read from the file's structure before
// any library decodes it: what the pixel ceiling (limits::pictureWorthFile) counts, so
// that padding, comments and metadata buy no pixels. Each walk reads only the bytes it
// is given and stops where the structure ends or breaks; bytes it cannot place count
// for nothing.
namespace picturebytes {

// A PNG file's IDAT bytes (the compressed rows of the picture shown).
std::uint64_t png(ByteView file);
// The bytes a PNG's filtered rows inflate to: one filter byte and the packed samples of
// every row, for each of the seven passes of an interlaced picture.
std::uint64_t pngInflatedBytes(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                               bool interlaced);

// A JPEG file's entropy-coded bytes: the data of every scan, up to the marker that ends
// it (restart markers included), not the tables, application segments, or anything
// after the end-of-image marker.
std::uint64_t jpeg(ByteView file);

// The count of jpeg() over any bytes: bytes.size(), bytes.byteAt(pos, value) (false when
// the byte cannot be read, which ends the count) and bytes.findFF(pos) (the first 0xFF
// at pos or after it, size() when none). Returns the count once enough(count) holds,
// which lets a caller stop reading as soon as the bytes so far are worth what it needs;
// the whole count otherwise.
template <typename Bytes, typename Enough>
std::uint64_t countJpegScans(Bytes &bytes, Enough enough)
{
    const std::uint64_t n = bytes.size();
    std::uint64_t total = 0;
    std::uint64_t at = 2;
    std::uint8_t byte = 0, marker = 0, high = 0, low = 0;
    while (at + 1 < n) {
        if (!bytes.byteAt(at, byte))
            break;
        if (byte != 0xFF) {
            // Bytes where a marker belongs: the decoder skips them to the next marker.
            at = bytes.findFF(at);
            if (at >= n)
                break;
            continue;
        }
        if (!bytes.byteAt(at + 1, marker))
            break;
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD9)
            break;
        if (marker == 0xD8 || marker == 0x01 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > n || !bytes.byteAt(at + 2, high) || !bytes.byteAt(at + 3, low))
            break;
        const std::uint64_t length = (std::uint64_t(high) << 8) | low;
        at += 2 + length;
        if (marker != 0xDA || length < 2)
            continue;
        // The scan's data: up to a marker that is neither a stuffed zero nor a restart.
        const std::uint64_t start = std::min(at, n);
        std::uint64_t p = start;
        while (p < n) {
            if (enough(total + (p - start)))
                return total + (p - start);
            p = bytes.findFF(p);
            if (p >= n) {
                p = n;
                break;
            }
            std::uint8_t next = 0;
            if (p + 1 < n && bytes.byteAt(p + 1, next) && (next == 0x00 || (next >= 0xD0 && next <= 0xD7))) {
                p += 2;
                continue;
            }
            break;
        }
        total += p - start;
        at = p;
    }
    return total;
}

// The image data sub-blocks of a GIF file's first frame.
std::uint64_t gif(ByteView file);

// A WebP file's coded picture: its VP8 or VP8L chunk and its ALPH chunk, or those of an
// animation's first frame.
std::uint64_t webp(ByteView file);

// HEIC and AVIF (ISO base media files). Raises "Bitmap image is not valid" when the file
// declares more items or item references than the library is let parse
// (limits::kMaxHeifItems, limits::kMaxHeifReferences).
void checkIsoCounts(ByteView file);
// The coded data of the primary image: the extents of the primary item and of the items
// it is derived from (a grid's tiles), each byte counted once however many tiles point
// at it. A file without a primary item (an image sequence) counts its media data.
std::uint64_t iso(ByteView file);

// The pixel data of a run-length-encoded bitmap that the picture uses: its codes up to
// the end-of-bitmap code, or up to the end of its height rows, or the data's end.
std::uint64_t bitmapRunLength(ByteView pixels, std::int64_t height, bool rle4);

// The picture-carrying bytes of a file of a raster format (the functions above; TIFF
// counts all its bytes here, its reader counts its strips itself).
std::uint64_t ofRaster(RasterFormat format, ByteView file);

} // namespace picturebytes

} // namespace tamvid
