/*
 * Writes a bitmap to a byte sink as an uncompressed BMP from a 32-bit copy, leaving the caller's
 * bitmap unconverted and writing nothing for an empty one.
 */
#include "BmpCodec.h"

#include "FileIO.h"
#include "TBitmap.h"

namespace tamvid {

// Placeholder until the full writer lands: 32 bits, 40-byte header, bottom row first.
void writeBmp(const TBitmap &bitmap, ByteSink &sink)
{
    if (bitmap.empty())
        return;
    TBitmap b(bitmap);
    b.convertTo32();
    std::uint32_t w = std::uint32_t(b.width()), h = std::uint32_t(b.height());
    // Four-byte pixels need no row padding: 2 by 3 pixels give 24 image bytes and a file size of
    // 78.
    std::uint32_t image = 4 * w * h;
    sink.write("BM", 2);
    sink.writeU32(54 + image);
    sink.writeU32(0);
    sink.writeU32(54);
    sink.writeU32(40);
    sink.writeU32(w);
    sink.writeU32(h);
    sink.writeU16(1);
    sink.writeU16(32);
    sink.writeU32(0);
    sink.writeU32(image);
    for (int i = 0; i < 4; ++i)
        sink.writeU32(0);
    for (int y = b.height() - 1; y >= 0; --y)
        sink.write(b.scanLine(y), 4 * w);
}

} // namespace tamvid
