// The bitmap file reader, the icon reader and the metafile player read DIBs through one
// header reader, one run-length decoder and one bit-field channel. These tables hold the
// three to the same pixels where their rules agree and to their own rules where they
// differ: which headers each accepts, what becomes of a literal group the data cuts off,
// and how a bit-field channel wider than eight bits comes to 0..255.

#include "base/Errors.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/icon/IconCodec.h"
#include "picture/draw/DibImage.h"
#include "picture/model/TBitmap.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamvid {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A DIB in two parts, as a metafile record holds it: the header with its masks and
// colour table, and the pixel bits.
struct Dib {
    Bytes info;
    Bytes bits;
};

struct DibFields {
    std::uint32_t headerSize = 40;
    int width = 4;
    int height = 3;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks; // at offset 40: behind a 40-byte header, inside a longer one
    std::vector<ColorValue> table;
    Bytes bits;
};

Dib makeDib(const DibFields &f)
{
    Dib d;
    Bytes &b = d.info;
    put32(b, f.headerSize);
    if (f.headerSize == 12) {
        put16(b, std::uint32_t(f.width));
        put16(b, std::uint32_t(f.height));
        put16(b, f.planes);
        put16(b, f.bitCount);
    } else {
        put32(b, std::uint32_t(f.width));
        put32(b, std::uint32_t(f.height));
        put16(b, f.planes);
        put16(b, f.bitCount);
        put32(b, f.compression);
        for (int i = 0; i < 3; ++i)
            put32(b, 0); // image size, resolution
        put32(b, f.colorsUsed);
        put32(b, 0);
        for (std::uint32_t m : f.masks)
            put32(b, m);
        if (b.size() < f.headerSize)
            b.resize(f.headerSize, 0);
    }
    for (ColorValue c : f.table) {
        b.push_back(std::uint8_t(blueOf(c)));
        b.push_back(std::uint8_t(greenOf(c)));
        b.push_back(std::uint8_t(redOf(c)));
        if (f.headerSize != 12)
            b.push_back(0);
    }
    d.bits = f.bits;
    return d;
}

Bytes bitmapFile(const Dib &d)
{
    Bytes b{'B', 'M'};
    put32(b, std::uint32_t(14 + d.info.size() + d.bits.size()));
    put32(b, 0);
    put32(b, std::uint32_t(14 + d.info.size()));
    b.insert(b.end(), d.info.begin(), d.info.end());
    b.insert(b.end(), d.bits.begin(), d.bits.end());
    return b;
}

// An icon of one image: the DIB's height is doubled and the AND mask rows follow.
Bytes iconFile(DibFields f)
{
    const int height = f.height;
    f.height *= 2;
    f.bits.resize(f.bits.size() + std::size_t(height) * 4, 0);
    const Dib d = makeDib(f);
    Bytes body = d.info;
    body.insert(body.end(), d.bits.begin(), d.bits.end());
    Bytes b;
    put16(b, 0);
    put16(b, 1);
    put16(b, 1);
    b.push_back(std::uint8_t(f.width));
    b.push_back(std::uint8_t(height));
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, f.bitCount);
    put32(b, std::uint32_t(body.size()));
    put32(b, 22);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bool bitmapReads(const Dib &d)
{
    const Bytes file = bitmapFile(d);
    try {
        readBmp(ByteView(file));
        return true;
    } catch (const PictureError &) {
        return false;
    }
}

bool iconReads(const DibFields &f)
{
    const Bytes file = iconFile(f);
    try {
        readIconImage(ByteView(file), f.width, f.height);
        return true;
    } catch (const PictureError &) {
        return false;
    }
}

bool metafileReads(const Dib &d)
{
    return metafile::dibHeaderAndTableSize(ByteView(d.info), metafile::kDibRgbColors).has_value()
        && !metafile::decodeDib(ByteView(d.info), ByteView(d.bits), metafile::kDibRgbColors).isNull();
}

// Which headers each reader accepts. Each 2 x 2 picture has all its pixel bytes.
TEST(DibReaders, AcceptTheHeadersOfTheirOwnRules)
{
    const Bytes rows24(2 * 8, 0x40), rows16(2 * 4, 0x40), rows8(2 * 4, 1);
    const std::vector<ColorValue> two = {makeColor(10, 20, 30), makeColor(40, 50, 60)};
    const std::vector<std::uint32_t> masks565 = {0xF800, 0x07E0, 0x001F};
    const Bytes endOfBitmap = {0, 1};
    struct Case {
        const char *name;
        DibFields fields;
        bool bitmap, icon, metafile;
    } cases[] = {
        {"24 bits in a 40-byte header", {40, 2, 2, 1, 24, 0, 0, {}, {}, rows24}, true, true, true},
        // The icon reader never took the OS/2 core header.
        {"the core header", {12, 2, 2, 1, 24, 0, 0, {}, {}, rows24}, true, false, true},
        // Only the bitmap file insists on one plane.
        {"two planes", {40, 2, 2, 2, 24, 0, 0, {}, {}, rows24}, false, true, true},
        {"16 bits", {40, 2, 2, 1, 16, 0, 0, {}, {}, rows16}, true, false, true},
        {"run-length data", {40, 2, 2, 1, 8, 1, 2, {}, two, endOfBitmap}, true, false, true},
        {"bit fields behind a 40-byte header", {40, 2, 2, 1, 16, 3, 0, masks565, {}, rows16}, true, false, true},
        // A 64-byte header is OS/2's in a bitmap file, where compression 3 is Huffman
        // coding; a metafile's DIB is Windows's.
        {"bit fields in a 64-byte header", {64, 2, 2, 1, 16, 3, 0, masks565, {}, rows16}, false, false, true},
        {"alpha bit fields", {40, 2, 2, 1, 16, 6, 0, {0xF800, 0x07E0, 0x001F, 0}, {}, rows16}, false, false, true},
        // The metafile player reads headers up to the longest Windows defines.
        {"a 128-byte header", {128, 2, 2, 1, 24, 0, 0, {}, {}, rows24}, true, true, false},
        {"JPEG compression", {40, 2, 2, 1, 24, 4, 0, {}, {}, rows24}, false, false, false},
        {"2 bits per pixel", {40, 2, 2, 1, 2, 0, 0, {}, {}, rows8}, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Dib d = makeDib(c.fields);
        EXPECT_EQ(bitmapReads(d), c.bitmap);
        EXPECT_EQ(iconReads(c.fields), c.icon);
        EXPECT_EQ(metafileReads(d), c.metafile);
    }
}

// Index i of the colour table is this colour; an unreached pixel (and an index beyond the
// table) is black.
ColorValue indexColor(int i)
{
    return makeColor(20 + 10 * i, 200 - 5 * i, 7 + i);
}

std::vector<ColorValue> sixteenColours()
{
    std::vector<ColorValue> t;
    for (int i = 0; i < 16; ++i)
        t.push_back(indexColor(i));
    return t;
}

// The index a colour stands for as a hexadecimal digit, '.' for black, '?' for any other.
char digitOf(ColorValue c)
{
    if (c == 0)
        return '.';
    for (int i = 0; i < 16; ++i)
        if (c == indexColor(i))
            return "0123456789abcdef"[i];
    return '?';
}

std::vector<std::string> bitmapRows(const Dib &d)
{
    const Bytes file = bitmapFile(d);
    const TBitmap bmp = readBmp(ByteView(file));
    std::vector<std::string> rows;
    for (int y = 0; y < bmp.height(); ++y) {
        std::string row;
        for (int x = 0; x < bmp.width(); ++x)
            row += digitOf(bmp.pixel(x, y));
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> metafileRows(const Dib &d)
{
    const QImage img = metafile::decodeDib(ByteView(d.info), ByteView(d.bits), metafile::kDibRgbColors);
    std::vector<std::string> rows;
    for (int y = 0; y < img.height(); ++y) {
        std::string row;
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            row += digitOf(makeColor(qRed(p), qGreen(p), qBlue(p)));
        }
        rows.push_back(row);
    }
    return rows;
}

// Run-length data of a picture 4 wide and 3 high through the bitmap file reader and the
// metafile player, rows top first. The codes' first row is the picture's bottom row.
TEST(DibReaders, DecodeRunLengthDataAlike)
{
    struct Case {
        const char *name;
        bool fourBits;
        Bytes codes;
        std::vector<std::string> bitmap;
        std::vector<std::string> metafile; // when it differs from the bitmap's
    } cases[] = {
        {"a run is cut at the right edge", false, {6, 1, 0, 0, 2, 2, 0, 1}, {"....", "22..", "1111"}, {}},
        {"a literal group is cut at the right edge",
         false,
         {0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
         {"....", "....", "1234"},
         {}},
        {"a delta past the right edge drops the row's codes",
         false,
         {2, 1, 0, 2, 9, 1, 2, 3, 0, 0, 1, 5, 0, 1},
         {"5...", "....", "11.."},
         {}},
        {"a delta above the top ends the picture", false, {1, 1, 0, 2, 0, 5, 1, 2}, {"....", "....", "1..."}, {}},
        {"codes cut mid-way keep the pixels before", false, {2, 1, 3}, {"....", "....", "11.."}, {}},
        {"end of bitmap ends the codes", false, {1, 1, 0, 1, 2, 2}, {"....", "....", "1..."}, {}},
        {"an index beyond the table is black", false, {2, 0x20, 1, 3}, {"....", "....", "..3."}, {}},
        // The bitmap file keeps every pixel its file holds; the metafile player has
        // always dropped the cut group.
        {"a literal group cut off by the data's end",
         false,
         {0, 4, 1, 2},
         {"....", "....", "12.."},
         {"....", "....", "...."}},
        {"4 bits: runs alternate two indices, literals pad to 16 bits",
         true,
         {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1},
         {"....", "3456", "1212"},
         {}},
        {"4 bits: a literal of odd length", true, {0, 3, 0x9A, 0xB0, 0, 1}, {"....", "....", "9ab."}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DibFields f;
        f.bitCount = c.fourBits ? 4 : 8;
        f.compression = c.fourBits ? 2 : 1;
        f.table = sixteenColours();
        f.colorsUsed = 16;
        f.bits = c.codes;
        const Dib d = makeDib(f);
        EXPECT_EQ(bitmapRows(d), c.bitmap);
        EXPECT_EQ(metafileRows(d), c.metafile.empty() ? c.bitmap : c.metafile);
    }
}

// One pixel of a bit-field layout, its channels as each reader gives them. Channels of
// up to eight bits scale alike; a wider one rounds to nearest in a bitmap (so that a
// value written reads back unchanged) and keeps its top eight bits in a metafile.
TEST(DibReaders, ScaleBitFieldChannelsByTheirOwnRule)
{
    struct Case {
        const char *name;
        std::uint16_t bitCount;
        std::uint32_t masks[3];
        std::uint32_t pixel;
        int bitmap[3], metafile[3];
    } cases[] = {
        {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}, (31u << 11) | (32u << 5) | 1u, {255, 130, 8}, {255, 130, 8}},
        {"3-3-2 at the bottom", 16, {0xE0, 0x1C, 0x03}, (5u << 5) | (2u << 2) | 1u, {182, 73, 85}, {182, 73, 85}},
        {"8-8-8", 32, {0xFF0000, 0xFF00, 0xFF}, 0x00C08001u, {0xC0, 0x80, 0x01}, {0xC0, 0x80, 0x01}},
        {"10-10-10",
         32,
         {0x3FF00000, 0x000FFC00, 0x000003FF},
         (3u << 20) | (514u << 10) | 1020u,
         {1, 128, 254},
         {0, 128, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DibFields f;
        f.width = 1;
        f.height = 1;
        f.bitCount = c.bitCount;
        f.compression = 3;
        f.masks = {c.masks[0], c.masks[1], c.masks[2]};
        f.bits = {std::uint8_t(c.pixel), std::uint8_t(c.pixel >> 8), std::uint8_t(c.pixel >> 16),
                  std::uint8_t(c.pixel >> 24)};
        const Dib d = makeDib(f);
        const Bytes file = bitmapFile(d);
        const ColorValue b = readBmp(ByteView(file)).pixel(0, 0);
        EXPECT_EQ(redOf(b), c.bitmap[0]);
        EXPECT_EQ(greenOf(b), c.bitmap[1]);
        EXPECT_EQ(blueOf(b), c.bitmap[2]);
        const QRgb m = metafile::decodeDib(ByteView(d.info), ByteView(d.bits), metafile::kDibRgbColors).pixel(0, 0);
        EXPECT_EQ(qRed(m), c.metafile[0]);
        EXPECT_EQ(qGreen(m), c.metafile[1]);
        EXPECT_EQ(qBlue(m), c.metafile[2]);
    }
}

} // namespace
} // namespace tamvid
