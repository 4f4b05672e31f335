/*
 * Turns the leading bytes of a bitmap into one DibHeader, whichever header form they hold, and
 * derives from it where colour masks lie and how many colours to expect. readHeader comes first,
 * since the other functions work on the fields it fills. It judges only size and length, leaving
 * depth, planes and compression to acceptable. Both mask functions need the same rules, or offset
 * and byte count disagree.
 */
#include "picture/dib/DibHeader.h"

namespace tamvid::dib {

namespace {
constexpr std::size_t kFieldsSize = 36; // an info header up to its colours-used count
} // namespace

// Pass a fresh h: topDown is only ever set to true, and a core header leaves compression and
// colorsUsed untouched.
HeaderRead readHeader(ByteView bytes, HeaderExtent extent, DibHeader &h)
{
    ByteReader in(bytes);
    if (!in.u32(h.size))
        return HeaderRead::Short;
    if (h.size == kCoreHeaderSize) {
        std::uint16_t width, height;
        if (!in.u16(width) || !in.u16(height) || !in.u16(h.planes) || !in.u16(h.bitCount))
            return HeaderRead::Short;
        h.width = width;
        h.height = height;
        return HeaderRead::Read;
    }
    // 16 to 39 bytes would be the short OS/2 2.x header, which the platform never read.
    if (h.size < kInfoHeaderSize)
        return HeaderRead::Unknown;
    // This check covers the unchecked reads below: colorsUsed ends at byte 36, counting the size
    // field.
    if (bytes.size() < (extent == HeaderExtent::Whole ? std::size_t(h.size) : kFieldsSize))
        return HeaderRead::Short;
    std::int32_t width, height;
    in.i32(width);
    in.i32(height);
    in.u16(h.planes);
    in.u16(h.bitCount);
    in.u32(h.compression);
    in.u32(h.imageSize);
    in.i32(h.xPelsPerMeter);
    in.i32(h.yPelsPerMeter);
    in.u32(h.colorsUsed);
    in.u32(h.colorsImportant); // stays 0 when a header read by its fields ends before it
    h.width = width;
    h.height = height;
    if (height < 0) {
        h.topDown = true;
        // Widening comes before negation because -2147483648 has no positive 32-bit counterpart.
        h.height = -std::int64_t(height);
    }
    return HeaderRead::Read;
}

bool acceptable(const DibHeader &h, const DibRules &rules)
{
    if (h.core() ? !rules.coreHeader : h.size > rules.longestHeader)
        return false;
    if (rules.planesMustBeOne && h.planes != 1)
        return false;
    switch (h.bitCount) {
    case 1: case 4: case 8: case 24: case 32: break;
    case 16:
        if (!rules.sixteenBits)
            return false;
        break;
    default: return false;
    }
    switch (h.compression) {
    case kBiRgb: return true;
    case kBiRle8: return rules.runLength && h.bitCount == 8;
    case kBiRle4: return rules.runLength && h.bitCount == 4;
    case kBiBitfields:
        if (rules.os2Header && h.size == kOs2V2HeaderSize)
            return false;
        return rules.bitFields && (h.bitCount == 16 || h.bitCount == 32);
    case kBiAlphaBitfields: return rules.alphaBitFields && (h.bitCount == 16 || h.bitCount == 32);
    default:
        // JPEG, PNG, OS/2 RLE24 and whatever else.
        return false;
    }
}

std::size_t maskOffset(const DibHeader &h, const DibRules &rules)
{
    // With the default rules a 52-byte header gives 40, inside itself; a 40-byte one also gives
    // 40, its end.
    return h.size >= rules.masksInsideFrom ? kInfoHeaderSize : h.size;
}

std::size_t masksAfterHeader(const DibHeader &h, const DibRules &rules)
{
    // Compression without masks would still yield 12 below, so ask only for bit-field headers.
    if (h.size >= rules.masksInsideFrom)
        return 0;
    // The alpha mask follows the three colour masks and is not used.
    return h.compression == kBiAlphaBitfields ? 16 : 12;
}

std::optional<ColorMasks> readMasks(ByteView bytes, std::size_t at)
{
    ByteReader in(bytes);
    ColorMasks m;
    if (!in.seek(at) || !in.u32(m.red) || !in.u32(m.green) || !in.u32(m.blue))
        return std::nullopt;
    return m;
}

std::uint64_t declaredColors(const DibHeader &h)
{
    // The stored count is returned unbounded; with 0 stored, 4 bits give 16 and 24 bits give 0.
    if (h.colorsUsed != 0)
        return h.colorsUsed;
    return h.bitCount <= 8 ? (std::uint64_t(1) << h.bitCount) : 0;
}

} // namespace tamvid::dib
