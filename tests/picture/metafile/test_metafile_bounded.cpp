// The costly drawing operations (flood fill, clip paths, regions, widened paths, image
// copies, text) draw exactly what the format's rules say, and stop at the playback
// budget, keeping what was drawn before. The benchmark's files are the same ones at
// sizes that once cost minutes (tamvid-make-costly-metafiles); here they are small, and
// a small budget stands in for the real one.
#include "CostlyMetafiles.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfPlayer.h"
#include "picture/metafile/MetafileFormat.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tamvid;
using namespace tamvid::metafile;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kBlackBrush = std::int32_t(0x80000004u), kNullPen = std::int32_t(0x80000008u);
constexpr QRgb kWhitePx = 0xFFFFFFFFu, kBlackPx = 0xFF000000u, kRedPx = 0xFFFF0000u;

// A frame of w x h pixels where logical units are pixels (as in test_metafile.cpp).
Bytes finish(EmfWriter &out, int w, int h)
{
    return out.finish(costly::pixelFrame(w, h));
}

struct Played {
    QImage image;
    bool complete = false;
};

Played play(const Bytes &bytes, int w, int h, const PlaybackBudget &budget = PlaybackBudget())
{
    EmfDocument doc = EmfDocument::fromBytes(ByteView(bytes.data(), bytes.size()));
    Played p;
    p.image = QImage(w, h, QImage::Format_RGB32);
    p.image.fill(Qt::white);
    QPainter painter(&p.image);
    p.complete = playEmf(doc, painter, &p.image, QRect(0, 0, w, h), budget);
    return p;
}

// The picture as rows of characters: '#' black, 'r' red, '.' white, '?' anything else.
std::vector<std::string> rows(const QImage &img)
{
    std::vector<std::string> out;
    for (int y = 0; y < img.height(); ++y) {
        std::string row;
        for (int x = 0; x < img.width(); ++x) {
            QRgb c = img.pixel(x, y);
            row += c == kBlackPx ? '#' : c == kRedPx ? 'r' : c == kWhitePx ? '.' : '?';
        }
        out.push_back(row);
    }
    return out;
}

void polygon(EmfWriter &out, std::uint32_t type, std::initializer_list<std::pair<int, int>> pts)
{
    out.begin(type);
    for (int v : {0, 0, 0, 0})
        out.putI32(v);
    out.putU32(std::uint32_t(pts.size()));
    for (auto [x, y] : pts) {
        out.putI32(x);
        out.putI32(y);
    }
    out.end();
}

void fillRgn(EmfWriter &out, std::uint32_t type, std::int32_t brush, std::initializer_list<QRect> rects)
{
    out.begin(type);
    for (int v : {0, 0, 0, 0})
        out.putI32(v);
    out.putU32(32 + 16 * std::uint32_t(rects.size()));
    if (type == emr::kFillRgn)
        out.putU32(std::uint32_t(brush));
    for (std::uint32_t v : {32u, 1u, std::uint32_t(rects.size()), 16 * std::uint32_t(rects.size()), 0u, 0u, 0u, 0u})
        out.putU32(v);
    for (const QRect &r : rects)
        for (int v : {r.left(), r.top(), r.right() + 1, r.bottom() + 1})
            out.putI32(v);
    out.end();
}

} // namespace

// Flood fill: surface mode fills the connected area of the colour at the point, border
// mode the area up to the given colour. Inside an open U the fill goes up, over the
// arms and down again outside; inside a closed ring it stays in.
TEST(MetafileFloodFill, FillsTheConnectedAreaExactly)
{
    // A black U: arms at x 2 and 8 over rows 1..6, bottom on row 6; the ring closes
    // it with a top on row 1.
    auto shapes = [](EmfWriter &out, bool ring) {
        out.record(emr::kSelectObject, {kNullPen});
        out.record(emr::kSelectObject, {kBlackBrush});
        // Without a pen a box leaves out one more pixel right and below.
        out.record(emr::kRectangle, {2, 1, 4, 8});
        out.record(emr::kRectangle, {8, 1, 10, 8});
        out.record(emr::kRectangle, {2, 6, 10, 8});
        if (ring)
            out.record(emr::kRectangle, {2, 1, 10, 3});
        out.record(emr::kCreateBrushIndirect, {1, 0, 0x0000FF, 0});
        out.record(emr::kSelectObject, {1});
    };
    const std::vector<std::string> allButTheU = {
        "rrrrrrrrrrrr", "rr#rrrrr#rrr", "rr#rrrrr#rrr", "rr#rrrrr#rrr",
        "rr#rrrrr#rrr", "rr#rrrrr#rrr", "rr#######rrr", "rrrrrrrrrrrr",
    };
    const std::vector<std::string> ringInside = {
        "............", "..#######...", "..#rrrrr#...", "..#rrrrr#...",
        "..#rrrrr#...", "..#rrrrr#...", "..#######...", "............",
    };
    const std::vector<std::string> ringOutside = {
        "rrrrrrrrrrrr", "rr#######rrr", "rr#.....#rrr", "rr#.....#rrr",
        "rr#.....#rrr", "rr#.....#rrr", "rr#######rrr", "rrrrrrrrrrrr",
    };
    const std::vector<std::string> ringItself = {
        "............", "..rrrrrrr...", "..r.....r...", "..r.....r...",
        "..r.....r...", "..r.....r...", "..rrrrrrr...", "............",
    };
    struct Row {
        const char *name;
        bool ring;
        int x, y;
        std::int32_t color, mode;
        std::vector<std::string> expected; // empty: nothing changes
    };
    const std::vector<Row> table = {
        {"U, surface white, from inside", false, 5, 3, 0xFFFFFF, 1, allButTheU},
        {"U, border black, from outside", false, 11, 7, 0x000000, 0, allButTheU},
        {"ring, surface white, from inside", true, 5, 3, 0xFFFFFF, 1, ringInside},
        {"ring, border black, from inside", true, 3, 5, 0x000000, 0, ringInside},
        {"ring, surface white, from outside", true, 0, 0, 0xFFFFFF, 1, ringOutside},
        {"ring, surface black: the ring itself", true, 8, 4, 0x000000, 1, ringItself},
        {"ring, start on another colour", true, 5, 3, 0x000000, 1, {}},
        {"ring, border mode started on the border colour", true, 2, 4, 0x000000, 0, {}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        EmfWriter out;
        shapes(out, row.ring);
        out.record(emr::kExtFloodFill, {row.x, row.y, row.color, row.mode});
        Played p = play(finish(out, 12, 8), 12, 8);
        EXPECT_TRUE(p.complete);
        if (row.expected.empty())
            EXPECT_EQ(rows(p.image)[3], "..#.....#...");
        else
            EXPECT_EQ(rows(p.image), row.expected);
    }
}

// A path made the clip covers the pixels whose centres it encloses, by the fill mode:
// two overlapping squares leave their overlap out in alternate mode and keep it in
// winding mode.
TEST(MetafileClipPath, CoversThePathByItsFillMode)
{
    for (int fillMode : {1, 2}) {
        SCOPED_TRACE(fillMode == 1 ? "alternate" : "winding");
        EmfWriter out;
        out.record(emr::kSetPolyFillMode, {fillMode});
        out.record(emr::kBeginPath, {});
        polygon(out, emr::kPolygon, {{1, 1}, {7, 1}, {7, 5}, {1, 5}});
        polygon(out, emr::kPolygon, {{4, 3}, {10, 3}, {10, 7}, {4, 7}});
        out.record(emr::kEndPath, {});
        out.record(emr::kSelectClipPath, {5});
        out.record(emr::kSelectObject, {kNullPen});
        out.record(emr::kSelectObject, {kBlackBrush});
        out.record(emr::kRectangle, {0, 0, 13, 9});
        Played p = play(finish(out, 12, 8), 12, 8);
        const char *mid = fillMode == 1 ? ".###...###.." : ".#########..";
        EXPECT_EQ(rows(p.image), (std::vector<std::string>{
                                     "............", ".######.....", ".######.....", std::string(mid),
                                     std::string(mid), "....######..", "....######..", "............"}));
    }
}

// Region records: the rectangles of a region need not come sorted or apart; the region
// is their union all the same. FILLRGN paints it with its brush, INVERTRGN inverts it.
TEST(MetafileRegions, UnsortedOverlappingRectanglesMakeTheirUnion)
{
    EmfWriter out;
    out.record(emr::kCreateBrushIndirect, {1, 0, 0x0000FF, 0});
    fillRgn(out, emr::kFillRgn, 1, {QRect(6, 4, 3, 3), QRect(1, 1, 4, 2), QRect(3, 2, 4, 3)});
    fillRgn(out, emr::kInvertRgn, 0, {QRect(10, 0, 2, 8), QRect(10, 6, 2, 2)});
    Played p = play(finish(out, 12, 8), 12, 8);
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(rows(p.image), (std::vector<std::string>{
                                 "..........##", ".rrrr.....##", ".rrrrrr...##", "...rrrr...##",
                                 "...rrrrrr.##", "......rrr.##", "......rrr.##", "..........##"}));
}

// Each costly kind of file stops at the budget and keeps what it drew before; within
// the normal budget the small versions draw to the end.
TEST(MetafileBudget, CostlyOperationsStopAtTheBudget)
{
    struct Row {
        const char *name;
        Bytes bytes;
        int side;
        PlaybackBudget small;
        // What must be there after stopping: a pixel and its colour.
        QPoint at;
        QRgb drawn;
    };
    PlaybackBudget fewPixels;
    fewPixels.pixels = 180'000; // a flood fill of 64 x 64 costs about 33 000: five are drawn
    PlaybackBudget fewElements;
    fewElements.elements = 50'000;
    PlaybackBudget turnedText;
    turnedText.pixels = 2'000'000;
    const std::vector<Row> table = {
        // Flood fills alternate black and white: an odd number were drawn.
        {"flood fills", costly::floodFills(64, 1000), 64, fewPixels, {32, 32}, kBlackPx},
        {"clip path", costly::clipPath(64, 100'000), 64, fewElements, {0, 0}, kWhitePx},
        {"region fills", costly::regionFills(64, 100, 2000), 64, fewElements, {0, 0}, kBlackPx},
        {"image copies", costly::imageCopies(64, 1000), 64, fewPixels, {0, 63}, kRedPx},
        {"text", costly::hugeText(64, 1000, 50, -100000, 1'000'000), 64, fewPixels, {0, 0}, kWhitePx},
        // Full blocks of a huge font, one upon another in one record: each covers the
        // frame in black and pays for it.
        {"stacked text", costly::stackedText(64, 1, 1000, -100000, 0), 64, fewPixels, {32, 40}, kBlackPx},
        // Turned text costs more a pixel: a few glyphs of the budget's worth are drawn.
        {"stacked turned text", costly::stackedText(64, 1, 1000, -100000, 450), 64, turnedText, {32, 40},
         kBlackPx},
        // Wide pens over a zigzag of many points: stroked, widened (of curves), drawn
        // outside a path; nothing is drawn before them.
        {"wide pen stroke", costly::widePenPath(64, 1000, 20'000, emr::kStrokePath, false), 64, fewElements, {32, 32},
         kWhitePx},
        {"wide pen widening curves", costly::widePenPath(64, 100000, 30'000, emr::kWidenPath, true), 64, fewElements,
         {32, 32}, kWhitePx},
        {"wide pen curves", costly::widePenPath(64, 1000, 30'000, 0, true), 64, fewElements, {32, 32}, kWhitePx},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        Played stopped = play(row.bytes, row.side, row.side, row.small);
        EXPECT_FALSE(stopped.complete);
        EXPECT_EQ(stopped.image.pixel(row.at), row.drawn);
    }
}

// Text in a Symbol font draws the characters of the Symbol encoding (Greek letters,
// mathematical signs, arrows), not the Latin letters of the same codes: each code in a
// font of the symbol character set, and in the font named Symbol, draws exactly as its
// Unicode character does in the face the player draws Symbol text with.
TEST(MetafileText, SymbolFontsDrawTheSymbolEncoding)
{
    auto font = [](EmfWriter &out, std::uint8_t charset, const char16_t *face) {
        out.begin(emr::kExtCreateFontIndirectW);
        out.putU32(1);
        for (std::int32_t v : {-20, 0, 0, 0, 400})
            out.putI32(v);
        out.putU32(std::uint32_t(charset) << 24);
        out.putU32(0);
        std::u16string name(face);
        for (std::size_t i = 0; i < 32; ++i)
            out.putU16(i < name.size() ? std::uint16_t(name[i]) : 0);
        out.end();
        out.record(emr::kSelectObject, {1});
        out.record(emr::kSetBkMode, {1});
    };
    auto text = [](EmfWriter &out, bool wide, std::uint16_t code) {
        out.begin(wide ? emr::kExtTextOutW : emr::kExtTextOutA);
        for (std::int32_t v : {0, 0, -1, -1, 1, 0, 0, 4, 4, 1, 76, 0, 0, 0, -1, -1, 0})
            out.putI32(v);
        if (wide)
            out.putU16(code);
        else
            out.putBytes(ByteView(reinterpret_cast<const std::uint8_t *>(&code), 1));
        out.end();
    };
    struct Row {
        std::uint8_t code;
        char16_t unicode;
    };
    const std::vector<Row> table = {
        {0x61, u'\u03B1'}, {0xA3, u'\u2264'}, {0xAE, u'\u2192'}, {0xC5, u'\u2295'},
        {0xD6, u'\u221A'}, {0xE5, u'\u2211'}, {0xF2, u'\u222B'},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.code);
        EmfWriter expected;
        font(expected, 0, u"DejaVu Serif");
        text(expected, true, std::uint16_t(row.unicode));
        const QImage want = play(finish(expected, 40, 30), 40, 30).image;
        ASSERT_NE(want, play(finish(*std::make_unique<EmfWriter>(), 40, 30), 40, 30).image) << "nothing drawn";
        for (auto [charset, face] : {std::pair<std::uint8_t, const char16_t *>{2, u"Symbol"}, {2, u"Other"}, {0, u"Symbol"}}) {
            EmfWriter narrow;
            font(narrow, charset, face);
            text(narrow, false, row.code);
            EXPECT_EQ(play(finish(narrow, 40, 30), 40, 30).image, want);
            EmfWriter wide; // the private-use page through which symbol fonts are reached
            font(wide, charset, face);
            text(wide, true, std::uint16_t(0xF000 | row.code));
            EXPECT_EQ(play(finish(wide, 40, 30), 40, 30).image, want);
        }
    }
}

// GRADIENT_FILL: triangles are shaded, each pixel blending the corner colours by its
// position. Two triangles that share the colours of a rectangle's left and right edges
// draw the horizontal gradient of that rectangle; and a red, green, blue triangle is
// nearly pure at its corners.
TEST(MetafileGradient, TrianglesAreShadedLikeTheRectangleGradient)
{
    auto gradient = [](EmfWriter &out, std::uint32_t mode, std::vector<std::array<std::int32_t, 5>> vertices,
                       std::vector<std::uint32_t> mesh) {
        out.begin(emr::kGradientFill);
        for (int v : {0, 0, 0, 0})
            out.putI32(v);
        out.putU32(std::uint32_t(vertices.size()));
        out.putU32(std::uint32_t(mesh.size() / (mode == 2 ? 3 : 2)));
        out.putU32(mode);
        for (auto &v : vertices) {
            out.putI32(v[0]);
            out.putI32(v[1]);
            for (int c = 2; c < 5; ++c)
                out.putU16(std::uint16_t(v[std::size_t(c)] << 8));
            out.putU16(0);
        }
        for (std::uint32_t i : mesh)
            out.putU32(i);
        out.end();
    };
    EmfWriter rect;
    gradient(rect, 0, {{0, 0, 255, 0, 0}, {40, 20, 0, 0, 255}}, {0, 1});
    EmfWriter tris;
    gradient(tris, 2, {{0, 0, 255, 0, 0}, {40, 0, 0, 0, 255}, {40, 20, 0, 0, 255}, {0, 20, 255, 0, 0}},
             {0, 1, 2, 0, 2, 3});
    const QImage want = play(finish(rect, 40, 20), 40, 20).image;
    const QImage got = play(finish(tris, 40, 20), 40, 20).image;
    int worst = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            for (int (*channel)(QRgb) : std::array<int (*)(QRgb), 3>{qRed, qGreen, qBlue})
                worst = std::max(worst, std::abs(channel(want.pixel(x, y)) - channel(got.pixel(x, y))));
    EXPECT_LE(worst, 2);
    EXPECT_GT(qRed(got.pixel(0, 10)), 240);
    EXPECT_GT(qBlue(got.pixel(39, 10)), 240);

    EmfWriter rgb;
    gradient(rgb, 2, {{0, 0, 255, 0, 0}, {40, 0, 0, 255, 0}, {0, 40, 0, 0, 255}}, {0, 1, 2});
    const QImage shaded = play(finish(rgb, 40, 40), 40, 40).image;
    EXPECT_GT(qRed(shaded.pixel(0, 0)), 240);
    EXPECT_GT(qGreen(shaded.pixel(38, 0)), 230);
    EXPECT_GT(qBlue(shaded.pixel(0, 38)), 230);
    EXPECT_EQ(shaded.pixel(30, 30), kWhitePx); // beyond the long edge
}

// A wide pen over a zigzag of many overlapping points: the rasterizer's work grows with
// the square of the points reaching a row, so the whole budget stops such a figure
// before it is drawn (it once took minutes); a few points under the same pen, or many
// under a narrow one, draw to the end.
TEST(MetafileBudget, WidePenOutlinesAreCountedByTheirOverlap)
{
    struct Row {
        const char *name;
        Bytes bytes;
        bool complete;
    };
    const std::vector<Row> table = {
        {"4000 points, pen 1000", costly::widePenPath(256, 1000, 4000, 0, false), false},
        {"a million curve points, pen 1000", costly::widePenPath(256, 1000, 1'000'000, emr::kStrokePath, true), false},
        {"a million points widened", costly::widePenPath(256, 100000, 1'000'000, emr::kWidenPath, true), false},
        {"50 points, pen 1000", costly::widePenPath(256, 1000, 50, emr::kStrokePath, false), true},
        {"4000 points, pen 5", costly::widePenPath(256, 5, 4000, 0, true), true},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        Played p = play(row.bytes, 256, 256);
        EXPECT_EQ(p.complete, row.complete);
        EXPECT_EQ(p.image.pixel(128, 128), row.complete ? kBlackPx : kWhitePx);
    }
}

// A clip region combined with others many times (EXTSELECTCLIPRGN by XOR), then a fill
// of the frame: within the budget the fill covers exactly the pixels an odd number of
// the regions cover (the clip's rectangles wrap round the frame four times, and a
// region's own rectangles unite); every combination, and every setting of the clip that follows,
// pays for the rectangles it touches, so a budget too small for them stops playback
// before the fill. The benchmark's file (a clip of 50,000 rectangles and two hundred
// regions of 1,000 XORed into it, once minutes) stops under the real budget.
TEST(MetafileBudget, ClipRegionCombinationsPayForTheirRectangles)
{
    const int side = 200;
    const auto regions = costly::xorClipRegionRects(side, 2000, 20, 100);
    // Each region covers the union of its rectangles; the clip is the pixels an odd
    // number of regions cover.
    std::vector<int> covered(std::size_t(side) * side, 0);
    for (const auto &region : regions) {
        std::vector<bool> in(std::size_t(side) * side, false);
        for (const IntRect &r : region)
            for (int y = std::max(0, r.top); y < std::min(side, r.bottom); ++y)
                for (int x = std::max(0, r.left); x < std::min(side, r.right); ++x)
                    in[std::size_t(y) * side + std::size_t(x)] = true;
        for (std::size_t i = 0; i < in.size(); ++i)
            covered[i] += in[i];
    }
    const Bytes file = costly::xorClipRegions(side, 2000, 20, 100);
    {
        Played p = play(file, side, side);
        EXPECT_TRUE(p.complete);
        int wrong = 0, black = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool odd = covered[std::size_t(y) * side + std::size_t(x)] % 2;
                wrong += p.image.pixel(x, y) != (odd ? kBlackPx : kWhitePx);
                black += odd;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(black, side * side / 5);
    }
    struct Row {
        const char *name;
        Bytes bytes;
        int side;
        std::uint64_t elements;
    };
    const std::vector<Row> table = {
        // About 130,000 elements play the small file to its end; 75,000 did when only
        // reading the regions and setting the clip were paid for.
        {"small file, small budget", file, side, 100'000},
        {"the benchmark's file", costly::xorClipRegions(2000, 50'000, 200, 1000), 2000,
         PlaybackBudget().elements},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        PlaybackBudget budget;
        budget.elements = row.elements;
        Played p = play(row.bytes, row.side, row.side, budget);
        EXPECT_FALSE(p.complete);
        EXPECT_EQ(p.image.pixel(4, 6), kWhitePx);
        EXPECT_EQ(p.image.pixel(row.side / 2, row.side / 2), kWhitePx);
    }
}

// The painter keeps the clip from one record to the next: text clipped to its own
// rectangle (ETO_CLIPPED), which narrows the clip for a moment, leaves the region clip
// as it was for what follows.
TEST(MetafileRegions, TheClipOutlastsTextClippedToItsRectangle)
{
    EmfWriter out;
    out.begin(emr::kExtSelectClipRgn);
    for (std::uint32_t v : {48u, 5u, 32u, 1u, 1u, 16u, 0u, 0u, 6u, 8u, 0u, 0u, 6u, 8u})
        out.putU32(v);
    out.end();
    out.record(emr::kSetBkColor, {0x0000FF});
    out.begin(emr::kExtTextOutW);
    for (int v : {0, 0, 0, 0})
        out.putI32(v);
    out.putU32(1); // GM_COMPATIBLE
    out.putF32(1);
    out.putF32(1);
    // One space at (2, 0), opaque and clipped to (2, 0)-(10, 4); no advances.
    for (std::int32_t v : {2, 0, 1, 76, 0x6, 2, 0, 10, 4, 0})
        out.putI32(v);
    out.putU16(' ');
    out.putU16(0);
    out.end();
    out.record(emr::kSelectObject, {kNullPen});
    out.record(emr::kSelectObject, {kBlackBrush});
    out.record(emr::kRectangle, {0, 4, 13, 9});
    Played p = play(finish(out, 12, 8), 12, 8);
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(rows(p.image), (std::vector<std::string>{"..rrrr......", "..rrrr......", "..rrrr......",
                                                       "..rrrr......", "######......", "######......",
                                                       "######......", "######......"}));
}

// A clip path made of tall rectangles: the rasterizer's work is the rows their sides
// cross (a thousand columns of 2,000 rows once took seconds), and the budget pays for
// them before the path is drawn; a few columns clip exactly.
TEST(MetafileBudget, AClipPathPaysForTheRowsItsEdgesCross)
{
    auto columns = [](int w, int h, int count) {
        EmfWriter out;
        out.record(emr::kSelectObject, {kNullPen});
        out.record(emr::kBeginPath, {});
        for (int i = 0; i < count; ++i)
            out.record(emr::kRectangle, {4 * i, 0, 4 * i + 2, h + 1});
        out.record(emr::kEndPath, {});
        out.record(emr::kSelectClipPath, {5});
        out.record(emr::kSelectObject, {kBlackBrush});
        out.record(emr::kRectangle, {0, 0, w + 1, h + 1});
        return finish(out, w, h);
    };
    Played many = play(columns(4000, 2000, 1000), 4000, 2000);
    EXPECT_FALSE(many.complete);
    EXPECT_EQ(many.image.pixel(0, 1000), kWhitePx);
    Played few = play(columns(12, 2, 3), 12, 2);
    EXPECT_TRUE(few.complete);
    EXPECT_EQ(rows(few.image), (std::vector<std::string>{"##..##..##..", "##..##..##.."}));
}
