// A corpus of our own: small enhanced metafiles written here record by record, each with
// the pixels the format's rules give for it (a rectangle's exact edges under every
// mapping mode, a monochrome brush's colours), so that the checks are exact and need no
// other renderer.

#include "base/FileIO.h"
#include "picture/model/TBitmap.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/EmfPlayerState.h"
#include "picture/metafile/TMetafile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    for (auto [w, h] : {std::pair{16, 12}, std::pair{900, 2200}}) {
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
