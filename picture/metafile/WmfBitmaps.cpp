/*
 * Turns the bitmap records of a Windows metafile into enhanced records. Each converter reads its
 * fields at fixed offsets, stops if the view went bad, and hands plain coordinates to an emitter.
 * Records without a bitmap end in emitPatBlt; those with one go through emitPackedDib or
 * emitBitmap16, which both reduce the source to a header-and-table part and a pixel part for
 * emitStretchDib. Output is put into m_out field by field between begin and end, so the order of
 * the put calls is the record's layout. A bitmap that cannot be used writes no record.
 */
#include "picture/metafile/WmfConversion.h"

#include "base/Limits.h"
#include "picture/metafile/Dib.h"

#include <algorithm>

namespace tamvid::metafile::wmf {

void Converter::emitStretchDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                               std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                               std::uint32_t rop, std::uint32_t usage, ByteView info, ByteView bits)
{
    // Bytes before the bitmap data, and so the offset of the header part from the record's start:
    // 8 of type and size, 16 of bounds, 24 for six coordinates, 16 for offsets and sizes, 4 each
    // for usage and operation, 8 for the destination extent. It must change with the fields below.
    constexpr std::uint32_t kFixed = 80;
    m_out.begin(emr::kStretchDiBits);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putI32(xDest);
    m_out.putI32(yDest);
    m_out.putI32(xSrc);
    m_out.putI32(ySrc);
    m_out.putI32(cxSrc);
    m_out.putI32(cySrc);
    m_out.putU32(info.empty() ? 0 : kFixed);
    m_out.putU32(std::uint32_t(info.size()));
    // Must match the padding written below: 18 bytes of header and table take up 20, so the pixels
    // start at 100.
    m_out.putU32(info.empty() ? 0 : kFixed + std::uint32_t((info.size() + 3) & ~std::size_t(3)));
    m_out.putU32(std::uint32_t(bits.size()));
    m_out.putU32(usage);
    m_out.putU32(rop);
    m_out.putI32(cxDest);
    m_out.putI32(cyDest);
    m_out.putBytes(info);
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    m_out.putBytes(ByteView(zeros, ((info.size() + 3) & ~std::size_t(3)) - info.size()));
    m_out.putBytes(bits);
    m_out.end();
}

void Converter::emitPackedDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                              std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                              std::uint32_t rop, std::uint32_t usage, ByteView dib)
{
    // The usage is needed to find the pixels, as it tells what the colour table's entries are.
    // Without a size there is no place to split, so the record is dropped.
    auto headerSize = dibHeaderAndTableSize(dib, usage);
    if (!headerSize)
        return;
    emitStretchDib(xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, usage, dib.subspan(0, *headerSize),
                   dib.subspan(*headerSize));
}

// A device-dependent bitmap of the old records: width, height, bytes per row (even),
// planes, bits per pixel, then the rows top row first. Rebuilt as a top-down DIB.
void Converter::emitBitmap16(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                             std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                             std::uint32_t rop, ByteView bitmap16)
{
    RecordView b(bitmap16);
    std::int32_t width = b.i16(2), height = b.i16(4), widthBytes = b.i16(6);
    int planes = b.u8(8), bpp = b.u8(9);
    if (!b.ok() || width <= 0 || height <= 0 || widthBytes <= 0 || planes != 1)
        return;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
        return;
    // A row must hold its pixels and the record all its rows: 10 pixels at 24 bits need 240 bits,
    // so 30 bytes pass and 28 do not. This also bounds the allocation below, as padding adds at
    // most three bytes a row.
    if (std::int64_t(width) * bpp > std::int64_t(widthBytes) * 8 || !b.hasArray(10, std::uint64_t(height), std::size_t(widthBytes)))
        return;
    // DIB rows are multiples of four bytes: 10 pixels at 24 bits give (240 + 31) / 32 = 8 units,
    // so 32 bytes.
    std::size_t stride = ((std::size_t(width) * bpp + 31) / 32) * 4;
    std::vector<std::uint8_t> info(40, 0);
    storeLE32(info.data(), 40);
    storeLE32(info.data() + 4, std::uint32_t(width));
    // A negative height marks the rows as top-down, so they can be copied in the order they have.
    storeLE32(info.data() + 8, std::uint32_t(-height));
    storeLE16(info.data() + 12, 1);
    storeLE16(info.data() + 14, std::uint16_t(bpp));
    if (bpp <= 8) {
        // Without the device's palette: black and white for one bit, a grey ramp else.
        int n = 1 << bpp;
        for (int i = 0; i < n; ++i) {
            // With four bits n is 16 and entry i is 17 * i; with one bit the entries are 0 and
            // 255.
            std::uint8_t g = std::uint8_t(i * 255 / (n - 1));
            info.insert(info.end(), {g, g, g, 0});
        }
    }
    std::vector<std::uint8_t> bits(stride * std::size_t(height), 0);
    // Either row may be the longer. The shorter still holds every pixel, by the check above, and
    // what is left of a DIB row stays zero.
    std::size_t copy = std::min(stride, std::size_t(widthBytes));
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(bits.data() + stride * std::size_t(y), bitmap16.data() + 10 + std::size_t(widthBytes) * std::size_t(y), copy);
    emitStretchDib(xDest, yDest, cxDest, cyDest, xSrc, ySrc, cxSrc, cySrc, rop, kDibRgbColors, info, bits);
}

void Converter::emitPatBlt(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rop)
{
    m_out.begin(emr::kBitBlt);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putI32(x);
    m_out.putI32(y);
    m_out.putI32(w);
    m_out.putI32(h);
    m_out.putU32(rop);
    m_out.putI32(0);
    m_out.putI32(0);
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    for (float f : identity)
        m_out.putF32(f);
    for (int i = 0; i < 6; ++i)
        m_out.putU32(0); // background colour, usage, no source bitmap
    m_out.end();
}

// Bitmaps.
void Converter::patBlt(const RecordView &p, std::uint32_t)
{
    // The arguments are stored last first: height before width, y before x.
    std::uint32_t rop = p.u32(0);
    std::int32_t h = p.i16(4), w = p.i16(6), y = p.i16(8), x = p.i16(10);
    if (p.ok())
        emitPatBlt(x, y, w, h, rop);
}

void Converter::bitBlt(const RecordView &p, std::uint32_t)
{
    copyBits(p, false);
}

void Converter::dibBitBlt(const RecordView &p, std::uint32_t)
{
    copyBits(p, true);
}

// BITBLT and DIBBITBLT: operation, source position, extent, destination, bitmap.
void Converter::copyBits(const RecordView &p, bool dib)
{
    std::uint32_t rop = p.u32(0);
    // Without a bitmap the record has one reserved word more and nothing after.
    bool noBitmap = p.size() == 18;
    // The reserved word moves the extent and destination on by two bytes, the height from 8 to 10.
    // The source position goes unused in that case.
    std::size_t at = noBitmap ? 6 : 4;
    std::int32_t ySrc = p.i16(at), xSrc = p.i16(at + 2), h = p.i16(at + 4), w = p.i16(at + 6);
    std::int32_t yDest = p.i16(at + 8), xDest = p.i16(at + 10);
    if (!p.ok())
        return;
    // ok() has shown that 16 bytes are there, so the bitmap's view cannot start past the end.
    if (noBitmap)
        emitPatBlt(xDest, yDest, w, h, rop);
    else if (dib)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, w, h, rop, kDibRgbColors, p.bytes().subspan(16));
    else
        emitBitmap16(xDest, yDest, w, h, xSrc, ySrc, w, h, rop, p.bytes().subspan(16));
}

void Converter::stretchBlt(const RecordView &p, std::uint32_t)
{
    stretchBits(p, false);
}

void Converter::dibStretchBlt(const RecordView &p, std::uint32_t)
{
    stretchBits(p, true);
}

// STRETCHBLT and DIBSTRETCHBLT: as the copies, with the source's extent as well.
void Converter::stretchBits(const RecordView &p, bool dib)
{
    std::uint32_t rop = p.u32(0);
    bool noBitmap = p.size() == 22;
    // The operation, eight coordinates and the reserved word make 22 bytes; with a bitmap the
    // fixed part ends at 20, where the bitmap starts.
    std::size_t at = noBitmap ? 6 : 4;
    std::int32_t srcH = p.i16(at), srcW = p.i16(at + 2), ySrc = p.i16(at + 4), xSrc = p.i16(at + 6);
    std::int32_t h = p.i16(at + 8), w = p.i16(at + 10), yDest = p.i16(at + 12), xDest = p.i16(at + 14);
    if (!p.ok())
        return;
    if (noBitmap)
        emitPatBlt(xDest, yDest, w, h, rop);
    else if (dib)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, srcW, srcH, rop, kDibRgbColors, p.bytes().subspan(20));
    else
        emitBitmap16(xDest, yDest, w, h, xSrc, ySrc, srcW, srcH, rop, p.bytes().subspan(20));
}

void Converter::stretchDib(const RecordView &p, std::uint32_t)
{
    std::uint32_t rop = p.u32(0);
    std::uint16_t usage = p.u16(4);
    std::int32_t srcH = p.i16(6), srcW = p.i16(8), ySrc = p.i16(10), xSrc = p.i16(12);
    std::int32_t h = p.i16(14), w = p.i16(16), yDest = p.i16(18), xDest = p.i16(20);
    // This record has no form without a bitmap, so one that ends with its fixed fields draws
    // nothing.
    if (p.ok() && p.size() > 22)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, srcW, srcH, rop, usage, p.bytes().subspan(22));
}

void Converter::setDibToDev(const RecordView &p, std::uint32_t)
{
    std::uint16_t usage = p.u16(0);
    std::int32_t ySrc = p.i16(6), xSrc = p.i16(8), h = p.i16(10), w = p.i16(12);
    std::int32_t yDest = p.i16(14), xDest = p.i16(16);
    // Source and destination share one extent, so nothing is scaled; the record names no raster
    // operation, so a fixed one is passed.
    if (p.ok() && p.size() > 18)
        emitPackedDib(xDest, yDest, w, h, xSrc, ySrc, w, h, 0x00CC0020, usage, p.bytes().subspan(18));
}

} // namespace tamvid::metafile::wmf
