#pragma once

#include "base/ByteReader.h"

#include <cstdint>
#include <cstring>

namespace tamvid::metafile {

// Enhanced metafile record types (the EMR_ values of the format's description).
namespace emr {
inline constexpr std::uint32_t kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5,
    kPolylineTo = 6, kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExtEx = 9, kSetWindowOrgEx = 10,
    kSetViewportExtEx = 11, kSetViewportOrgEx = 12, kSetBrushOrgEx = 13, kEof = 14, kSetPixelV = 15,
    kSetMapperFlags = 16, kSetMapMode = 17, kSetBkMode = 18, kSetPolyFillMode = 19, kSetRop2 = 20,
    kSetStretchBltMode = 21, kSetTextAlign = 22, kSetColorAdjustment = 23, kSetTextColor = 24, kSetBkColor = 25,
    kOffsetClipRgn = 26, kMoveToEx = 27, kSetMetaRgn = 28, kExcludeClipRect = 29, kIntersectClipRect = 30,
    kScaleViewportExtEx = 31, kScaleWindowExtEx = 32, kSaveDc = 33, kRestoreDc = 34, kSetWorldTransform = 35,
    kModifyWorldTransform = 36, kSelectObject = 37, kCreatePen = 38, kCreateBrushIndirect = 39,
    kDeleteObject = 40, kAngleArc = 41, kEllipse = 42, kRectangle = 43, kRoundRect = 44, kArc = 45, kChord = 46,
    kPie = 47, kSelectPalette = 48, kCreatePalette = 49, kSetPaletteEntries = 50, kResizePalette = 51,
    kRealizePalette = 52, kExtFloodFill = 53, kLineTo = 54, kArcTo = 55, kPolyDraw = 56, kSetArcDirection = 57,
    kSetMiterLimit = 58, kBeginPath = 59, kEndPath = 60, kCloseFigure = 61, kFillPath = 62,
    kStrokeAndFillPath = 63, kStrokePath = 64, kFlattenPath = 65, kWidenPath = 66, kSelectClipPath = 67,
    kAbortPath = 68, kGdiComment = 70, kFillRgn = 71, kFrameRgn = 72, kInvertRgn = 73, kPaintRgn = 74,
    kExtSelectClipRgn = 75, kBitBlt = 76, kStretchBlt = 77, kMaskBlt = 78, kPlgBlt = 79,
    kSetDiBitsToDevice = 80, kStretchDiBits = 81, kExtCreateFontIndirectW = 82, kExtTextOutA = 83,
    kExtTextOutW = 84, kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88,
    kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91, kPolyDraw16 = 92, kCreateMonoBrush = 93,
    kCreateDibPatternBrushPt = 94, kExtCreatePen = 95, kPolyTextOutA = 96, kPolyTextOutW = 97,
    kSetIcmMode = 98, kSmallTextOut = 108, kAlphaBlend = 114, kSetLayout = 115, kTransparentBlt = 116,
    kGradientFill = 118;
// A record of the Windows metafile converter's own, numbered beyond the format's types:
// the character extra spacing of SETTEXTCHAREXTRA in logical units, for which enhanced
// metafiles have no record (their text records carry the spacing in their advances).
inline constexpr std::uint32_t kOwnSetTextCharExtra = 0x54430108;
} // namespace emr

inline constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF"
inline constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
inline constexpr std::size_t kPlaceableHeaderSize = 22;
// The enhanced metafile header up to and including the reference device's size in
// millimetres; later fields are optional.
inline constexpr std::size_t kEmfMinHeaderSize = 88;
inline constexpr std::int32_t kHundredthMmPerInch = 2540;

// a * b / c with a 64-bit intermediate, rounded to nearest with halves away from zero;
// -1 when c is 0 or the result does not fit, as the system's MulDiv gives.
inline std::int32_t mulDiv(std::int32_t a, std::int32_t b, std::int64_t c)
{
    if (c == 0)
        return -1;
    std::int64_t num = std::int64_t(a) * std::int64_t(b);
    bool negative = (num < 0) != (c < 0);
    std::uint64_t n = num < 0 ? std::uint64_t(-num) : std::uint64_t(num);
    std::uint64_t d = c < 0 ? std::uint64_t(-c) : std::uint64_t(c);
    std::uint64_t q = (n + d / 2) / d;
    if (q > std::uint64_t(INT32_MAX))
        return -1;
    return negative ? -std::int32_t(q) : std::int32_t(q);
}

// Fixed-offset reads inside one record. A read past the record's end gives 0 and marks
// the view bad, so a parser reads the fields it wants and then checks ok() once.
class RecordView {
public:
    RecordView() = default;
    explicit RecordView(ByteView bytes) : m_bytes(bytes) {}

    std::size_t size() const { return m_bytes.size(); }
    ByteView bytes() const { return m_bytes; }
    bool ok() const { return !m_bad; }
    bool has(std::size_t offset, std::size_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    // True when count elements of elementSize bytes fit from offset on.
    bool hasArray(std::size_t offset, std::uint64_t count, std::size_t elementSize) const
    {
        if (offset > m_bytes.size())
            return false;
        return count <= (m_bytes.size() - offset) / elementSize;
    }
    std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? m_bytes[offset] : fail(); }
    std::uint16_t u16(std::size_t offset) const
    {
        return has(offset, 2) ? loadLE16(m_bytes.data() + offset) : std::uint16_t(fail());
    }
    std::int16_t i16(std::size_t offset) const { return std::int16_t(u16(offset)); }
    std::uint32_t u32(std::size_t offset) const
    {
        return has(offset, 4) ? loadLE32(m_bytes.data() + offset) : fail();
    }
    std::int32_t i32(std::size_t offset) const { return std::int32_t(u32(offset)); }
    float f32(std::size_t offset) const
    {
        std::uint32_t v = u32(offset);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // count bytes from offset, or an empty view (and bad) when they are not all there.
    ByteView sub(std::size_t offset, std::size_t count) const
    {
        if (!has(offset, count)) {
            fail();
            return {};
        }
        return m_bytes.subspan(offset, count);
    }

private:
    std::uint8_t fail() const
    {
        m_bad = true;
        return 0;
    }
    ByteView m_bytes;
    mutable bool m_bad = false;
};

} // namespace tamvid::metafile
