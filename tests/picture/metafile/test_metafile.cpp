#include "picture/model/Display.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Limits.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "CostlyMetafiles.h"
#include "TestSupport.h"
#include "picture/metafile/EmfDocument.h"
#include "picture/draw/EmfPlayer.h"
#include "picture/metafile/TMetafile.h"
#include "picture/metafile/WmfConverter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace tamvid;
using namespace tamvid::metafile;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string corpusDir()
{
    return test::sharedDir() + "/corpus/metafile/";
}

// Loads bytes into a new metafile; returns the error text, or "" on success.
std::string loadError(const Bytes &bytes, TMetafile &into)
{
    FileBytes file;
    if (!file.buffer().allocate(bytes.size()))
        return "allocation";
    std::copy(bytes.begin(), bytes.end(), file.buffer().data());
    try {
        into.loadFromBytes(std::move(file));
        return "";
    } catch (const PictureError &e) {
        return e.what();
    }
}

std::string loadError(const Bytes &bytes)
{
    TMetafile m;
    return loadError(bytes, m);
}

Bytes saveBytes(const TMetafile &m, const std::string &name)
{
    MemorySink sink;
    m.saveTo(sink, name);
    return sink.bytes;
}

// Renders a metafile the way the metafile route does: a new bitmap given the height,
// then the width, then the drawing.
TBitmap renderRoute(const TMetafile &m)
{
    TBitmap bitmap;
    bitmap.setHeight(m.height());
    bitmap.setWidth(m.width());
    bitmap.draw(0, 0, m);
    return bitmap;
}

// An enhanced metafile whose frame is exactly w x h pixels of a reference device of 10
// pixels per millimetre, so that logical units, reference pixels and bitmap pixels
// coincide under MM_TEXT.
class EmfFixture {
public:
    EmfFixture(int w, int h) : m_w(w), m_h(h) {}
    EmfWriter &out() { return m_out; }
    void rec(std::uint32_t type, std::initializer_list<std::int32_t> fields) { m_out.record(type, fields); }
    Bytes finish()
    {
        return m_out.finish(costly::pixelFrame(m_w, m_h));
    }

private:
    int m_w, m_h;
    EmfWriter m_out;
};

constexpr std::uint32_t kStock = 0x80000000u;
constexpr std::int32_t kBlackBrush = std::int32_t(kStock | 4), kNullPen = std::int32_t(kStock | 8),
                       kNullBrush = std::int32_t(kStock | 5), kBlackPen = std::int32_t(kStock | 7);
constexpr std::int32_t kRed = 0x0000FF, kBlue = 0xFF0000;

// A placeable Windows metafile: box 0..w, 0..h at the given inch value, one red
// rectangle from (1,1) to (w/2,h/2) in box units.
Bytes placeableWmf(std::int16_t w, std::int16_t h, std::uint16_t inch)
{
    PlaceableHeader ph;
    ph.right = w;
    ph.bottom = h;
    ph.inch = inch;
    Bytes out = makePlaceableHeader(ph);
    auto put16 = [&](std::uint16_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(std::uint16_t(v));
        put16(std::uint16_t(v >> 16));
    };
    std::vector<std::vector<std::uint16_t>> records = {
        {0x020B, 0, 0},                       // SETWINDOWORG y, x
        {0x020C, std::uint16_t(h), std::uint16_t(w)}, // SETWINDOWEXT y, x
        {0x02FC, 0, 0x00FF, 0x0000, 0},       // CREATEBRUSHINDIRECT solid red
        {0x012D, 0},                          // SELECTOBJECT 0
        {0x041B, std::uint16_t(h / 2), std::uint16_t(w / 2), 1, 1}, // RECTANGLE b, r, t, l
        {0x0000},                             // EOF
    };
    std::size_t words = 9;
    for (auto &r : records)
        words += 2 + r.size();
    put16(1);    // in memory
    put16(9);    // header words
    put16(0x0300);
    put32(std::uint32_t(words));
    put16(1);    // objects
    put32(8);    // largest record
    put16(0);
    for (auto &r : records) {
        put32(std::uint32_t(2 + r.size()));
        for (std::uint16_t v : r)
            put16(v);
    }
    return out;
}

int countColor(const TBitmap &b, ColorValue c)
{
    int n = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            n += b.pixel(x, y) == c;
    return n;
}

} // namespace

// MulDiv must round halves away from zero and give -1 where the system's does.
TEST(MetafileMulDiv, RoundsAndRefusesLikeTheSystem)
{
    struct Row {
        std::int32_t a, b;
        std::int64_t c;
        std::int32_t expected;
    } rows[] = {
        {1440, 96, 1440, 96},
        {3, 1, 2, 2},        // 1.5 -> 2
        {-3, 1, 2, -2},      // -1.5 -> -2
        {5, 1, -2, -3},      // -2.5 -> -3
        {7, 1, 3, 2},        // 2.33 -> 2
        {8, 1, 3, 3},        // 2.67 -> 3
        {100, 100, 0, -1},   // division by zero
        {INT32_MAX, 4, 1, -1}, // result beyond 32 bits
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + "*" + std::to_string(r.b) + "/" + std::to_string(r.c));
        EXPECT_EQ(mulDiv(r.a, r.b, r.c), r.expected);
    }
}

// The placeable header's box and inch value give the size; 1440 units per inch and a
// box of 2880 x 1440 is 192 x 96 pixels at 96 pixels per inch.
TEST(MetafileSize, PlaceableBoxAndInchValue)
{
    struct Row {
        std::int16_t w, h;
        std::uint16_t inch;
        int dpi, width, height;
    } rows[] = {
        {2880, 1440, 1440, 96, 192, 96},
        {2880, 1440, 1440, 120, 240, 120},
        {1440, 720, 0, 96, 1440, 720},   // inch 0: 96 units per inch through the frame
        {1000, 333, 1000, 96, 96, 32},   // 31.97 -> 32 through the frame in 0.01 mm
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + "@" + std::to_string(r.inch) + " dpi "
                     + std::to_string(r.dpi));
        DisplayInfo saved = display();
        setDisplay(DisplayInfo{32, r.dpi});
        TMetafile m;
        EXPECT_EQ(loadError(placeableWmf(r.w, r.h, r.inch), m), "");
        EXPECT_EQ(m.width(), r.width);
        EXPECT_EQ(m.height(), r.height);
        setDisplay(saved);
    }
}

// Recognition goes by content: size, first record type and signature for an enhanced
// metafile, key and checksum for a placeable one; everything else is refused.
TEST(MetafileLoad, RecognitionAndErrorTexts)
{
    EmfFixture f(20, 10);
    const Bytes emf = f.finish();
    const Bytes wmf = placeableWmf(100, 100, 1000);

    Bytes badSignature = emf;
    badSignature[40] ^= 1;
    Bytes shortEmf = emf;
    shortEmf.resize(emf.size() - 4); // the header still claims the full size
    Bytes badChecksum = wmf;
    badChecksum[20] ^= 1;
    Bytes plainWmf(wmf.begin() + kPlaceableHeaderSize, wmf.end());
    Bytes tinyHeader = emf;
    storeLE32(tinyHeader.data() + 4, 84); // header record shorter than its fixed fields
    Bytes garbageAfter = emf;
    garbageAfter.insert(garbageAfter.end(), 64, 0xAB); // bytes past the declared size

    struct Row {
        const char *name;
        const Bytes &bytes;
        std::string error;
    } rows[] = {
        {"emf", emf, ""},
        {"placeable wmf", wmf, ""},
        {"emf followed by other bytes", garbageAfter, ""},
        {"emf with wrong signature", badSignature, errtext::kMetafileNotValid},
        {"emf shorter than its header says", shortEmf, errtext::kStreamRead},
        {"emf header too short", tinyHeader, errtext::kMetafileNotValid},
        {"placeable with wrong checksum", badChecksum, errtext::kMetafileNotValid},
        {"plain wmf", plainWmf, errtext::kMetafileNotValid},
        {"empty file", Bytes{}, errtext::kMetafileNotValid},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(loadError(r.bytes), r.error);
    }
}

// Drawing follows the system's rules: white where nothing is drawn, the right and
// bottom edges of a box left out (one pixel more without a pen), raster operations on
// the destination, clipping, and text in the window-text colour without smoothing.
class MetafilePlayback : public ::testing::Test {
protected:
    TBitmap play(EmfFixture &f)
    {
        TMetafile m;
        EXPECT_EQ(loadError(f.finish(), m), "");
        EXPECT_EQ(m.width(), 20);
        EXPECT_EQ(m.height(), 10);
        return renderRoute(m);
    }
};

TEST_F(MetafilePlayback, BoxesLeaveOutRightAndBottomEdges)
{
    EmfFixture f(20, 10);
    f.rec(emr::kSelectObject, {kNullPen});
    f.rec(emr::kSelectObject, {kBlackBrush});
    f.rec(emr::kRectangle, {2, 2, 8, 6});
    f.rec(emr::kSelectObject, {kBlackPen});
    f.rec(emr::kCreateBrushIndirect, {1, 0, kRed, 0});
    f.rec(emr::kSelectObject, {1});
    f.rec(emr::kRectangle, {10, 2, 16, 6});
    TBitmap b = play(f);
    // Without a pen: x 2..6, y 2..4.
    EXPECT_EQ(b.pixel(2, 2), 0u);
    EXPECT_EQ(b.pixel(6, 4), 0u);
    EXPECT_EQ(b.pixel(7, 4), kWhite);
    EXPECT_EQ(b.pixel(6, 5), kWhite);
    EXPECT_EQ(countColor(b, 0), 5 * 3 + 16); // the first box and the second one's outline
    // With a one-pixel pen: outline on x 10 and 15, y 2 and 5; red inside.
    EXPECT_EQ(b.pixel(10, 2), 0u);
    EXPECT_EQ(b.pixel(15, 5), 0u);
    EXPECT_EQ(b.pixel(16, 5), kWhite);
    EXPECT_EQ(b.pixel(12, 3), makeColor(255, 0, 0));
    EXPECT_EQ(b.pixel(0, 9), kWhite);
}

TEST_F(MetafilePlayback, RasterOperationsWorkOnTheDestination)
{
    EmfFixture f(20, 10);
    f.rec(emr::kSelectObject, {kNullPen});
    f.rec(emr::kSetRop2, {6}); // R2_NOT: white becomes black
    f.rec(emr::kRectangle, {0, 0, 11, 11});
    f.rec(emr::kSetRop2, {13});
    // PATBLT with DSTINVERT over columns 5..14: black back to white, white to black.
    f.out().begin(emr::kBitBlt);
    for (std::int32_t v : {0, 0, 0, 0, 5, 0, 10, 10, 0x00550009, 0, 0})
        f.out().putI32(v);
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
        f.out().putF32(v);
    for (int i = 0; i < 6; ++i)
        f.out().putU32(0);
    f.out().end();
    TBitmap b = play(f);
    EXPECT_EQ(b.pixel(2, 2), 0u);
    EXPECT_EQ(b.pixel(6, 2), kWhite);
    EXPECT_EQ(b.pixel(12, 2), 0u);
    EXPECT_EQ(b.pixel(16, 2), kWhite);
}

TEST_F(MetafilePlayback, ClippingAndSavedStates)
{
    EmfFixture f(20, 10);
    f.rec(emr::kSelectObject, {kNullPen});
    f.rec(emr::kSelectObject, {kBlackBrush});
    f.rec(emr::kSaveDc, {});
    f.rec(emr::kIntersectClipRect, {0, 0, 5, 10});
    f.rec(emr::kExcludeClipRect, {0, 0, 2, 10});
    f.rec(emr::kRectangle, {0, 0, 21, 5});
    f.rec(emr::kRestoreDc, {-1});
    f.rec(emr::kRectangle, {0, 6, 21, 11});
    TBitmap b = play(f);
    EXPECT_EQ(b.pixel(1, 2), kWhite); // excluded
    EXPECT_EQ(b.pixel(3, 2), 0u);
    EXPECT_EQ(b.pixel(4, 2), 0u);
    EXPECT_EQ(b.pixel(5, 2), kWhite); // outside the intersection
    EXPECT_EQ(b.pixel(15, 8), 0u);    // clip restored
}

TEST_F(MetafilePlayback, TextTakesTheWindowTextColourWithoutSmoothing)
{
    EmfFixture f(20, 10);
    // EXTTEXTOUTW "H" at (2, 0), top-aligned, with the stock font.
    f.rec(emr::kSetBkMode, {1});
    f.out().begin(emr::kExtTextOutW);
    for (std::int32_t v : {0, 0, -1, -1, 1, 0, 0, 2, 0, 1, 76, 0, 0, 0, -1, -1, 0})
        f.out().putI32(v);
    f.out().putU16('H');
    f.out().putU16(0);
    f.out().end();
    TBitmap b = play(f);
    int black = countColor(b, 0), white = countColor(b, kWhite);
    EXPECT_GT(black, 5);
    EXPECT_EQ(black + white, 200) << "only black and white pixels: no smoothing, no other colour";
}

// A stroke of a wide pen keeps its width through the mapping; a one-pixel pen stays one
// pixel wide whatever the scale.
TEST_F(MetafilePlayback, PenWidthsFollowTheMapping)
{
    EmfFixture f(20, 10);
    f.rec(emr::kSetMapMode, {8}); // anisotropic, doubling
    f.rec(emr::kSetWindowExtEx, {10, 10});
    f.rec(emr::kSetViewportExtEx, {20, 20});
    f.rec(emr::kCreatePen, {1, 0, 2, 0, kBlue}); // 2 logical = 4 pixels
    f.rec(emr::kSelectObject, {1});
    f.rec(emr::kMoveToEx, {1, 1});
    f.rec(emr::kLineTo, {9, 1});
    f.rec(emr::kSelectObject, {kBlackPen});
    f.rec(emr::kMoveToEx, {1, 4});
    f.rec(emr::kLineTo, {9, 4});
    TBitmap b = play(f);
    int blueRows = 0;
    for (int y = 0; y < 10; ++y)
        blueRows += b.pixel(10, y) == makeColor(0, 0, 255);
    EXPECT_EQ(blueRows, 4);
    int blackRows = 0;
    for (int y = 0; y < 10; ++y)
        blackRows += b.pixel(10, y) == 0;
    EXPECT_EQ(blackRows, 1);
}

// The work ceiling stops playback; the normal budget draws everything.
TEST(MetafileBudget, PlaybackStopsAtTheCeiling)
{
    EmfFixture f(20, 10);
    for (int i = 0; i < 200; ++i)
        f.rec(emr::kLineTo, {i % 20, (i * 7) % 10});
    Bytes bytes = f.finish();
    EmfDocument doc = EmfDocument::fromBytes(ByteView(bytes.data(), bytes.size()));
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    PlaybackBudget small;
    small.records = 50;
    EXPECT_FALSE(playEmf(doc, painter, &img, QRect(0, 0, 20, 10), small));
    PlaybackBudget fewPixels;
    fewPixels.pixels = 100;
    EXPECT_FALSE(playEmf(doc, painter, &img, QRect(0, 0, 20, 10), fewPixels));
    EXPECT_TRUE(playEmf(doc, painter, &img, QRect(0, 0, 20, 10)));
}

// Saving: a placeable Windows metafile goes back byte for byte; an enhanced metafile as
// its own bytes, or under a ".wmf" name as a placeable metafile of the same picture.
TEST(MetafileSave, RoundTrips)
{
    const Bytes wmf = placeableWmf(200, 100, 100);
    TMetafile fromWmf;
    ASSERT_EQ(loadError(wmf, fromWmf), "");
    EXPECT_EQ(saveBytes(fromWmf, "x.emf"), wmf);
    EXPECT_EQ(saveBytes(fromWmf, "x.wmf"), wmf);

    EmfFixture f(40, 20);
    f.rec(emr::kSelectObject, {kNullPen});
    f.rec(emr::kCreateBrushIndirect, {1, 0, kRed, 0});
    f.rec(emr::kSelectObject, {1});
    f.rec(emr::kEllipse, {5, 2, 35, 18});
    const Bytes emf = f.finish();
    TMetafile m;
    ASSERT_EQ(loadError(emf, m), "");
    const Bytes savedEmf = saveBytes(m, "picture.emf");
    EXPECT_EQ(savedEmf, emf);
    TMetafile again;
    ASSERT_EQ(loadError(savedEmf, again), "");
    TBitmap first = renderRoute(m), second = renderRoute(again);
    ASSERT_EQ(first.width(), second.width());
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            ASSERT_EQ(first.pixel(x, y), second.pixel(x, y)) << x << "," << y;

    const Bytes asWmf = saveBytes(m, "PICTURE.WMF");
    ASSERT_TRUE(readPlaceableHeader(ByteView(asWmf.data(), asWmf.size())).has_value());
    TMetafile converted;
    ASSERT_EQ(loadError(asWmf, converted), "");
    EXPECT_NEAR(converted.width(), m.width(), 1);
    EXPECT_NEAR(converted.height(), m.height(), 1);
    TBitmap third = renderRoute(converted);
    int red = countColor(first, makeColor(255, 0, 0)), redAgain = countColor(third, makeColor(255, 0, 0));
    EXPECT_GT(red, 300);
    EXPECT_NEAR(redAgain, red, red / 10);
}

// Truncations and byte flips of a metafile never read outside it: each load either
// succeeds or raises one of the two texts, and playback of what loads ends.
TEST(MetafileHostile, TruncationsAndFlipsFailCleanly)
{
    EmfFixture f(20, 10);
    f.rec(emr::kCreatePen, {1, 0, 3, 0, kBlue});
    f.rec(emr::kSelectObject, {1});
    f.rec(emr::kPolyline16, {0, 0, 0, 0, 3, 0x00010001, 0x00080009, 0x00020010});
    f.rec(emr::kExtSelectClipRgn, {48, 5, 32, 1, 1, 16, 0, 0, 10, 10, 0, 0, 10, 10});
    f.rec(emr::kRectangle, {1, 1, 9, 9});
    std::vector<Bytes> inputs = {f.finish(), placeableWmf(300, 200, 1440)};
    std::mt19937 rng(1234);
    for (const Bytes &original : inputs) {
        for (std::size_t len = 0; len <= original.size(); ++len) {
            Bytes cut(original.begin(), original.begin() + std::ptrdiff_t(len));
            TMetafile m;
            std::string e = loadError(cut, m);
            ASSERT_TRUE(e.empty() || e == errtext::kMetafileNotValid || e == errtext::kStreamRead) << e;
            if (e.empty() && !m.empty())
                renderRoute(m);
        }
        for (int i = 0; i < 300; ++i) {
            Bytes flipped = original;
            for (int k = 0; k < 4; ++k)
                flipped[rng() % flipped.size()] ^= std::uint8_t(1u << (rng() % 8));
            TMetafile m;
            std::string e = loadError(flipped, m);
            ASSERT_TRUE(e.empty() || e == errtext::kMetafileNotValid || e == errtext::kStreamRead) << e;
            if (e.empty() && !m.empty() && std::int64_t(m.width()) * m.height() < 4'000'000)
                renderRoute(m);
        }
    }
}

// The metafile route: white where nothing is drawn, an empty bitmap for a size of 0,
// and past the bitmap ceiling the model's error with the picture left as it was.
TEST(MetafileRoute, SizesAtAndBeyondTheLimits)
{
    test::TempDir dir;
    EmfFixture drawing(40, 30);
    drawing.rec(emr::kSelectObject, {kNullPen});
    drawing.rec(emr::kSelectObject, {kBlackBrush});
    drawing.rec(emr::kRectangle, {0, 0, 11, 11});
    test::writeFile(dir.file("picture.wmf"), drawing.finish()); // the content decides, not the name
    EmfFixture flat(0, 30);
    test::writeFile(dir.file("flat.emf"), flat.finish());

    TPicture original;
    loadMetafileOriginal(original, dir.file("picture.wmf"));
    TBitmap &b = original.bitmap();
    ASSERT_EQ(b.width(), 40);
    ASSERT_EQ(b.height(), 30);
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Device);
    EXPECT_EQ(countColor(b, 0), 100);
    EXPECT_EQ(countColor(b, kWhite), 40 * 30 - 100);

    const std::uint64_t saved = limits::maxBitmapPixels();
    limits::setMaxBitmapPixels(1000);
    try {
        loadMetafileOriginal(original, dir.file("picture.wmf"));
        ADD_FAILURE() << "no error past the ceiling";
    } catch (const PictureError &e) {
        EXPECT_STREQ(e.what(), errtext::kOutOfResources);
    }
    limits::setMaxBitmapPixels(saved);
    EXPECT_EQ(original.bitmap().width(), 40);

    loadMetafileOriginal(original, dir.file("flat.emf"));
    EXPECT_TRUE(original.bitmap().empty());
    EXPECT_EQ(original.bitmap().height(), 30);
}

// ---- The shared corpus ----------------------------------------------------------------

namespace {
QImage playAtSize(const std::string &file, int w, int h)
{
    Bytes bytes = test::readFile(corpusDir() + file);
    EmfDocument doc = EmfDocument::fromBytes(ByteView(bytes.data(), bytes.size()));
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    playEmf(doc, painter, &img, QRect(0, 0, w, h));
    painter.end();
    return img;
}

double differingShare(const QImage &a, const QImage &b)
{
    long long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return double(differing) / (double(a.width()) * a.height());
}
} // namespace

// Every file opens by the metafile route with the size its header gives, or fails with
// the expected text.
TEST(MetafileCorpus, SizesAndRefusals)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
    struct Row {
        const char *file;
        int width, height; // 0, 0: refused
        const char *error;
    } rows[] = {
        {"emf2svg-test-023.emf", 230, 135, nullptr},   // frame from (211, 211)
        {"emf2svg-test-125.emf", 1011, 607, nullptr},  // negative left edge
        {"emf2svg-test-152.emf", 252, 196, nullptr},   // negative top and bottom
        {"emf2svg-test-179.emf", 84, 101, nullptr},    // 4.2 m from the origin
        {"emf2svg-test-182.emf", 33, 9, nullptr},
        {"emf2svg-test-150.emf", 195, 52, nullptr},
        {"emf2svg-test-156.emf", 10200, 13200, nullptr},
        {"uemf-test_mm_twips_ref.emf", 14031, 9921, nullptr},
        {"libwmf-Eg.wmf", 600, 300, nullptr},          // inch 1440
        {"libwmf-2doorvan.wmf", 318, 116, nullptr},    // inch 575, box from (-8, -8)
        {"libwmf-formula1.wmf", 222, 41, nullptr},     // inch 96
        {"wev-sample.wmf", 770, 649, nullptr},
        {"libwmf-p0000001.wmf", 0, 0, errtext::kMetafileNotValid},
        {"libwmf-p0000016.wmf", 0, 0, errtext::kMetafileNotValid},
        {"libwmf-text.wmf", 0, 0, errtext::kMetafileNotValid},
        {"emf2svg-bad_corrupted_2014-12-02-215338.emf", 0, 0, errtext::kMetafileNotValid},
        {"emf2svg-bad_corrupted_2016-02-02-220639.emf", 0, 0, errtext::kStreamRead},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        TMetafile m;
        std::string e = loadError(test::readFile(corpusDir() + r.file), m);
        if (r.error) {
            EXPECT_EQ(e, r.error);
            TPicture original;
            EXPECT_THROW(loadMetafileOriginal(original, corpusDir() + r.file), PictureError);
            continue;
        }
        ASSERT_EQ(e, "");
        EXPECT_EQ(m.width(), r.width);
        EXPECT_EQ(m.height(), r.height);
    }
}

// The whole corpus through the route: every enhanced and placeable metafile renders
// (large ones at a tenth of their size, directly through the player), placeable files
// save back byte for byte, and truncations of every file fail cleanly.
TEST(MetafileCorpus, EveryFileOpensAndSurvivesTruncation)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
    int opened = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpusDir())) {
        std::string name = entry.path().filename().string();
        std::string ext = entry.path().extension().string();
        if (ext != ".emf" && ext != ".wmf")
            continue;
        SCOPED_TRACE(name);
        const Bytes bytes = test::readFile(entry.path().string());
        TMetafile m;
        std::string e = loadError(bytes, m);
        if (!e.empty()) {
            EXPECT_TRUE(name.find("p00000") != std::string::npos || name.find("text.wmf") != std::string::npos
                        || name.find("corrupted") != std::string::npos)
                << e;
        } else {
            ++opened;
            if (std::int64_t(m.width()) * m.height() <= 4'000'000) {
                TPicture original;
                loadMetafileOriginal(original, entry.path().string());
                EXPECT_EQ(original.bitmap().width(), m.width());
                EXPECT_EQ(original.bitmap().height(), m.height());
            } else if (ext == ".emf") {
                playAtSize(name, m.width() / 10, m.height() / 10);
            }
            if (ext == ".wmf") {
                EXPECT_EQ(saveBytes(m, name), bytes);
            }
        }
        // Truncations at a spread of lengths (every length for small files).
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 64);
        for (std::size_t len = 0; len < bytes.size(); len += step) {
            Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(len));
            TMetafile t;
            std::string te = loadError(cut, t);
            ASSERT_TRUE(te.empty() || te == errtext::kMetafileNotValid || te == errtext::kStreamRead) << te;
            if (te.empty() && std::int64_t(t.width()) * t.height() <= 1'000'000)
                renderRoute(t);
        }
    }
    EXPECT_EQ(opened, 56);
}


// The five mapping-mode charts draw the same picture. Their coordinates are rounded to
// each mode's own unit (0.1 mm, twips), so edges may move by a pixel; anything more is
// a mapping fault.
TEST(MetafileCorpus, MappingModesDrawTheSamePicture)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
    const int w = 1403, h = 992; // a tenth of the charts' size
    QImage reference = playAtSize("uemf-test_mm_text_ref.emf", w, h);
    int marked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            marked += qRed(reference.pixel(x, y)) == 255 && qGreen(reference.pixel(x, y)) == 0;
    ASSERT_GT(marked, 10000) << "the red letters are there";
    for (const char *file : {"uemf-test_mm_lometric_ref.emf", "uemf-test_mm_twips_ref.emf",
                             "uemf-test_mm_isotropic_ref.emf", "uemf-test_mm_anisotropic_ref.emf"}) {
        SCOPED_TRACE(file);
        EXPECT_LT(differingShare(reference, playAtSize(file, w, h)), 0.005);
    }
}

// A file of only EMF+ comments draws nothing of its own.
TEST(MetafileCorpus, EmfPlusOnlyDrawsBlank)
{
    TAMVID_REQUIRE_CORPUS(::tamvid::test::kMetafileCorpus);
    QImage img = playAtSize("uemf-test_libuemf_p_ref.emf", 1403, 992);
    QImage white(img.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(differingShare(img, white), 0.0);
}
