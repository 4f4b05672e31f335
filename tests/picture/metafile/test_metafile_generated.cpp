// A corpus of our own: small enhanced metafiles written here record by record, each with
// the pixels the format's rules give for it (a rectangle's exact edges under every
// mapping mode, a monochrome brush's colours), so that the checks are exact and need no
// other renderer.

#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfPlayerState.h"
#include "picture/metafile/TMetafile.h"
#include "picture/metafile/WmfConverter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace tamvid;
using namespace tamvid::metafile;
using namespace tamvid::metafile::player;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStock = 0x80000000u;
constexpr std::int32_t kWhiteBrush = std::int32_t(kStock | 0), kBlackBrush = std::int32_t(kStock | 4),
                       kNullPen = std::int32_t(kStock | 8);

// The reference device of a generated file: pixels per millimetre, given as a whole
// number of pixels over a whole number of millimetres.
struct Device {
    int pixels;
    int millimetres;
};
constexpr Device kTenPerMm{1000, 100}; // 10 pixels a millimetre: one MM_LOMETRIC unit a pixel
constexpr Device kHundredDpi{1000, 254}; // 100 pixels an inch: one MM_LOENGLISH unit a pixel

// A generated file: w x h pixels of its reference device; the records come from fill.
Bytes generate(int w, int h, Device d, const std::function<void(EmfWriter &)> &fill)
{
    EmfWriter out;
    fill(out);
    EmfHeader hd;
    // The frame in 0.01 mm, rounded to the nearest unit.
    hd.frame = IntRect{0, 0, (w * d.millimetres * 100 + d.pixels / 2) / d.pixels,
                       (h * d.millimetres * 100 + d.pixels / 2) / d.pixels};
    hd.bounds = IntRect{0, 0, w - 1, h - 1};
    hd.devicePixels = IntSize{d.pixels, d.pixels};
    hd.deviceMillimetres = IntSize{d.millimetres, d.millimetres};
    hd.handleCount = 8;
    return out.finish(hd);
}

TBitmap render(const Bytes &bytes)
{
    TMetafile m;
    FileBytes file;
    if (!file.buffer().allocate(bytes.size()))
        return {};
    std::copy(bytes.begin(), bytes.end(), file.buffer().data());
    m.loadFromBytes(std::move(file));
    TBitmap bitmap;
    bitmap.setHeight(m.height());
    bitmap.setWidth(m.width());
    bitmap.draw(0, 0, m);
    return bitmap;
}

void rec(EmfWriter &out, std::uint32_t type, std::initializer_list<std::int32_t> fields) { out.record(type, fields); }

// A picture drawn as rows of characters, one a pixel: each character names a colour.
void expectPicture(const TBitmap &b, const std::vector<std::string> &rows,
                   const std::vector<std::pair<char, ColorValue>> &colours)
{
    ASSERT_EQ(b.height(), int(rows.size()));
    for (int y = 0; y < b.height(); ++y) {
        ASSERT_EQ(b.width(), int(rows[y].size()));
        std::string got;
        for (int x = 0; x < b.width(); ++x) {
            char c = '?';
            for (auto &[name, value] : colours)
                if (b.pixel(x, y) == value)
                    c = name;
            got += c;
        }
        EXPECT_EQ(got, rows[y]) << "row " << y;
    }
}

} // namespace

// One black rectangle without a pen, device pixels (5,5)-(15,10) of a 20 x 15 frame, given
// in the logical units of each mapping mode: the fill covers x 5..13 and y 5..8 every time
// (the right and bottom edges left out, one pixel more for the missing pen), whichever way
// the mode's y axis runs.
TEST(MetafileGenerated, RectangleEdgesUnderEveryMappingMode)
{
    struct Row {
        const char *name;
        Device device;
        int mode;
        std::function<void(EmfWriter &)> setup; // window and viewport for the two scalable modes
        std::int32_t l, t, r, b;
    };
    auto none = [](EmfWriter &) {};
    const std::vector<Row> rows = {
        {"MM_TEXT", kTenPerMm, kMmText, none, 5, 5, 15, 10},
        {"MM_LOMETRIC", kTenPerMm, kMmLoMetric, none, 5, -5, 15, -10},
        {"MM_HIMETRIC", kTenPerMm, kMmHiMetric, none, 50, -50, 150, -100},
        {"MM_LOENGLISH", kHundredDpi, kMmLoEnglish, none, 5, -5, 15, -10},
        {"MM_HIENGLISH", kHundredDpi, kMmHiEnglish, none, 50, -50, 150, -100},
        {"MM_TWIPS", kHundredDpi, kMmTwips, none, 72, -72, 216, -144}, // 72 twips are 5 pixels
        {"MM_ISOTROPIC", kTenPerMm, kMmIsotropic,
         [](EmfWriter &o) {
             rec(o, emr::kSetWindowExtEx, {40, 30});
             rec(o, emr::kSetViewportExtEx, {20, 15});
         },
         10, 10, 30, 20},
        {"MM_ANISOTROPIC", kTenPerMm, kMmAnisotropic,
         [](EmfWriter &o) {
             rec(o, emr::kSetWindowExtEx, {200, 300});
             rec(o, emr::kSetViewportExtEx, {20, 15});
         },
         50, 100, 150, 200},
        {"MM_ANISOTROPIC upwards", kTenPerMm, kMmAnisotropic,
         [](EmfWriter &o) {
             rec(o, emr::kSetWindowExtEx, {200, 300});
             rec(o, emr::kSetViewportExtEx, {20, -15});
             rec(o, emr::kSetViewportOrgEx, {0, 15});
         },
         50, 100, 150, 200},
    };
    const std::vector<std::string> expected = {
        "....................", "....................", "....................", "....................",
        "....................", ".....#########......", ".....#########......", ".....#########......",
        ".....#########......", "....................", "....................", "....................",
        "....................", "....................", "....................",
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = generate(20, 15, row.device, [&](EmfWriter &o) {
            rec(o, emr::kSetMapMode, {row.mode});
            row.setup(o);
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kSelectObject, {kBlackBrush});
            rec(o, emr::kRectangle, {row.l, row.t, row.r, row.b});
        });
        expectPicture(render(file), expected, {{'.', kWhite}, {'#', makeColor(0, 0, 0)}});
    }
}

// A monochrome brush takes its colours from the device context, not from the DIB: a 0
// bit is drawn in the text colour and a 1 bit in the background colour, whatever the
// colour table says. A DIB pattern brush of the same bits with its table as colours
// draws the table's colours instead.
TEST(MetafileGenerated, MonochromeBrushesTakeTheTextAndBackgroundColours)
{
    // A 4 x 2 one-bit DIB, bottom row first: top row 0101, bottom row 1100.
    auto dib = [](std::uint32_t colour0, std::uint32_t colour1) {
        Bytes info;
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                info.push_back(std::uint8_t(v >> (8 * i)));
        };
        put32(40), put32(4), put32(2), put32(1 | (1u << 16)), put32(0), put32(0), put32(0), put32(0), put32(2),
            put32(0);
        put32(colour0), put32(colour1); // quads: blue, green, red, 0
        return info;
    };
    const Bytes bits = {0xC0, 0, 0, 0, 0x50, 0, 0, 0};
    struct Row {
        const char *name;
        std::uint32_t type;
        std::uint32_t colour0, colour1;
        std::vector<std::string> picture; // the 8 x 4 frame tiled by the 4 x 2 pattern
    };
    const std::vector<std::string> byBits = {"TBTBTBTB", "BBTTBBTT", "TBTBTBTB", "BBTTBBTT"};
    const std::vector<Row> rows = {
        {"CREATEMONOBRUSH, black and white table", emr::kCreateMonoBrush, 0x000000, 0xFFFFFF, byBits},
        {"CREATEMONOBRUSH, white and black table", emr::kCreateMonoBrush, 0xFFFFFF, 0x000000, byBits},
        {"CREATEMONOBRUSH, coloured table", emr::kCreateMonoBrush, 0x00FF00, 0x00FF00, byBits},
        {"DIB pattern brush, table as colours", emr::kCreateDibPatternBrushPt, 0x00FF00, 0xFFFFFF,
         {"GWGWGWGW", "WWGGWWGG", "GWGWGWGW", "WWGGWWGG"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes info = dib(row.colour0, row.colour1);
        Bytes file = generate(8, 4, kTenPerMm, [&](EmfWriter &o) {
            rec(o, emr::kSetTextColor, {0x0000FF});    // red
            rec(o, emr::kSetBkColor, {0xFF0000});      // blue
            o.begin(row.type);
            for (std::uint32_t v : {1u, 0u, 32u, std::uint32_t(info.size()), 32u + std::uint32_t(info.size()),
                                    std::uint32_t(bits.size())})
                o.putU32(v);
            o.putBytes(ByteView(info.data(), info.size()));
            o.putBytes(ByteView(bits.data(), bits.size()));
            o.end();
            rec(o, emr::kSelectObject, {1});
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kRectangle, {0, 0, 10, 10});
        });
        expectPicture(render(file), row.picture,
                      {{'T', makeColor(255, 0, 0)}, {'B', makeColor(0, 0, 255)}, {'G', makeColor(0, 255, 0)},
                       {'W', kWhite}});
    }
}

namespace {

// A packed DIB in two parts, as the bitmap records carry it: the 40-byte info header
// with its colour table, and the bits. Rows are given top row first and written top-down
// (a negative height), except where bottomUp asks for the usual order.
struct Dib {
    Bytes info, bits;
};

void put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// A 32-bit DIB of 0xAARRGGBB pixels.
Dib dib32(int w, const std::vector<std::uint32_t> &pixels, bool bottomUp = false)
{
    const int h = int(pixels.size()) / w;
    Dib d;
    put32(d.info, 40), put32(d.info, std::uint32_t(w)), put32(d.info, std::uint32_t(bottomUp ? h : -h));
    put32(d.info, 1 | (32u << 16));
    for (int i = 0; i < 6; ++i)
        put32(d.info, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put32(d.bits, pixels[std::size_t((bottomUp ? h - 1 - y : y) * w + x)]);
    return d;
}

// An 8-bit DIB whose table holds 16-bit palette indices (DIB_PAL_COLORS), or colours.
Dib dib8(int w, const std::vector<std::uint16_t> &table, const std::vector<std::uint8_t> &pixels, bool indices)
{
    const int h = int(pixels.size()) / w;
    Dib d;
    put32(d.info, 40), put32(d.info, std::uint32_t(w)), put32(d.info, std::uint32_t(-h));
    put32(d.info, 1 | (8u << 16));
    put32(d.info, 0), put32(d.info, 0), put32(d.info, 0), put32(d.info, 0);
    put32(d.info, std::uint32_t(table.size())), put32(d.info, 0);
    for (std::uint16_t t : table) {
        d.info.push_back(std::uint8_t(t)), d.info.push_back(std::uint8_t(t >> 8));
        if (!indices)
            d.info.push_back(0), d.info.push_back(0);
    }
    const std::size_t stride = (std::size_t(w) + 3) & ~std::size_t(3);
    for (int y = 0; y < h; ++y)
        for (std::size_t x = 0; x < stride; ++x)
            d.bits.push_back(x < std::size_t(w) ? pixels[std::size_t(y * w) + x] : 0);
    return d;
}

// A one-bit DIB (table black, white) of rows of '0' and '1', top row first.
Dib dib1(const std::vector<std::string> &rows)
{
    const int w = int(rows[0].size()), h = int(rows.size());
    Dib d;
    put32(d.info, 40), put32(d.info, std::uint32_t(w)), put32(d.info, std::uint32_t(-h));
    put32(d.info, 1 | (1u << 16));
    put32(d.info, 0), put32(d.info, 0), put32(d.info, 0), put32(d.info, 0), put32(d.info, 2), put32(d.info, 0);
    put32(d.info, 0x000000), put32(d.info, 0xFFFFFF);
    for (const std::string &row : rows) {
        std::uint8_t bytes[4] = {0, 0, 0, 0};
        for (int x = 0; x < w; ++x)
            if (row[std::size_t(x)] == '1')
                bytes[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        d.bits.insert(d.bits.end(), bytes, bytes + 4);
    }
    return d;
}

// Appends a DIB to the open record and fills in its four offset and size fields, which
// the record keeps from fieldsAt on (offBmi, cbBmi, offBits, cbBits).
void putDib(EmfWriter &o, const Dib &d, std::size_t fieldsAt)
{
    const std::size_t infoAt = o.currentSize() - o.recordOffset();
    o.putBytes(ByteView(d.info.data(), d.info.size()));
    const std::size_t bitsAt = o.currentSize() - o.recordOffset();
    o.putBytes(ByteView(d.bits.data(), d.bits.size()));
    o.patchU32(fieldsAt, std::uint32_t(infoAt));
    o.patchU32(fieldsAt + 4, std::uint32_t(d.info.size()));
    o.patchU32(fieldsAt + 8, std::uint32_t(bitsAt));
    o.patchU32(fieldsAt + 12, std::uint32_t(d.bits.size()));
}

void putZeros(EmfWriter &o, int words)
{
    for (int i = 0; i < words; ++i)
        o.putU32(0);
}

// The fields that BITBLT, STRETCHBLT, MASKBLT and ALPHABLEND share: bounds, destination,
// the operation (or blend function), the source position, an identity source transform,
// the source background colour and usage, then four zeros for the source's offsets and
// sizes (offset 84 on).
void putBlitHead(EmfWriter &o, std::uint32_t type, std::array<std::int32_t, 4> dest, std::uint32_t rop, int xSrc,
                 int ySrc, std::uint32_t usage = 0)
{
    o.begin(type);
    putZeros(o, 4);
    for (std::int32_t v : dest)
        o.putI32(v);
    o.putU32(rop);
    o.putI32(xSrc), o.putI32(ySrc);
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
        o.putF32(f);
    o.putU32(0), o.putU32(usage);
    putZeros(o, 4);
}

// STRETCHDIBITS of a whole DIB of w x h pixels onto the destination rectangle.
void stretchDib(EmfWriter &o, const Dib &d, int w, int h, std::array<std::int32_t, 4> dest,
                std::uint32_t usage = 0, std::uint32_t rop = 0x00CC0020)
{
    o.begin(emr::kStretchDiBits);
    putZeros(o, 4);
    for (std::int32_t v : {dest[0], dest[1], 0, 0, w, h})
        o.putI32(v);
    putZeros(o, 4);
    o.putU32(usage), o.putU32(rop), o.putI32(dest[2]), o.putI32(dest[3]);
    putDib(o, d, 48);
    o.end();
}

// The colours of the frame's pixels, row by row.
std::vector<std::vector<ColorValue>> pixels(const TBitmap &b)
{
    std::vector<std::vector<ColorValue>> out(std::size_t(b.height()));
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            out[std::size_t(y)].push_back(b.pixel(x, y));
    return out;
}

constexpr ColorValue kRed = makeColor(255, 0, 0), kGreen = makeColor(0, 255, 0), kBlue = makeColor(0, 0, 255),
                     kBlack = makeColor(0, 0, 0), kCyan = makeColor(0, 255, 255);

} // namespace

// ALPHABLEND over a white frame: with AC_SRC_ALPHA the source is premultiplied by its
// own alpha and the destination keeps (1 - alpha) of itself, D = S * c + D * (1 - Sa * c)
// with c the constant alpha; without it the source is opaque and only c blends. Each
// channel is rounded to the nearest level.
TEST(MetafileGenerated, AlphaBlendMixesBySourceAndConstantAlpha)
{
    struct Row {
        const char *name;
        int constant;
        bool perPixel;
        std::vector<ColorValue> expected;
    };
    // Premultiplied: opaque red, fully transparent, half-transparent red, a quarter green.
    const std::vector<std::uint32_t> source = {0xFFFF0000u, 0x00000000u, 0x80800000u, 0x40004000u};
    const std::vector<Row> rows = {
        {"per-pixel alpha", 255, true,
         {kRed, kWhite, makeColor(255, 127, 127), makeColor(191, 255, 191)}},
        {"per-pixel and half constant alpha", 128, true,
         {makeColor(255, 127, 127), kWhite, makeColor(255, 191, 191), makeColor(223, 255, 223)}},
        {"constant alpha alone, the alpha bytes ignored", 128, false,
         {makeColor(255, 127, 127), makeColor(127, 127, 127), makeColor(191, 127, 127), makeColor(127, 159, 127)}},
        {"constant alpha 0", 0, true, {kWhite, kWhite, kWhite, kWhite}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = generate(4, 1, kTenPerMm, [&](EmfWriter &o) {
            const std::uint32_t blend = std::uint32_t(row.constant) << 16 | (row.perPixel ? 1u << 24 : 0u);
            putBlitHead(o, emr::kAlphaBlend, {0, 0, 4, 1}, blend, 0, 0);
            o.putI32(4), o.putI32(1); // source width and height
            putDib(o, dib32(4, source), 84);
            o.end();
        });
        EXPECT_EQ(pixels(render(file)), std::vector<std::vector<ColorValue>>{row.expected});
    }
}

// MASKBLT: where the mask bit is 1 the foreground operation (third byte of the ROP4)
// applies, where it is 0 the background one (the high byte). A red source over a frame
// whose right half is black; the mask rows 1010 and 0110, read from xMask on (pixels
// beyond the mask count as 0).
TEST(MetafileGenerated, MaskBltChoosesTheOperationByTheMask)
{
    struct Row {
        const char *name;
        std::uint32_t rop4;
        int xMask;
        std::vector<std::string> picture;
    };
    const std::vector<Row> rows = {
        {"SRCCOPY where 1, destination kept where 0", 0xAACC0020u, 0, {"R.R#", ".RR#"}},
        {"NOTSRCCOPY where 1, BLACKNESS where 0", 0x00330008u, 0, {"C#C#", "#CC#"}},
        {"the mask read from its second column", 0xAACC0020u, 1, {".R.#", "RR.#"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = generate(4, 2, kTenPerMm, [&](EmfWriter &o) {
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kSelectObject, {kBlackBrush});
            rec(o, emr::kRectangle, {3, 0, 5, 3});
            putBlitHead(o, emr::kMaskBlt, {0, 0, 4, 2}, row.rop4, 0, 0);
            o.putI32(row.xMask), o.putI32(0), o.putU32(0);
            putZeros(o, 4);
            const std::vector<std::uint32_t> red(8, 0xFF0000u);
            putDib(o, dib32(4, red), 84);
            putDib(o, dib1({"1010", "0110"}), 112);
            o.end();
        });
        expectPicture(render(file), row.picture,
                      {{'.', kWhite}, {'#', kBlack}, {'R', kRed}, {'C', kCyan}});
    }
}

// A DIB of palette indices (DIB_PAL_COLORS) takes its colours from the logical palette
// selected when it is drawn: the system's default palette until a metafile selects one,
// a palette's entries as SETPALETTEENTRIES leaves them, black for an index beyond the
// palette; the same by STRETCHDIBITS, SETDIBITSTODEVICE and BITBLT.
TEST(MetafileGenerated, PaletteIndexDibsTakeTheSelectedPalette)
{
    auto createPalette = [](EmfWriter &o, std::vector<std::uint32_t> entries) {
        o.begin(emr::kCreatePalette);
        o.putU32(1);
        o.putU16(0x0300), o.putU16(std::uint16_t(entries.size()));
        for (std::uint32_t e : entries) // red, green, blue, flags
            o.putU32(e);
        o.end();
    };
    // Table indices 13, 14, 16, 19 of the default palette are red, green, blue, white;
    // entries of the palette made here are 0x00BBGGRR.
    const std::vector<std::uint32_t> own = {0x1E140A, 0x3C3228, 0x5A5046, 0x030201};
    struct Row {
        const char *name;
        std::function<void(EmfWriter &)> setup;
        std::vector<std::uint16_t> table;
        std::vector<ColorValue> expected;
    };
    const std::vector<Row> rows = {
        {"default palette", [](EmfWriter &) {}, {13, 14, 16, 19}, {kRed, kGreen, kBlue, kWhite}},
        {"selected palette", [&](EmfWriter &o) {
             createPalette(o, own);
             rec(o, emr::kSelectPalette, {1});
         },
         {3, 2, 1, 0},
         {makeColor(1, 2, 3), makeColor(70, 80, 90), makeColor(40, 50, 60), makeColor(10, 20, 30)}},
        {"entries changed while selected, an index beyond", [&](EmfWriter &o) {
             createPalette(o, own);
             rec(o, emr::kSelectPalette, {1});
             o.begin(emr::kSetPaletteEntries);
             o.putU32(1), o.putU32(2), o.putU32(1), o.putU32(0x0000C8);
             o.end();
         },
         {2, 1, 7, 0},
         {makeColor(200, 0, 0), makeColor(40, 50, 60), kBlack, makeColor(10, 20, 30)}},
        {"default palette selected again", [&](EmfWriter &o) {
             createPalette(o, own);
             rec(o, emr::kSelectPalette, {1});
             rec(o, emr::kSelectPalette, {std::int32_t(kStock | 15)});
         },
         {13, 14, 16, 19},
         {kRed, kGreen, kBlue, kWhite}},
    };
    const std::vector<std::pair<const char *, std::function<void(EmfWriter &, const Dib &)>>> records = {
        {"STRETCHDIBITS", [](EmfWriter &o, const Dib &d) { stretchDib(o, d, 4, 1, {0, 0, 4, 1}, 1); }},
        {"SETDIBITSTODEVICE", [](EmfWriter &o, const Dib &d) {
             o.begin(emr::kSetDiBitsToDevice);
             putZeros(o, 4);
             for (std::int32_t v : {0, 0, 0, 0, 4, 1})
                 o.putI32(v);
             putZeros(o, 4);
             o.putU32(1), o.putU32(0), o.putU32(1); // usage, first scan line, lines
             putDib(o, d, 48);
             o.end();
         }},
        {"BITBLT", [](EmfWriter &o, const Dib &d) {
             putBlitHead(o, emr::kBitBlt, {0, 0, 4, 1}, 0x00CC0020, 0, 0, 1);
             putDib(o, d, 84);
             o.end();
         }},
    };
    for (const Row &row : rows) {
        for (const auto &entry : records) {
            const auto &draw = entry.second;
            SCOPED_TRACE(std::string(row.name) + ", " + entry.first);
            Bytes file = generate(4, 1, kTenPerMm, [&](EmfWriter &o) {
                row.setup(o);
                draw(o, dib8(4, row.table, {0, 1, 2, 3}, true));
            });
            EXPECT_EQ(pixels(render(file)), std::vector<std::vector<ColorValue>>{row.expected});
        }
    }
}

// BITBLT with the common raster operations: a source of red and white over a frame whose
// left half is black, the brush red for the pattern operation.
TEST(MetafileGenerated, BitBltCombinesSourceDestinationAndPattern)
{
    struct Row {
        const char *name;
        std::uint32_t rop;
        std::string picture;
    };
    const std::vector<Row> rows = {
        {"SRCCOPY", 0x00CC0020, "R.R."},   {"SRCPAINT", 0x00EE0086, "R..."},  {"SRCAND", 0x008800C6, "##R."},
        {"SRCINVERT", 0x00660046, "R.C#"}, {"NOTSRCCOPY", 0x00330008, "C#C#"}, {"DSTINVERT", 0x00550009, "..##"},
        {"MERGEPAINT", 0x00BB0226, "C#.."}, {"PATINVERT", 0x005A0049, "RRCC"}, {"PATCOPY", 0x00F00021, "RRRR"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = generate(4, 1, kTenPerMm, [&](EmfWriter &o) {
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kSelectObject, {kBlackBrush});
            rec(o, emr::kRectangle, {0, 0, 3, 2});
            rec(o, emr::kCreateBrushIndirect, {1, 0, 0x0000FF, 0});
            rec(o, emr::kSelectObject, {1});
            putBlitHead(o, emr::kBitBlt, {0, 0, 4, 1}, row.rop, 0, 0);
            putDib(o, dib32(4, {0xFF0000u, 0xFFFFFFu, 0xFF0000u, 0xFFFFFFu}), 84);
            o.end();
        });
        expectPicture(render(file), {row.picture}, {{'.', kWhite}, {'#', kBlack}, {'R', kRed}, {'C', kCyan}});
    }
}

// STRETCHDIBITS twice as large: each source pixel becomes two by two, whichever way the
// DIB's rows are stored.
TEST(MetafileGenerated, StretchDibitsDoublesEachPixel)
{
    const std::vector<std::uint32_t> source = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu};
    const std::vector<std::string> expected = {"RRGG", "RRGG", "BBWW", "BBWW"};
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        Bytes file = generate(4, 4, kTenPerMm,
                              [&](EmfWriter &o) { stretchDib(o, dib32(2, source, bottomUp), 2, 2, {0, 0, 4, 4}); });
        expectPicture(render(file), expected, {{'R', kRed}, {'G', kGreen}, {'B', kBlue}, {'W', kWhite}});
    }
}

namespace {

// A GRADIENT_FILL record: vertices (x, y, red, green, blue as 8-bit levels) and the mesh.
void gradientFill(EmfWriter &o, std::uint32_t mode, const std::vector<std::array<std::int32_t, 5>> &vertices,
                  const std::vector<std::uint32_t> &mesh)
{
    o.begin(emr::kGradientFill);
    putZeros(o, 4);
    o.putU32(std::uint32_t(vertices.size()));
    o.putU32(std::uint32_t(mesh.size() / (mode == 2 ? 3 : 2)));
    o.putU32(mode);
    for (const auto &v : vertices) {
        o.putI32(v[0]), o.putI32(v[1]);
        for (int c = 2; c < 5; ++c)
            o.putU16(std::uint16_t(v[std::size_t(c)] << 8));
        o.putU16(0);
    }
    for (std::uint32_t i : mesh)
        o.putU32(i);
    o.end();
}

} // namespace

// GRADIENT_FILL rectangles: a pixel's colour is the corner colours weighted by its
// distance from the rectangle's two edges along the gradient,
// (c0 * (x1 - x) + c1 * (x - x0)) / (x1 - x0) in 16-bit levels cut to 8 bits, so the
// first column (or row) has exactly the first corner's colour; the right and bottom
// edges are left out. A triangle shades each pixel whose centre lies inside it by the
// barycentric weights of the pixel's position (its top left corner), so that a vertex
// has exactly its colour; with the vertices chosen here every weight is a whole number
// of quarters or fifths, so the levels are exact.
TEST(MetafileGenerated, GradientFillsShadeByTheCornerColours)
{
    const std::vector<ColorValue> horizontal = {makeColor(255, 0, 0), makeColor(191, 0, 63), makeColor(127, 0, 127),
                                                makeColor(63, 0, 191)};
    Bytes h = generate(4, 3, kTenPerMm, [](EmfWriter &o) {
        gradientFill(o, 0, {{0, 0, 255, 0, 0}, {4, 2, 0, 0, 255}}, {0, 1});
    });
    EXPECT_EQ(pixels(render(h)), (std::vector<std::vector<ColorValue>>{
                                     horizontal, horizontal, {kWhite, kWhite, kWhite, kWhite}}));

    Bytes v = generate(2, 4, kTenPerMm, [](EmfWriter &o) {
        gradientFill(o, 1, {{0, 0, 0, 0, 0}, {1, 4, 0, 255, 0}}, {0, 1});
    });
    std::vector<std::vector<ColorValue>> vertical;
    for (int level : {0, 63, 127, 191})
        vertical.push_back({makeColor(0, level, 0), kWhite});
    EXPECT_EQ(pixels(render(v)), vertical);

    // Vertices (0,0), (4,0), (0,5): red grows to the right vertex, green to the lower one.
    Bytes t = generate(4, 5, kTenPerMm, [](EmfWriter &o) {
        gradientFill(o, 2, {{0, 0, 0, 0, 200}, {4, 0, 160, 0, 40}, {0, 5, 0, 200, 200}}, {0, 1, 2});
    });
    std::vector<std::vector<ColorValue>> triangle(5, std::vector<ColorValue>(4, kWhite));
    const int inside[] = {4, 3, 2, 1, 0}; // pixels of each row whose centre is in the triangle
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < inside[y]; ++x)
            triangle[std::size_t(y)][std::size_t(x)] = makeColor(40 * x, 40 * y, 200 - 40 * x);
    EXPECT_EQ(pixels(render(t)), triangle);
}

namespace {

// One chunk of an enhanced metafile carried by a Windows metafile: the escape's fields
// as written, so that a case can spoil any of them.
struct Chunk {
    std::uint32_t identifier = 0x43464D57, type = 1, version = 0x00010000, flags = 0;
    std::uint32_t count = 0, remaining = 0, total = 0;
    Bytes data;
};

// The chunks of emf cut into parts pieces, each naming the count, what remains after it
// and the total.
std::vector<Chunk> chunksOf(const Bytes &emf, std::size_t parts)
{
    std::vector<Chunk> out;
    const std::size_t step = (emf.size() + parts - 1) / parts;
    for (std::size_t at = 0; at < emf.size(); at += step) {
        Chunk c;
        c.count = std::uint32_t(parts);
        c.data.assign(emf.begin() + std::ptrdiff_t(at), emf.begin() + std::ptrdiff_t(std::min(emf.size(), at + step)));
        c.remaining = std::uint32_t(emf.size() - at - c.data.size());
        c.total = std::uint32_t(emf.size());
        out.push_back(c);
    }
    return out;
}

// A placeable Windows metafile of 8 x 4 units at 96 units an inch (8 x 4 pixels) of the
// given records (function, then parameters as 16-bit words), the end record added.
Bytes placeableWmf(std::vector<std::vector<std::uint16_t>> records)
{
    PlaceableHeader ph;
    ph.right = 8, ph.bottom = 4, ph.inch = 96;
    records.push_back({0x0000}); // EOF
    Bytes out = makePlaceableHeader(ph);
    auto put16 = [&](std::uint16_t v) { out.push_back(std::uint8_t(v)), out.push_back(std::uint8_t(v >> 8)); };
    std::size_t words = 9;
    for (auto &r : records)
        words += 2 + r.size();
    for (std::uint16_t v : {1, 9, 0x0300})
        put16(std::uint16_t(v));
    put16(std::uint16_t(words)), put16(std::uint16_t(words >> 16));
    put16(1), put16(0x4000), put16(0), put16(0);
    for (auto &r : records) {
        put16(std::uint16_t(2 + r.size())), put16(0);
        for (std::uint16_t v : r)
            put16(v);
    }
    return out;
}

// The escapes first, then a red rectangle over the whole box.
Bytes wmfWithEscapes(const std::vector<Chunk> &chunks)
{
    std::vector<std::vector<std::uint16_t>> records;
    for (const Chunk &c : chunks) {
        std::vector<std::uint16_t> r = {0x0626, 0x000F, std::uint16_t(34 + c.data.size())};
        auto put32 = [&](std::uint32_t v) { r.push_back(std::uint16_t(v)), r.push_back(std::uint16_t(v >> 16)); };
        put32(c.identifier), put32(c.type), put32(c.version);
        r.push_back(0); // checksum
        put32(c.flags), put32(c.count), put32(std::uint32_t(c.data.size())), put32(c.remaining), put32(c.total);
        for (std::size_t i = 0; i < c.data.size(); i += 2)
            r.push_back(std::uint16_t(c.data[i] | (i + 1 < c.data.size() ? c.data[i + 1] << 8 : 0)));
        records.push_back(r);
    }
    records.push_back({0x020B, 0, 0});                 // SETWINDOWORG
    records.push_back({0x020C, 4, 8});                 // SETWINDOWEXT y, x
    records.push_back({0x02FC, 0, 0x00FF, 0x0000, 0}); // CREATEBRUSHINDIRECT solid red
    records.push_back({0x012D, 0});                    // SELECTOBJECT
    records.push_back({0x041B, 5, 9, 0, 0});           // RECTANGLE b, r, t, l
    return placeableWmf(records);
}

} // namespace

// A Windows metafile made from an enhanced one carries that metafile in MFCOMMENT
// escapes; when its chunks are whole and consistent the enhanced metafile is played
// instead of the Windows records, and anything inconsistent leaves the Windows records.
TEST(MetafileGenerated, EnhancedMetafileInWindowsEscapesIsPlayedWhenWhole)
{
    const Bytes emf = generate(8, 4, kTenPerMm, [](EmfWriter &o) {
        rec(o, emr::kSelectObject, {kNullPen});
        rec(o, emr::kSelectObject, {kBlackBrush});
        rec(o, emr::kRectangle, {0, 0, 5, 5});
    });
    const std::vector<std::string> embedded = {"####....", "####....", "####....", "####...."};
    const TBitmap windowsRecords = render(wmfWithEscapes({}));
    ASSERT_EQ(windowsRecords.width(), 8);
    ASSERT_EQ(windowsRecords.pixel(4, 2), makeColor(255, 0, 0));
    struct Row {
        const char *name;
        std::function<std::vector<Chunk>()> chunks;
        bool played;
    };
    const std::vector<Row> rows = {
        {"one chunk", [&] { return chunksOf(emf, 1); }, true},
        {"three chunks", [&] { return chunksOf(emf, 3); }, true},
        {"a chunk missing", [&] {
             auto c = chunksOf(emf, 3);
             c.erase(c.begin() + 1);
             return c;
         }, false},
        {"chunks out of order", [&] {
             auto c = chunksOf(emf, 3);
             std::swap(c[0], c[1]);
             return c;
         }, false},
        {"remaining bytes that do not add up", [&] {
             auto c = chunksOf(emf, 3);
             c[1].remaining += 2;
             return c;
         }, false},
        {"a count beyond the chunks", [&] {
             auto c = chunksOf(emf, 2);
             for (Chunk &k : c)
                 k.count = 3;
             return c;
         }, false},
        {"a total beyond the file", [&] {
             auto c = chunksOf(emf, 1);
             c[0].total = 0x7FFFFFFF;
             c[0].remaining = c[0].total - std::uint32_t(c[0].data.size());
             return c;
         }, false},
        {"another comment identifier", [&] {
             auto c = chunksOf(emf, 1);
             c[0].identifier = 0x6472724D;
             return c;
         }, false},
        {"another version", [&] {
             auto c = chunksOf(emf, 1);
             c[0].version = 2;
             return c;
         }, false},
        {"chunks that hold no enhanced metafile", [&] {
             auto c = chunksOf(emf, 1);
             c[0].data[0] ^= 0xFF;
             return c;
         }, false},
        {"an enhanced metafile cut short", [&] {
             Bytes cut = emf;
             storeLE32(cut.data() + 48, std::uint32_t(cut.size() + 64)); // its header claims more bytes
             return chunksOf(cut, 2);
         }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const TBitmap got = render(wmfWithEscapes(row.chunks()));
        if (row.played)
            expectPicture(got, embedded, {{'.', kWhite}, {'#', makeColor(0, 0, 0)}});
        else
            EXPECT_EQ(pixels(got), pixels(windowsRecords));
    }
}

// A Windows metafile's palette records reach the enhanced ones: a DIB of palette indices
// drawn by STRETCHDIB takes the colours of the palette that CREATEPALETTE made and
// SELECTPALETTE selected, as SETPALENTRIES changed it.
TEST(MetafileGenerated, WindowsPaletteRecordsColourPaletteIndexDibs)
{
    // An 8-bit DIB of 4 x 1 pixels 0, 1, 2, 3 whose table holds indices 1, 0, 2, 3.
    const Dib dib = dib8(4, {1, 0, 2, 3}, {0, 1, 2, 3}, true);
    std::vector<std::uint16_t> stretch = {0x0F43, 0x0020, 0x00CC, 1, 1, 4, 0, 0, 1, 4, 0, 0};
    for (std::size_t i = 0; i < dib.info.size(); i += 2)
        stretch.push_back(std::uint16_t(dib.info[i] | dib.info[i + 1] << 8));
    for (std::size_t i = 0; i < dib.bits.size(); i += 2)
        stretch.push_back(std::uint16_t(dib.bits[i] | dib.bits[i + 1] << 8));
    // Entries red, green, blue, flags: (10, 20, 30), (200, 100, 50), (1, 2, 3), (4, 5, 6).
    const std::vector<std::uint16_t> create = {0x00F7, 0x0300, 4, 0x140A, 0x001E, 0x64C8, 0x0032, 0x0201, 0x0003,
                                               0x0504, 0x0006};
    Bytes selected = placeableWmf({create, {0x0234, 0}, stretch});
    EXPECT_EQ(pixels(render(selected))[0],
              (std::vector<ColorValue>{makeColor(200, 100, 50), makeColor(10, 20, 30), makeColor(1, 2, 3),
                                       makeColor(4, 5, 6), kWhite, kWhite, kWhite, kWhite}));
    // SETPALENTRIES: entry 2 from the third word on.
    Bytes changed = placeableWmf({create, {0x0234, 0}, {0x0037, 2, 1, 0x00FF, 0x0000}, stretch});
    EXPECT_EQ(pixels(render(changed))[0][2], makeColor(255, 0, 0));
    // Without SELECTPALETTE the default palette: indices 1, 0, 2, 3 are dark red, black,
    // dark green, olive.
    Bytes unselected = placeableWmf({create, stretch});
    EXPECT_EQ(pixels(render(unselected))[0][0], makeColor(128, 0, 0));
    EXPECT_EQ(pixels(render(unselected))[0][3], makeColor(128, 128, 0));
}

namespace {

// The rectangle that holds every one of rects (not empty).
IntRect boundsOf(const std::vector<IntRect> &rects)
{
    IntRect bound = rects.front();
    for (const IntRect &r : rects) {
        bound.left = std::min(bound.left, r.left), bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right), bound.bottom = std::max(bound.bottom, r.bottom);
    }
    return bound;
}

// A region's data as the records carry it: its 32-byte header (type 1, the count, the
// size of the rectangles, the bounds), then the rectangles.
void putRegionData(EmfWriter &o, const std::vector<IntRect> &rects)
{
    const IntRect bound = boundsOf(rects);
    for (std::uint32_t v : {32u, 1u, std::uint32_t(rects.size()), std::uint32_t(16 * rects.size())})
        o.putU32(v);
    for (std::int32_t v : {bound.left, bound.top, bound.right, bound.bottom})
        o.putI32(v);
    for (const IntRect &r : rects)
        for (std::int32_t v : {r.left, r.top, r.right, r.bottom})
            o.putI32(v);
}

// An EXTSELECTCLIPRGN record: the region's rectangles in device pixels, combined by mode
// (RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5); no rectangles at all gives a
// record without a region.
void selectClip(EmfWriter &o, int mode, const std::vector<IntRect> &rects)
{
    o.begin(emr::kExtSelectClipRgn);
    o.putU32(rects.empty() ? 0 : std::uint32_t(32 + 16 * rects.size()));
    o.putU32(std::uint32_t(mode));
    if (!rects.empty())
        putRegionData(o, rects);
    o.end();
}

} // namespace

// Each way of combining a clip region with the clip before it, then one black fill of
// the whole 8 x 4 frame: the black pixels are exactly those of the resulting clip.
TEST(MetafileGenerated, ClipRegionsCombineExactly)
{
    struct Row {
        const char *name;
        std::function<void(EmfWriter &)> clip;
        std::vector<std::string> picture;
    };
    const std::vector<Row> rows = {
        {"copy", [](EmfWriter &o) { selectClip(o, 5, {{1, 1, 3, 3}, {5, 0, 6, 4}}); },
         {".....#..", ".##..#..", ".##..#..", ".....#.."}},
        {"and", [](EmfWriter &o) {
             rec(o, emr::kIntersectClipRect, {0, 0, 4, 4});
             selectClip(o, 1, {{2, 0, 6, 4}});
         },
         {"..##....", "..##....", "..##....", "..##...."}},
        {"or", [](EmfWriter &o) {
             rec(o, emr::kIntersectClipRect, {0, 0, 2, 4});
             selectClip(o, 2, {{5, 1, 7, 3}});
         },
         {"##......", "##...##.", "##...##.", "##......"}},
        {"xor", [](EmfWriter &o) {
             rec(o, emr::kIntersectClipRect, {0, 0, 4, 4});
             selectClip(o, 3, {{2, 0, 6, 2}});
         },
         {"##..##..", "##..##..", "####....", "####...."}},
        {"diff without a clip before", [](EmfWriter &o) { selectClip(o, 4, {{2, 0, 6, 4}, {0, 3, 2, 4}}); },
         {"##....##", "##....##", "##....##", "......##"}},
        {"copy of no region ends clipping", [](EmfWriter &o) {
             rec(o, emr::kIntersectClipRect, {0, 0, 1, 1});
             selectClip(o, 5, {});
         },
         {"########", "########", "########", "########"}},
        {"excluded box", [](EmfWriter &o) {
             rec(o, emr::kExcludeClipRect, {2, 0, 6, 4});
         },
         {"##....##", "##....##", "##....##", "##....##"}},
        {"a clip restored away, then an excluded box", [](EmfWriter &o) {
             rec(o, emr::kSaveDc, {});
             rec(o, emr::kIntersectClipRect, {0, 0, 4, 4});
             rec(o, emr::kRestoreDc, {-1});
             rec(o, emr::kExcludeClipRect, {0, 0, 7, 3});
         },
         {".......#", ".......#", ".......#", "########"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = generate(8, 4, kTenPerMm, [&](EmfWriter &o) {
            row.clip(o);
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kSelectObject, {kBlackBrush});
            rec(o, emr::kRectangle, {0, 0, 10, 10});
        });
        expectPicture(render(file), row.picture, {{'.', kWhite}, {'#', makeColor(0, 0, 0)}});
    }
}

// A checkerboard clip region, one rectangle a pixel and every row a band of its own,
// then one black fill of the whole frame. On the tall frame the rectangles times the rows
// pass what Qt's region clip can count; both frames show exactly the checkerboard.
TEST(MetafileGenerated, ClipRegionsOfManyRectanglesClipExactly)
{
    for (auto size : {std::pair{16, 12}, std::pair{900, 2200}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        std::vector<IntRect> cells;
        for (int y = 0; y < h; ++y)
            for (int x = y % 2; x < w; x += 2)
                cells.push_back({x, y, x + 1, y + 1});
        Bytes file = generate(w, h, kTenPerMm, [&](EmfWriter &o) {
            selectClip(o, 5, cells);
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kSelectObject, {kBlackBrush});
            rec(o, emr::kRectangle, {0, 0, 10 * w, 10 * h});
        });
        TBitmap b = render(file);
        ASSERT_EQ(b.width(), w);
        ASSERT_EQ(b.height(), h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += b.pixel(x, y) != ((x + y) % 2 ? kWhite : makeColor(0, 0, 0));
        EXPECT_EQ(wrong, 0);
    }
}

// A clip of more than a million rectangles ends playback, and what was drawn before it
// stays: the black fill before the clip, not the checkerboard of white after it.
TEST(MetafileGenerated, AClipOfTooManyRectanglesEndsPlayback)
{
    const int w = 1500, h = 1400;
    std::vector<IntRect> cells;
    for (int y = 0; y < h; ++y)
        for (int x = y % 2; x < w; x += 2)
            cells.push_back({x, y, x + 1, y + 1});
    ASSERT_GT(cells.size(), std::size_t(1) << 20);
    Bytes file = generate(w, h, kTenPerMm, [&](EmfWriter &o) {
        rec(o, emr::kSelectObject, {kNullPen});
        rec(o, emr::kSelectObject, {kBlackBrush});
        rec(o, emr::kRectangle, {0, 0, w + 1, h + 1});
        selectClip(o, 5, cells);
        rec(o, emr::kSelectObject, {kWhiteBrush});
        rec(o, emr::kRectangle, {0, 0, w + 1, h + 1});
    });
    TBitmap b = render(file);
    ASSERT_EQ(b.width(), w);
    for (QPoint at : {QPoint(0, 0), QPoint(1, 0), QPoint(w - 1, h - 1), QPoint(w / 2 + 1, h / 2)})
        EXPECT_EQ(b.pixel(at.x(), at.y()), makeColor(0, 0, 0)) << at.x() << ", " << at.y();
}

namespace {

// A region record: FILLRGN and FRAMERGN with a brush (FRAMERGN with its stroke width and
// height too), PAINTRGN and INVERTRGN without; the rectangles in logical units.
void regionRecord(EmfWriter &o, std::uint32_t type, const std::vector<IntRect> &rects, std::int32_t brush = 0,
                  std::int32_t w = 0, std::int32_t h = 0)
{
    const IntRect bound = boundsOf(rects);
    o.begin(type);
    for (std::int32_t v : {bound.left, bound.top, bound.right, bound.bottom})
        o.putI32(v);
    o.putU32(std::uint32_t(32 + 16 * rects.size()));
    if (type == emr::kFillRgn || type == emr::kFrameRgn)
        o.putI32(brush);
    if (type == emr::kFrameRgn)
        o.putI32(w), o.putI32(h);
    putRegionData(o, rects);
    o.end();
}

} // namespace

// The region records on a white 8 x 5 frame: exactly the region's pixels (its right and
// bottom edges left out) take the brush, the current brush or the inverse; a frame is the
// region less the region shrunk by the stroke's width and height.
TEST(MetafileGenerated, RegionRecordsCoverExactlyTheirPixels)
{
    struct Row {
        const char *name;
        std::function<void(EmfWriter &)> draw;
        std::vector<std::string> picture;
    };
    const std::vector<Row> rows = {
        {"FILLRGN", [](EmfWriter &o) { regionRecord(o, emr::kFillRgn, {{1, 1, 4, 4}, {5, 0, 7, 2}}, kBlackBrush); },
         {".....##.", ".###.##.", ".###....", ".###....", "........"}},
        {"PAINTRGN with the selected brush", [](EmfWriter &o) {
             rec(o, emr::kSelectObject, {kBlackBrush});
             regionRecord(o, emr::kPaintRgn, {{0, 2, 8, 3}, {2, 0, 3, 5}});
         },
         {"..#.....", "..#.....", "########", "..#.....", "..#....."}},
        {"INVERTRGN twice over one part", [](EmfWriter &o) {
             regionRecord(o, emr::kInvertRgn, {{0, 0, 4, 5}});
             regionRecord(o, emr::kInvertRgn, {{2, 1, 6, 3}});
         },
         {"####....", "##..##..", "##..##..", "####....", "####...."}},
        {"FRAMERGN one pixel", [](EmfWriter &o) { regionRecord(o, emr::kFrameRgn, {{1, 0, 7, 5}}, kBlackBrush, 1, 1); },
         {".######.", ".#....#.", ".#....#.", ".#....#.", ".######."}},
        {"FRAMERGN two wide, one high", [](EmfWriter &o) {
             regionRecord(o, emr::kFrameRgn, {{0, 0, 8, 5}}, kBlackBrush, 2, 1);
         },
         {"########", "##....##", "##....##", "##....##", "########"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file = generate(8, 5, kTenPerMm, row.draw);
        expectPicture(render(file), row.picture, {{'.', kWhite}, {'#', makeColor(0, 0, 0)}});
    }
}

// A Windows metafile's region selected as the clip becomes a record for each of its
// rectangles; selecting a region of 10,000 rectangles a thousand times (a few kilobytes)
// would make ten million records. The conversion writes records up to the number the
// player plays, and none after.
TEST(MetafileGenerated, ARegionSelectedOverAndOverIsWrittenOnlyAsFarAsThePlayerPlays)
{
    std::vector<std::uint16_t> region = {0x06FF, 0, 6, 0, 0, 0, 1, 0, 0, 0, 8, 4}; // one scan
    const std::uint16_t pairs = 10000;
    region.insert(region.end(), {std::uint16_t(2 * pairs), 0, 4});
    for (std::uint16_t i = 0; i < pairs; ++i)
        region.insert(region.end(), {std::uint16_t(2 * i), std::uint16_t(2 * i + 1)});
    region.push_back(std::uint16_t(2 * pairs));
    std::vector<std::vector<std::uint16_t>> records = {region};
    for (int i = 0; i < 1000; ++i)
        records.push_back({0x012C, 0}); // SELECTCLIPREGION
    const Bytes wmf = placeableWmf(records);
    const auto header = readPlaceableHeader(ByteView(wmf.data(), wmf.size()));
    ASSERT_TRUE(header);
    const Bytes emf = convertWmfToEmf(ByteView(wmf.data(), wmf.size()), *header, 96);
    const EmfDocument doc = EmfDocument::fromBytes(ByteView(emf.data(), emf.size()));
    EXPECT_GT(doc.records().size(), limits::kMaxMetafileRecords);
    EXPECT_LT(doc.records().size(), limits::kMaxMetafileRecords + 2 * pairs);
}

namespace {

Bytes wmfToEmf(const Bytes &wmf)
{
    const auto header = readPlaceableHeader(ByteView(wmf.data(), wmf.size()));
    return header ? convertWmfToEmf(ByteView(wmf.data(), wmf.size()), *header, 96) : Bytes{};
}

} // namespace

// A record too short for its fields changes nothing: the Windows metafile converts to
// the same enhanced metafile with the short record as without it. The records around it
// set a window origin and extent, then re-state them (an offset of 0, a scale of 1),
// make a pen and a brush in slots 0 and 1 and draw with them, so that a short record that
// moved the window or took a slot would show.
TEST(MetafileGenerated, AShortWindowsRecordChangesNothing)
{
    const std::vector<std::vector<std::uint16_t>> before = {
        {0x020B, 1, 2}, // SETWINDOWORG y, x
        {0x020C, 4, 8}, // SETWINDOWEXT y, x
        {0x001E},       // SAVEDC
    };
    const std::vector<std::vector<std::uint16_t>> after = {
        {0x020F, 0, 0},          // OFFSETWINDOWORG
        {0x0410, 1, 1, 1, 1},    // SCALEWINDOWEXT
        {0x02FA, 5, 0, 0, 0, 0}, // CREATEPENINDIRECT null
        {0x02FC, 0, 0, 0, 0},    // CREATEBRUSHINDIRECT solid black
        {0x012D, 0},             // SELECTOBJECT
        {0x012D, 1},
        {0x041B, 3, 6, 1, 2},    // RECTANGLE b, r, t, l
    };
    struct Row {
        const char *name;
        std::vector<std::uint16_t> record;
    };
    const std::vector<Row> rows = {
        {"SETWINDOWORG without its x", {0x020B, 3}},
        {"SETWINDOWORG without fields", {0x020B}},
        {"SETWINDOWEXT without its x", {0x020C, 2}},
        {"OFFSETWINDOWORG without its x", {0x020F, 3}},
        {"SCALEWINDOWEXT without its x numerator", {0x0410, 1, 2, 1}},
        {"RESTOREDC without its level", {0x0127}},
        {"CREATEPENINDIRECT without its colour", {0x02FA, 0, 1}},
        {"CREATEBRUSHINDIRECT without its hatch", {0x02FC, 0, 0xFF, 0}},
        {"CREATEFONTINDIRECT without its face", {0x02FB, 12, 0, 0}},
        {"DIBCREATEPATTERNBRUSH without its usage", {0x0142, 0}},
        {"SELECTOBJECT without its index", {0x012D}},
        {"DELETEOBJECT without its index", {0x01F0}},
        {"SELECTCLIPREGION without its index", {0x012C}},
        {"SETBKCOLOR without its high word", {0x0201, 0xFF}},
        {"SETTEXTALIGN without its mode", {0x012E}},
    };
    std::vector<std::vector<std::uint16_t>> plain = before;
    plain.insert(plain.end(), after.begin(), after.end());
    const Bytes expected = wmfToEmf(placeableWmf(plain));
    ASSERT_FALSE(expected.empty());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<std::uint16_t>> records = before;
        records.push_back(row.record);
        records.insert(records.end(), after.begin(), after.end());
        EXPECT_TRUE(wmfToEmf(placeableWmf(records)) == expected);
    }
}

// The same for the player: an enhanced-metafile record too short for its fields leaves
// the picture as it is without the record. The window and viewport are set first, and the
// drawing after the record selects slot 1, which a short record that made an object would
// fill.
TEST(MetafileGenerated, AShortEnhancedRecordChangesNothing)
{
    auto picture = [](const std::function<void(EmfWriter &)> &shortRecord) {
        return pixels(render(generate(8, 4, kTenPerMm, [&](EmfWriter &o) {
            rec(o, emr::kSetMapMode, {8}); // MM_ANISOTROPIC
            rec(o, emr::kSetWindowOrgEx, {2, 1});
            rec(o, emr::kSetWindowExtEx, {8, 4});
            rec(o, emr::kSetViewportOrgEx, {0, 0});
            rec(o, emr::kSetViewportExtEx, {8, 4});
            rec(o, emr::kSaveDc, {});
            shortRecord(o);
            rec(o, emr::kSelectObject, {kNullPen});
            rec(o, emr::kSelectObject, {kBlackBrush});
            rec(o, emr::kSelectObject, {1});
            rec(o, emr::kRectangle, {2, 1, 6, 3});
        })));
    };
    struct Row {
        const char *name;
        std::uint32_t type;
        std::vector<std::int32_t> fields;
    };
    const std::vector<Row> rows = {
        {"SETWINDOWORGEX without its y", emr::kSetWindowOrgEx, {5}},
        {"SETWINDOWEXTEX without its y", emr::kSetWindowExtEx, {2}},
        {"SETVIEWPORTORGEX without its y", emr::kSetViewportOrgEx, {3}},
        {"SETVIEWPORTEXTEX without its y", emr::kSetViewportExtEx, {2}},
        {"SCALEWINDOWEXTEX without its y denominator", emr::kScaleWindowExtEx, {2, 1, 2}},
        {"SETMAPMODE without its mode", emr::kSetMapMode, {}},
        {"MODIFYWORLDTRANSFORM without its mode", emr::kModifyWorldTransform, {0, 0, 0, 0, 0, 0}},
        {"RESTOREDC without its level", emr::kRestoreDc, {}},
        {"CREATEPEN without its colour", emr::kCreatePen, {1, 0, 3, 0}},
        {"CREATEBRUSHINDIRECT without its hatch", emr::kCreateBrushIndirect, {1, 0, 0xFF}},
        {"SELECTOBJECT without its index", emr::kSelectObject, {}},
        {"SETROP2 without its mode", emr::kSetRop2, {}},
    };
    const auto expected = picture([](EmfWriter &) {});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(picture([&](EmfWriter &o) {
                      o.begin(row.type);
                      for (std::int32_t v : row.fields)
                          o.putI32(v);
                      o.end();
                  }),
                  expected);
    }
}
