#pragma once

// The header of a device-independent bitmap (DIB), read once for the three readers that
// meet one: bitmap files, the images of icons and the bitmaps inside metafiles. The
// header is read here; each reader states what it accepts (DibRules) and what it
// makes of the answer (its own error, or a picture that draws nothing).

#include "base/ByteReader.h"
#include "picture/model/PixelLayout.h"

#include <cstdint>
#include <optional>

namespace tamvid::dib {

inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

inline constexpr std::uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER (OS/2 1.x)
inline constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
inline constexpr std::uint32_t kV2HeaderSize = 52;    // the first header that holds the colour masks
inline constexpr std::uint32_t kOs2V2HeaderSize = 64; // BITMAPINFOHEADER2 (OS/2 2.x)

struct DibHeader {
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always >= 0; topDown says the order
    bool topDown = false;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0; // 0 in a core header, which has no such field
    std::uint32_t colorsImportant = 0;
    bool core() const { return size == kCoreHeaderSize; }
    bool runLength() const { return compression == kBiRle8 || compression == kBiRle4; }
    bool bitFields() const { return compression == kBiBitfields || compression == kBiAlphaBitfields; }
};

// How much of an info header (40 bytes or longer) must be there to read it.
enum class HeaderExtent {
    // All the bytes its size field declares: a reader that goes on behind the header.
    Whole,
    // Its fields up to the colours-used count (36 bytes); the colours-important count
    // reads 0 when it is cut off. The metafile reader takes the header and the colour
    // table from a record's own bounds and has always read a header this far only.
    Fields,
};

enum class HeaderRead {
    Read,
    Short,   // the bytes end inside the header
    Unknown, // a size field of neither the core header (12) nor 40 or more
};

// Reads the header at the start of bytes (its size field first). A core header's sizes
// are unsigned and its rows always run bottom up; an info header's negative height
// means rows top down.
HeaderRead readHeader(ByteView bytes, HeaderExtent extent, DibHeader &h);

// What a reader accepts. Each reader names where it departs from these defaults, and
// says why beside its rules.
struct DibRules {
    bool coreHeader = true;
    std::uint32_t longestHeader = UINT32_MAX;
    bool planesMustBeOne = false;
    bool sixteenBits = true;
    bool runLength = true;
    bool bitFields = true;
    bool alphaBitFields = false;
    // A 64-byte header is OS/2's BITMAPINFOHEADER2, where compression 3 means Huffman
    // 1D coding rather than bit fields.
    bool os2Header = false;
    // Headers of at least this size hold the colour masks at offset 40; shorter ones are
    // followed by them.
    std::uint32_t masksInsideFrom = kV2HeaderSize;
};

// Whether the header's size, plane count, depth and compression are ones the rules
// accept: 1, 4, 8, 16, 24 or 32 bits, run-length data of 8 bits (RLE8) or 4 (RLE4),
// bit fields of 16 or 32 bits, and no other compression.
bool acceptable(const DibHeader &h, const DibRules &rules);

// Where bit-field masks lie, from the start of the header, and how many bytes they take
// when they follow it (0 when they are inside).
std::size_t maskOffset(const DibHeader &h, const DibRules &rules);
std::size_t masksAfterHeader(const DibHeader &h, const DibRules &rules);
// The red, green and blue masks at offset at of bytes; nothing when they do not fit.
std::optional<ColorMasks> readMasks(ByteView bytes, std::size_t at);

// The colour table's declared count: the colours-used field when it is not 0, else every
// index of a depth of 8 bits or less, else 0. Each reader bounds it its own way.
std::uint64_t declaredColors(const DibHeader &h);

// Bytes of one row of pixels: width pixels of bits each, padded to 4 bytes.
inline std::size_t rowStride(std::int64_t width, int bits)
{
    return ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4;
}

// The colour index of pixel x of a row of 1, 4 or 8 bits per pixel, first pixel in the
// highest bits.
inline unsigned pixelIndex(const std::uint8_t *row, std::size_t x, int bits)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return row[x];
    }
}

} // namespace tamvid::dib
