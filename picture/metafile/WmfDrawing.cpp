/*
 * Turns the drawing records of a Windows metafile (shapes, point lists, pixels, flood fills, text)
 * into enhanced-metafile records appended to m_out. A handler reads its parameters from the
 * RecordView by byte offset, and tests ok() or the array bounds before it writes, so a record cut
 * short adds nothing and never leaves a half-written one. The old format stores parameters last to
 * first, y before x, so much of the work is reordering. Fixed-size results go out through
 * record(); those with variable data are built between begin() and end(). Apart from m_out, no
 * state passes from one record to the next.
 */
#include "picture/metafile/WmfConversion.h"

#include <algorithm>

namespace tamvid::metafile::wmf {

// Windows metafile rectangles are stored bottom, right, top, left.
void Converter::emitBox(const RecordView &p, std::uint32_t type)
{
    std::int32_t b = p.i16(0), r = p.i16(2), t = p.i16(4), l = p.i16(6);
    if (!p.ok())
        return;
    m_out.record(type, {l, t, r, b});
}

void Converter::emitPoly16(const RecordView &p, std::uint32_t type)
{
    // The points are 16-bit x, y pairs in both formats, 4 bytes each, so they are copied as they
    // stand once count is known to be non-negative and to fit.
    std::int16_t count = p.i16(0);
    if (!p.ok() || count < 0 || !p.hasArray(2, std::uint64_t(count), 4))
        return;
    m_out.begin(type);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0); // bounds: not used by playback
    m_out.putU32(std::uint32_t(count));
    m_out.putBytes(p.sub(2, std::size_t(count) * 4));
    m_out.end();
}

void Converter::emitPolyPolygon(const RecordView &p, std::uint32_t)
{
    std::uint16_t polys = p.u16(0);
    if (!p.ok() || !p.hasArray(2, polys, 2))
        return;
    // The point total decides how many bytes are copied, so it is summed before anything is
    // written. With two polygons of 3 and 4 points, the points start at 2 + 2 * 2 = 6 and take 7 *
    // 4 = 28 bytes.
    std::uint64_t total = 0;
    for (std::uint16_t i = 0; i < polys; ++i)
        total += p.u16(2 + 2 * std::size_t(i));
    std::size_t pointsAt = 2 + 2 * std::size_t(polys);
    if (!p.hasArray(pointsAt, total, 4))
        return;
    m_out.begin(emr::kPolyPolygon16);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putU32(polys);
    m_out.putU32(std::uint32_t(total));
    // The counts widen from 16 to 32 bits here, so unlike the points they cannot be copied as a
    // block.
    for (std::uint16_t i = 0; i < polys; ++i)
        m_out.putU32(p.u16(2 + 2 * std::size_t(i)));
    m_out.putBytes(p.sub(pointsAt, std::size_t(total) * 4));
    m_out.end();
}

// The string stays in the font's own byte encoding (an ANSI text record); the player
// decodes it with the selected font's character set.
void Converter::emitText(const RecordView &p, bool extended)
{
    std::int32_t x, y, count;
    std::uint32_t options = 0;
    IntRect rect;
    std::size_t stringAt;
    if (!extended) {
        count = p.i16(0);
        // A negative count has to leave before the cast to size_t below, which would turn it into
        // a huge offset.
        if (count < 0)
            return;
        stringAt = 2;
        // The string is padded to an even length and the position follows it: with 5 characters, y
        // is at 2 + 6 = 8 and x at 10.
        std::size_t padded = (std::size_t(count) + 1) & ~std::size_t(1);
        y = p.i16(stringAt + padded);
        x = p.i16(stringAt + padded + 2);
    } else {
        y = p.i16(0);
        x = p.i16(2);
        count = p.i16(4);
        options = p.u16(6);
        stringAt = 8;
        // ETO_OPAQUE or ETO_CLIPPED bring a rectangle.
        if (options & 0x0006) {
            // This rectangle is stored left, top, right, bottom, unlike the boxes of the shape
            // records.
            rect = IntRect{p.i16(8), p.i16(10), p.i16(12), p.i16(14)};
            stringAt = 16;
        }
    }
    if (!p.ok() || count < 0 || !p.has(stringAt, std::size_t(count)))
        return;
    ByteView text = p.sub(stringAt, std::size_t(count));
    std::size_t dxAt = stringAt + ((std::size_t(count) + 1) & ~std::size_t(1));
    // The spacing array is optional: when it is absent or cut short, the text is still written,
    // with a spacing offset of 0.
    bool withDx = extended && count > 0 && p.hasArray(dxAt, std::uint64_t(count), 2);

    // EMR_EXTTEXTOUTA: bounds, graphics mode, scales, then the text block.
    constexpr std::size_t kTextBlock = 36, kStringAt = kTextBlock + 40;
    // Offsets count from the start of the enhanced record, so the string is at 36 + 40 = 76. It is
    // padded to 4 bytes to keep the 32-bit spacings aligned: 5 characters take 8 bytes and the
    // spacings start at 84.
    std::size_t stringBytes = (std::size_t(count) + 3) & ~std::size_t(3);
    m_out.begin(emr::kExtTextOutA);
    for (int i = 0; i < 4; ++i)
        m_out.putI32(0);
    m_out.putU32(1); // GM_COMPATIBLE
    m_out.putF32(0.0f);
    m_out.putF32(0.0f);
    m_out.putI32(x);
    m_out.putI32(y);
    m_out.putU32(std::uint32_t(count));
    m_out.putU32(std::uint32_t(kStringAt));
    m_out.putU32(options & 0xFFFF);
    m_out.putI32(rect.left);
    m_out.putI32(rect.top);
    m_out.putI32(rect.right);
    m_out.putI32(rect.bottom);
    m_out.putU32(withDx ? std::uint32_t(kStringAt + stringBytes) : 0);
    m_out.putBytes(text);
    for (std::size_t i = std::size_t(count); i < stringBytes; ++i)
        m_out.putBytes(ByteView(reinterpret_cast<const std::uint8_t *>("\0"), 1));
    if (withDx) {
        for (std::int32_t i = 0; i < count; ++i)
            m_out.putI32(p.i16(dxAt + 2 * std::size_t(i)));
    }
    m_out.end();
}

// Lines and shapes.
void Converter::movePoint(const RecordView &p, std::uint32_t type)
{
    if (p.has(0, 4))
        m_out.record(type, {p.i16(2), p.i16(0)});
}

void Converter::roundRect(const RecordView &p, std::uint32_t)
{
    // The corner ellipse comes first, height before width, and goes last in the enhanced record.
    std::int32_t h = p.i16(0), w = p.i16(2), b = p.i16(4), r = p.i16(6), t = p.i16(8), l = p.i16(10);
    if (p.ok())
        m_out.record(emr::kRoundRect, {l, t, r, b, w, h});
}

// ARC, PIE and CHORD: the end point, the start point, then the box.
void Converter::arc(const RecordView &p, std::uint32_t type)
{
    std::int32_t yEnd = p.i16(0), xEnd = p.i16(2), yStart = p.i16(4), xStart = p.i16(6);
    std::int32_t b = p.i16(8), r = p.i16(10), t = p.i16(12), l = p.i16(14);
    if (p.ok())
        m_out.record(type, {l, t, r, b, xStart, yStart, xEnd, yEnd});
}

void Converter::setPixel(const RecordView &p, std::uint32_t)
{
    std::uint32_t color = p.u32(0);
    std::int32_t y = p.i16(4), x = p.i16(6);
    if (p.ok())
        m_out.record(emr::kSetPixelV, {x, y, std::int32_t(color)});
}

// FLOODFILL: colour, y, x; EXTFLOODFILL has the mode in front.
void Converter::floodFill(const RecordView &p, std::uint32_t)
{
    // Mode 0 fills up to a border of the given colour, which is what the older record means.
    emitFloodFill(p, 0, 0);
}

void Converter::extFloodFill(const RecordView &p, std::uint32_t)
{
    std::uint32_t mode = p.u16(0);
    emitFloodFill(p, 2, mode);
}

// at is where the colour starts, so both layouts share this code: 0 without a mode in front, 2
// with one.
void Converter::emitFloodFill(const RecordView &p, std::size_t at, std::uint32_t mode)
{
    std::uint32_t color = p.u32(at);
    std::int32_t y = p.i16(at + 4), x = p.i16(at + 6);
    if (p.ok())
        m_out.record(emr::kExtFloodFill, {x, y, std::int32_t(color), std::int32_t(mode)});
}

void Converter::textOut(const RecordView &p, std::uint32_t)
{
    emitText(p, false);
}

void Converter::extTextOut(const RecordView &p, std::uint32_t)
{
    emitText(p, true);
}

} // namespace tamvid::metafile::wmf
