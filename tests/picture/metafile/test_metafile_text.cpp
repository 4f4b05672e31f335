// Text records drawn from small metafiles written here: glyph-index text as one box a
// glyph at its advance, the opaque and clipping rectangles, character extra spacing of
// Windows metafiles, POLYTEXTOUT, right-to-left reading order and the Wingdings encoding.
// Glyph shapes depend on the fonts of the machine, so positions and extents are checked
// exactly where the records fix them (boxes, rectangles), and otherwise one record is
// checked against another that must draw the very same pixels.

#include "CostlyMetafiles.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfPlayer.h"
#include "picture/draw/EmfPlayerState.h"
#include "picture/metafile/MetafileFormat.h"
#include "picture/metafile/WmfConverter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tamvid;
using namespace tamvid::metafile;
using namespace tamvid::metafile::player;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr QRgb kWhitePx = 0xFFFFFFFFu, kRedPx = 0xFFFF0000u, kBluePx = 0xFF0000FFu;
constexpr std::int32_t kRed = 0x0000FF, kBlue = 0xFF0000;

// A frame of w x h pixels where logical units are pixels.
Bytes emf(int w, int h, const std::function<void(EmfWriter &)> &fill)
{
    EmfWriter out;
    fill(out);
    return out.finish(costly::pixelFrame(w, h));
}

QImage play(const Bytes &bytes, int w, int h)
{
    EmfDocument doc = EmfDocument::fromBytes(ByteView(bytes.data(), bytes.size()));
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    playEmf(doc, painter, &image, QRect(0, 0, w, h), PlaybackBudget());
    painter.end();
    return image;
}

// A placeable Windows metafile of w x h units at 96 units an inch, converted as the
// loader converts it on a display of 96 pixels an inch and played: units are pixels.
QImage playWmf(int w, int h, const std::vector<std::vector<std::uint16_t>> &records)
{
    PlaceableHeader ph;
    ph.right = std::int16_t(w);
    ph.bottom = std::int16_t(h);
    ph.inch = 96;
    Bytes out = makePlaceableHeader(ph);
    auto put16 = [&](std::uint16_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    std::vector<std::vector<std::uint16_t>> all = records;
    all.insert(all.begin(), {{0x020C, std::uint16_t(h), std::uint16_t(w)}, {0x020B, 0, 0}});
    all.push_back({0x0000});
    std::size_t words = 9, largest = 3;
    for (const auto &r : all) {
        words += 3 + r.size() - 1;
        largest = std::max(largest, 3 + r.size() - 1);
    }
    for (std::uint16_t v : {std::uint16_t(1), std::uint16_t(9), std::uint16_t(0x0300), std::uint16_t(words),
                            std::uint16_t(words >> 16), std::uint16_t(4), std::uint16_t(largest),
                            std::uint16_t(largest >> 16), std::uint16_t(0)})
        put16(v);
    for (const auto &r : all) {
        const std::size_t size = 3 + r.size() - 1;
        put16(std::uint16_t(size));
        put16(std::uint16_t(size >> 16));
        for (std::uint16_t v : r)
            put16(v);
    }
    Bytes converted = convertWmfToEmf(ByteView(out.data(), out.size()), ph, 96);
    return play(converted, w, h);
}

// EXTCREATEFONTINDIRECTW into slot 1, selected, with a transparent background.
void font(EmfWriter &out, std::int32_t height, const std::u16string &face, std::uint8_t charset = 0)
{
    out.begin(emr::kExtCreateFontIndirectW);
    out.putU32(1);
    for (std::int32_t v : {height, 0, 0, 0, 400})
        out.putI32(v);
    out.putU32(std::uint32_t(charset) << 24);
    out.putU32(0);
    for (std::size_t i = 0; i < 32; ++i)
        out.putU16(i < face.size() ? std::uint16_t(face[i]) : 0);
    out.end();
    out.record(emr::kSelectObject, {1});
    out.record(emr::kSetBkMode, {1});
}

struct Text {
    std::int32_t x = 0, y = 0;
    std::uint32_t options = 0;
    QRect rect;                      // with ETO_OPAQUE or ETO_CLIPPED
    std::vector<std::uint16_t> codes; // characters, glyph indices or bytes
    std::vector<std::int32_t> dx;    // none, or one per code
};

// The EMRTEXT block of t, its string and advances placed from offset at of the record
// (the block itself written where the record is now).
void putEmrText(EmfWriter &out, const Text &t, std::uint32_t at, bool wide)
{
    const std::uint32_t stringBytes = std::uint32_t(t.codes.size()) * (wide ? 2 : 1);
    const std::uint32_t dxAt = t.dx.empty() ? 0 : at + ((stringBytes + 3) & ~3u);
    for (std::int32_t v : {t.x, t.y, std::int32_t(t.codes.size()), std::int32_t(at), std::int32_t(t.options),
                           t.rect.left(), t.rect.top(), t.rect.right() + 1, t.rect.bottom() + 1, std::int32_t(dxAt)})
        out.putI32(v);
}

void putStringAndDx(EmfWriter &out, const Text &t, bool wide)
{
    std::size_t bytes = 0;
    for (std::uint16_t c : t.codes) {
        if (wide) {
            out.putU16(c);
            bytes += 2;
        } else {
            const std::uint8_t b = std::uint8_t(c);
            out.putBytes(ByteView(&b, 1));
            bytes += 1;
        }
    }
    for (; bytes % 4; ++bytes) {
        const std::uint8_t zero = 0;
        out.putBytes(ByteView(&zero, 1));
    }
    for (std::int32_t d : t.dx)
        out.putI32(d);
}

// EXTTEXTOUTW (or A): bounds, graphics mode, scales, then the text block at 36.
void extTextOut(EmfWriter &out, const Text &t, bool wide = true)
{
    out.begin(wide ? emr::kExtTextOutW : emr::kExtTextOutA);
    for (std::int32_t v : {0, 0, -1, -1, 1, 0, 0})
        out.putI32(v);
    putEmrText(out, t, 76, wide);
    putStringAndDx(out, t, wide);
    out.end();
}

// POLYTEXTOUTW (or A): bounds, graphics mode, scales, the count, the text blocks, then
// each block's string and advances.
void polyTextOut(EmfWriter &out, const std::vector<Text> &texts, bool wide = true)
{
    out.begin(wide ? emr::kPolyTextOutW : emr::kPolyTextOutA);
    for (std::int32_t v : {0, 0, -1, -1, 1, 0, 0})
        out.putI32(v);
    out.putU32(std::uint32_t(texts.size()));
    std::uint32_t at = 40 + 40 * std::uint32_t(texts.size());
    for (const Text &t : texts) {
        putEmrText(out, t, at, wide);
        const std::uint32_t stringBytes = std::uint32_t(t.codes.size()) * (wide ? 2 : 1);
        at += ((stringBytes + 3) & ~3u) + 4 * std::uint32_t(t.dx.size());
    }
    for (const Text &t : texts)
        putStringAndDx(out, t, wide);
    out.end();
}

// The rows of a picture as characters: 'r' red, 'b' blue, '.' white, '?' anything else.
std::vector<std::string> rows(const QImage &img)
{
    std::vector<std::string> out;
    for (int y = 0; y < img.height(); ++y) {
        std::string row;
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            row += c == kRedPx ? 'r' : c == kBluePx ? 'b' : c == kWhitePx ? '.' : '?';
        }
        out.push_back(row);
    }
    return out;
}

// Outlined boxes, one a glyph: columns [left, right] each, rows top..bottom, in red on
// white, where nothing else is drawn.
std::vector<std::string> boxes(int w, int h, const std::vector<std::pair<int, int>> &columns, int top, int bottom)
{
    std::vector<std::string> out(std::size_t(h), std::string(std::size_t(w), '.'));
    for (auto [l, r] : columns) {
        for (int x = l; x <= r; ++x) {
            if (x < 0 || x >= w)
                continue;
            for (int y = top; y <= bottom; ++y) {
                if (y >= 0 && y < h && (x == l || x == r || y == top || y == bottom))
                    out[std::size_t(y)][std::size_t(x)] = 'r';
            }
        }
    }
    return out;
}

// The bottom row of a box whose left column is x and top row top: the end of the red
// run down the column from the top.
int boxBottom(const QImage &img, int x, int top)
{
    int bottom = top;
    while (bottom + 1 < img.height() && img.pixel(x, bottom + 1) == kRedPx)
        ++bottom;
    return bottom;
}

void expectSame(const QImage &a, const QImage &b)
{
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    EXPECT_EQ(differing, 0);
    bool drawn = false;
    for (int y = 0; y < a.height() && !drawn; ++y)
        for (int x = 0; x < a.width() && !drawn; ++x)
            drawn = a.pixel(x, y) != kWhitePx;
    EXPECT_TRUE(drawn) << "nothing drawn at all";
}

} // namespace

// Glyph indices belong to the font that made the file, which is not here, and the records
// carry no characters besides them: each glyph is an outlined box in the text colour at its
// advance (less one column, so that neighbours stand apart), from the top of the line to
// its bottom; the box height is the font's line height (a positive font height asks for
// that height). The opaque rectangle, the clipping rectangle and POLYTEXTOUT's blocks
// apply to boxes as to any text.
TEST(MetafileText, GlyphIndicesDrawABoxPerGlyphAtItsAdvance)
{
    constexpr int kW = 40, kH = 30;
    struct Row {
        const char *name;
        std::function<void(EmfWriter &)> records;
        std::vector<std::pair<int, int>> columns; // of the boxes
        QRect blue;                               // the opaque rectangle, if any
    };
    const Text three{2, 3, kEtoGlyphIndex, {}, {36, 37, 38}, {6, 8, 5}};
    Text clipped = three;
    clipped.options |= kEtoClipped;
    clipped.rect = QRect(QPoint(0, 0), QPoint(14, kH - 1));
    Text opaque = three;
    opaque.options |= kEtoOpaque;
    opaque.rect = QRect(QPoint(24, 1), QPoint(30, 4));
    Text second{20, 3, kEtoGlyphIndex, {}, {40, 41}, {4, 7}};
    Text right = three;
    right.x = 30;
    const std::vector<Row> table = {
        {"EXTTEXTOUTW", [&](EmfWriter &o) { extTextOut(o, three); }, {{2, 6}, {8, 14}, {16, 19}}, {}},
        {"ETO_CLIPPED cuts the boxes at the rectangle",
         [&](EmfWriter &o) { extTextOut(o, clipped); }, {{2, 6}, {8, 14}}, {}},
        {"ETO_OPAQUE fills its rectangle in the background colour",
         [&](EmfWriter &o) { extTextOut(o, opaque); }, {{2, 6}, {8, 14}, {16, 19}}, QRect(24, 1, 7, 4)},
        {"POLYTEXTOUTW, each block at its own point",
         [&](EmfWriter &o) { polyTextOut(o, {three, second}); }, {{2, 6}, {8, 14}, {16, 19}, {20, 22}, {24, 29}}, {}},
        {"TA_RIGHT ends the last box's advance at the point",
         [&](EmfWriter &o) {
             o.record(emr::kSetTextAlign, {2});
             extTextOut(o, right);
         },
         {{11, 15}, {17, 23}, {25, 28}}, {}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        QImage img = play(emf(kW, kH, [&](EmfWriter &o) {
                              font(o, 16, u"DejaVu Sans");
                              o.record(emr::kSetTextColor, {kRed});
                              o.record(emr::kSetBkColor, {kBlue});
                              row.records(o);
                          }),
                          kW, kH);
        const int bottom = boxBottom(img, row.columns.front().first, 3);
        // The line height of a 16-unit font, give or take the face's rounding.
        EXPECT_GE(bottom - 3 + 1, 14);
        EXPECT_LE(bottom - 3 + 1, 18);
        std::vector<std::string> expected = boxes(kW, kH, row.columns, 3, bottom);
        if (!row.blue.isEmpty()) {
            for (int y = row.blue.top(); y <= row.blue.bottom(); ++y)
                for (int x = row.blue.left(); x <= row.blue.right(); ++x)
                    expected[std::size_t(y)][std::size_t(x)] = 'b';
        }
        EXPECT_EQ(rows(img), expected);
    }
}

// Without advances (EXTTEXTOUT without them, SMALLTEXTOUT) the boxes advance by the
// font's average character width: equal boxes side by side, one a glyph.
TEST(MetafileText, GlyphIndicesWithoutAdvancesDrawEqualBoxes)
{
    constexpr int kW = 80, kH = 30;
    auto smallText = [](EmfWriter &o) {
        // SMALLTEXTOUT: reference point, count, options, graphics mode, scales, then the
        // characters (no rectangle with ETO_NO_RECT).
        o.begin(emr::kSmallTextOut);
        for (std::int32_t v : {2, 3, 4, std::int32_t(kEtoGlyphIndex | kEtoNoRect), 1, 0, 0})
            o.putI32(v);
        for (std::uint16_t g : {10, 11, 12, 13})
            o.putU16(g);
        o.end();
    };
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "SMALLTEXTOUT" : "EXTTEXTOUTW");
        QImage img = play(emf(kW, kH, [&](EmfWriter &o) {
                              font(o, 16, u"DejaVu Sans");
                              o.record(emr::kSetTextColor, {kRed});
                              if (small)
                                  smallText(o);
                              else
                                  extTextOut(o, Text{2, 3, kEtoGlyphIndex, {}, {10, 11, 12, 13}, {}});
                          }),
                          kW, kH);
        // The top row holds four red runs of one width, one column apart, from x = 2.
        const std::string top = rows(img)[3];
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < kW; ++x) {
            if (top[std::size_t(x)] != 'r')
                continue;
            int end = x;
            while (end + 1 < kW && top[std::size_t(end + 1)] == 'r')
                ++end;
            runs.push_back({x, end});
            x = end;
        }
        ASSERT_EQ(runs.size(), 4u) << top;
        EXPECT_EQ(runs[0].first, 2);
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_NEAR(runs[i].second - runs[i].first, runs[0].second - runs[0].first, 1);
            EXPECT_GE(runs[i].first - runs[i - 1].second, 1);
            EXPECT_LE(runs[i].first - runs[i - 1].second, 3);
        }
        EXPECT_GE(runs[0].second - runs[0].first, 4); // a 16-pixel font's average width
    }
}

// An opaque rectangle alone (no characters) covers exactly its pixels, the right and
// bottom edges left out, under a scaling mapping mode too.
TEST(MetafileText, OpaqueRectangleCoversExactlyItsPixels)
{
    constexpr int kW = 16, kH = 12;
    struct Row {
        const char *name;
        std::function<void(EmfWriter &)> mapping;
        QRect logical; // left, top, right, bottom (exclusive) in logical units
    };
    const std::vector<Row> table = {
        {"MM_TEXT", [](EmfWriter &) {}, QRect(QPoint(3, 4), QPoint(11, 8))},
        {"MM_ANISOTROPIC, two units a pixel",
         [](EmfWriter &o) {
             o.record(emr::kSetMapMode, {kMmAnisotropic});
             o.record(emr::kSetWindowExtEx, {2 * kW, 2 * kH});
             o.record(emr::kSetViewportExtEx, {kW, kH});
         },
         QRect(QPoint(6, 8), QPoint(23, 17))},
    };
    std::vector<std::string> expected(std::size_t(kH), std::string(std::size_t(kW), '.'));
    for (int y = 4; y <= 8; ++y)
        for (int x = 3; x <= 11; ++x)
            expected[std::size_t(y)][std::size_t(x)] = 'b';
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        QImage img = play(emf(kW, kH, [&](EmfWriter &o) {
                              row.mapping(o);
                              font(o, 16, u"DejaVu Sans");
                              o.record(emr::kSetBkColor, {kBlue});
                              extTextOut(o, Text{0, 0, kEtoOpaque, row.logical, {}, {}});
                          }),
                          kW, kH);
        EXPECT_EQ(rows(img), expected);
    }
}

// SETTEXTCHAREXTRA of a Windows metafile adds its spacing to every character's advance,
// given or measured; SAVEDC and RESTOREDC keep and bring back the spacing before.
TEST(MetafileText, CharacterExtraSpacingWidensEveryAdvance)
{
    constexpr int kW = 48, kH = 40;
    // CREATEFONTINDIRECT: height, width, escapement, orientation, weight, italic ...,
    // then the face name.
    const std::vector<std::uint16_t> createFont = {0x02FB, 16, 0, 0, 0, 400, 0, 0, 0, 0, 'D' | 'e' << 8,
                                                   'j' | 'a' << 8, 'V' | 'u' << 8, ' ' | 'S' << 8,
                                                   'a' | 'n' << 8, 's', 0};
    const std::vector<std::vector<std::uint16_t>> setup = {
        createFont, {0x012D, 0}, {0x0102, 1}, {0x0209, std::uint16_t(kRed), 0}};
    // EXTTEXTOUT y, x, count, options, string, advances.
    auto glyphs = [](std::uint16_t y, std::vector<std::uint16_t> dx) {
        std::vector<std::uint16_t> r = {0x0A32, y, 2, std::uint16_t(dx.size()), std::uint16_t(kEtoGlyphIndex)};
        for (std::size_t i = 0; i < dx.size(); i += 2)
            r.push_back(std::uint16_t(0x41 | 0x42 << 8));
        r.insert(r.end(), dx.begin(), dx.end());
        return r;
    };
    auto with = [&](std::vector<std::vector<std::uint16_t>> records) {
        records.insert(records.begin(), setup.begin(), setup.end());
        return playWmf(kW, kH, records);
    };
    {
        SCOPED_TRACE("glyph boxes: 6-unit advances and 3 more each, then none after RESTOREDC");
        QImage img = with({{0x001E},
                           {0x0108, 3},
                           glyphs(1, {6, 6, 6}),
                           {0x0127, std::uint16_t(-1)},
                           glyphs(20, {6, 6, 6})});
        const int bottom1 = boxBottom(img, 2, 1), bottom2 = boxBottom(img, 2, 20);
        std::vector<std::string> expected = boxes(kW, kH, {{2, 9}, {11, 18}, {20, 27}}, 1, bottom1);
        const std::vector<std::string> second = boxes(kW, kH, {{2, 6}, {8, 12}, {14, 18}}, 20, bottom2);
        for (int y = 20; y < kH; ++y)
            expected[std::size_t(y)] = second[std::size_t(y)];
        EXPECT_EQ(rows(img), expected);
    }
    {
        SCOPED_TRACE("letters: advances of 10 with 5 more draw as advances of 15");
        auto letters = [](std::vector<std::uint16_t> dx) {
            std::vector<std::uint16_t> r = {0x0A32, 2, 2, 3, 0, 'i' | 'W' << 8, 'i'};
            r.insert(r.end(), dx.begin(), dx.end());
            return r;
        };
        expectSame(with({{0x0108, 5}, letters({10, 10, 10})}), with({letters({15, 15, 15})}));
    }
}

// POLYTEXTOUT draws each of its blocks as an EXTTEXTOUT of the same block draws it.
TEST(MetafileText, PolyTextOutDrawsEachBlockAsExtTextOut)
{
    constexpr int kW = 90, kH = 50;
    const Text a{3, 2, 0, {}, {'T', 'a', 'm'}, {}};
    const Text b{10, 22, kEtoOpaque, QRect(QPoint(8, 20), QPoint(60, 44)), {'v', 'i', 'd'}, {12, 14, 9}};
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "POLYTEXTOUTW" : "POLYTEXTOUTA");
        auto setup = [](EmfWriter &o) {
            font(o, -18, u"DejaVu Sans");
            o.record(emr::kSetTextColor, {kRed});
            o.record(emr::kSetBkColor, {kBlue});
        };
        QImage poly = play(emf(kW, kH, [&](EmfWriter &o) {
                               setup(o);
                               polyTextOut(o, {a, b}, wide);
                           }),
                           kW, kH);
        QImage single = play(emf(kW, kH, [&](EmfWriter &o) {
                                 setup(o);
                                 extTextOut(o, a, wide);
                                 extTextOut(o, b, wide);
                             }),
                             kW, kH);
        expectSame(poly, single);
    }
}

// Right-to-left letters (Hebrew) are laid out from the right, with the record's
// right-to-left reading flag, with TA_RTLREADING, and without either (the letters' own
// direction); each draws at its own advance. Left-to-right letters keep their order under
// the flag; numbers inside right-to-left text keep theirs.
TEST(MetafileText, RightToLeftTextIsDrawnInReadingOrder)
{
    constexpr int kW = 100, kH = 30;
    constexpr char16_t alef = 0x05D0, bet = 0x05D1, gimel = 0x05D2;
    struct Row {
        const char *name;
        std::uint32_t align, options;
        std::vector<std::uint16_t> text, asDrawn; // logical order, then left to right
    };
    const std::vector<Row> table = {
        {"ETO_RTLREADING", 0, kEtoRtlReading, {alef, bet, gimel}, {gimel, bet, alef}},
        {"TA_RTLREADING", kTaRtlReading, 0, {alef, bet, gimel}, {gimel, bet, alef}},
        {"Hebrew letters alone", 0, 0, {alef, bet, gimel}, {gimel, bet, alef}},
        {"Latin letters under ETO_RTLREADING", 0, kEtoRtlReading, {'a', 'b', 'c'}, {'a', 'b', 'c'}},
        {"numbers in Hebrew text", 0, kEtoRtlReading, {alef, bet, ' ', '1', '2'}, {'1', '2', ' ', bet, alef}},
        {"Hebrew in Latin text", 0, 0, {'a', ' ', alef, bet, ' ', 'c'}, {'a', ' ', bet, alef, ' ', 'c'}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        auto setup = [](EmfWriter &o) {
            font(o, -18, u"DejaVu Sans");
            o.record(emr::kSetTextColor, {kRed});
        };
        QImage whole = play(emf(kW, kH, [&](EmfWriter &o) {
                                setup(o);
                                o.record(emr::kSetTextAlign, {std::int32_t(row.align)});
                                extTextOut(o, Text{4, 4, row.options, {}, row.text,
                                                   std::vector<std::int32_t>(row.text.size(), 13)});
                            }),
                            kW, kH);
        // The expected picture: one record a character, from left to right.
        QImage oneByOne = play(emf(kW, kH, [&](EmfWriter &o) {
                                   setup(o);
                                   for (std::size_t k = 0; k < row.asDrawn.size(); ++k)
                                       extTextOut(o, Text{4 + 13 * std::int32_t(k), 4, 0, {}, {row.asDrawn[k]}, {}});
                               }),
                               kW, kH);
        expectSame(whole, oneByOne);
    }
}

// Text in the font named Wingdings draws the pictographs its codes stand for (a smiling
// face for J, a pencil for !, an airplane for Q), not Latin letters nor Symbol-font signs,
// in narrow and wide records alike; a pictograph beyond the basic plane keeps its advance.
TEST(MetafileText, WingdingsDrawsItsPictographs)
{
    constexpr int kW = 90, kH = 40;
    struct Row {
        const char *name;
        bool wide;
        std::vector<std::uint16_t> codes;
        std::vector<std::uint16_t> unicode; // UTF-16, in DejaVu Sans
        std::vector<std::int32_t> dx, unicodeDx;
    };
    const std::vector<Row> table = {
        {"narrow J ! Q", false, {'J', '!', 'Q'}, {0x263A, 0x270F, 0x2708}, {}, {}},
        {"wide, private-use page", true, {0xF04A, 0xF021, 0xF051}, {0x263A, 0x270F, 0x2708}, {}, {}},
        {"a pictograph beyond the basic plane, with advances", false, {'$', 'J'}, {0xD83D, 0xDC53, 0x263A},
         {30, 20}, {30, 0, 20}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        QImage wingdings = play(emf(kW, kH, [&](EmfWriter &o) {
                                    font(o, -24, u"Wingdings", kSymbolCharset);
                                    o.record(emr::kSetTextColor, {kRed});
                                    extTextOut(o, Text{4, 4, 0, {}, row.codes, row.dx}, row.wide);
                                }),
                                kW, kH);
        QImage unicode = play(emf(kW, kH, [&](EmfWriter &o) {
                                  font(o, -24, u"DejaVu Sans");
                                  o.record(emr::kSetTextColor, {kRed});
                                  extTextOut(o, Text{4, 4, 0, {}, row.unicode, row.unicodeDx});
                              }),
                              kW, kH);
        expectSame(wingdings, unicode);
    }
}
