#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/model/TBitmap.h"

#include <gtest/gtest.h>

using namespace tamvid;

namespace {

TBitmap gradient(PixelFormat format, int w, int h, std::vector<ColorValue> palette = {})
{
    TBitmap bmp = TBitmap::create(format, w, h, std::move(palette));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.setPixel(x, y, makeColor(x * 7, y * 11, (x + y) * 3));
    return bmp;
}

} // namespace

// Verify reads outside the bitmap, and every read of an empty one, give 0xFFFFFFFF and
// writes there change nothing.
TEST(BitmapPixels, OutsideReadsNoPixelAndWritesNothing)
{
    TBitmap bmp = gradient(PixelFormat::Bit32, 5, 3);
    TBitmap before(bmp);
    for (auto [x, y] : {std::pair{5, 0}, {0, 3}, {-1, 0}, {0, -1}, {1 << 30, 1}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(bmp.pixel(x, y), kNoPixel);
        bmp.setPixel(x, y, 0x123456);
    }
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bmp.pixel(x, y), before.pixel(x, y));

    TBitmap empty;
    EXPECT_EQ(empty.pixel(0, 0), kNoPixel);
    empty.setHeight(120);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 120);
    EXPECT_EQ(empty.pixel(0, 0), kNoPixel);
}

// Verify 24- and 32-bit bitmaps store a written colour exactly, and the fourth byte of
// a stored 32-bit pixel is zero.
TEST(BitmapPixels, ExactInTrueColourFormats)
{
    for (PixelFormat format : {PixelFormat::Bit24, PixelFormat::Bit32, PixelFormat::Device}) {
        TBitmap bmp = TBitmap::create(format, 3, 2);
        ColorValue c = makeColor(87, 52, 18);
        bmp.setPixel(2, 1, c | 0xAB000000);
        EXPECT_EQ(bmp.pixel(2, 1), c);
        EXPECT_EQ(bmp.pixel(0, 0), 0u);
        if (bmp.bitsPerPixel() == 32) {
            EXPECT_EQ(bmp.scanLine(1)[2 * 4 + 3], 0);
        }
    }
}

// Verify a paletted bitmap stores the nearest palette colour and reads the palette.
TEST(BitmapPixels, PalettedStoresNearestColour)
{
    TBitmap bmp = TBitmap::create(PixelFormat::Bit4, 3, 1, {0x000000, 0xFFFFFF, makeColor(200, 0, 0)});
    bmp.setPixel(0, 0, makeColor(190, 10, 5));
    bmp.setPixel(1, 0, makeColor(250, 250, 240));
    EXPECT_EQ(bmp.pixel(0, 0), makeColor(200, 0, 0));
    EXPECT_EQ(bmp.pixel(1, 0), 0xFFFFFFu);
    EXPECT_EQ(bmp.pixel(2, 0), 0u);
}

// Verify a 5-6-5 bitmap scales its channels to the full range: the largest value is 255.
TEST(BitmapPixels, BitFieldsScaleToFullRange)
{
    TBitmap bmp = TBitmap::create(PixelFormat::Bit16, 2, 1);
    bmp.setPixel(0, 0, 0xFFFFFF);
    bmp.setPixel(1, 0, makeColor(25, 0, 197));
    EXPECT_EQ(bmp.pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bmp.pixel(1, 0), makeColor(25, 0, 197)); // 3*255/31 and 24*255/31, rounded
}

// Verify a copy shares storage until the first write, and that a write to either side
// never shows on the other.
TEST(BitmapSharing, CopyOnFirstWrite)
{
    TBitmap a = gradient(PixelFormat::Bit24, 4, 4);
    TBitmap b(a);
    EXPECT_TRUE(a.sharesStorageWith(b));
    ColorValue original = a.pixel(1, 1);
    b.setPixel(1, 1, 0x00010203);
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_EQ(a.pixel(1, 1), original);
    EXPECT_EQ(b.pixel(1, 1), 0x00010203u);

    TBitmap c(a);
    a.setPixel(2, 2, 0);
    EXPECT_EQ(c.pixel(2, 2), b.pixel(2, 2));
    EXPECT_NE(c.pixel(2, 2), 0u);

    // Once the copy is gone, the source writes without copying again.
    TBitmap d = gradient(PixelFormat::Bit32, 2, 2);
    const std::uint8_t *storage = d.scanLine(0);
    { TBitmap temporary(d); }
    d.setPixel(0, 0, 5);
    EXPECT_EQ(d.scanLine(0), storage);
}

// Verify conversion to 32 bits keeps every pixel read and the palette, leaves a 32-bit
// bitmap alone, and keeps an empty bitmap empty.
TEST(BitmapConvert, KeepsEveryPixel)
{
    std::vector<ColorValue> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(makeColor(i, 255 - i, i / 2));
    struct Row { const char *name; TBitmap bmp; };
    std::vector<Row> rows = {
        {"24", gradient(PixelFormat::Bit24, 7, 5)},
        {"8", gradient(PixelFormat::Bit8, 7, 5, palette)},
        {"1", gradient(PixelFormat::Bit1, 9, 3, {0, 0xFFFFFF})},
        {"15", gradient(PixelFormat::Bit15, 5, 5)},
        {"device", gradient(PixelFormat::Device, 3, 3)},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        TBitmap before(row.bmp);
        row.bmp.convertTo32();
        EXPECT_EQ(row.bmp.pixelFormat(), PixelFormat::Bit32);
        EXPECT_EQ(row.bmp.palette(), before.palette());
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                ASSERT_EQ(row.bmp.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    }

    TBitmap already = gradient(PixelFormat::Bit32, 3, 3);
    TBitmap copy(already);
    already.convertTo32();
    EXPECT_TRUE(already.sharesStorageWith(copy));

    TBitmap empty;
    empty.convertTo32();
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.pixelFormat(), PixelFormat::Bit32);
}

// Verify sizing keeps the common area and makes new pixels white; a new bitmap given a
// height and then a width is white all over in the device format.
TEST(BitmapSize, NewPixelsWhite)
{
    TBitmap fresh;
    fresh.setHeight(2);
    fresh.setWidth(3);
    EXPECT_EQ(fresh.pixelFormat(), PixelFormat::Device);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(fresh.pixel(x, y), kWhite);

    TBitmap bmp = gradient(PixelFormat::Bit24, 3, 3);
    TBitmap before(bmp);
    bmp.setWidth(5);
    bmp.setHeight(2);
    EXPECT_EQ(bmp.pixelFormat(), PixelFormat::Bit24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bmp.pixel(x, y), x < 3 ? before.pixel(x, y) : kWhite);
}

// Verify a size beyond the storage ceiling fails with the model's text at once.
TEST(BitmapSize, CeilingRefusesHugeSizes)
{
    TBitmap bmp;
    EXPECT_THROW(bmp.setSize(100000, 100000), PictureError);
    EXPECT_THROW(TBitmap::create(PixelFormat::Bit24, 50000, 50000, {}, {}, 32, errtext::kBitmapNotValid),
                 PictureError);
    EXPECT_TRUE(bmp.empty());
}

// Verify drawing one bitmap onto another copies its pixels, clipped to the target.
TEST(BitmapDraw, DrawsClipped)
{
    TBitmap target = TBitmap::create(PixelFormat::Bit32, 4, 4);
    TBitmap source = gradient(PixelFormat::Bit8, 3, 3, {0, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
    target.draw(2, -1, source);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            bool inside = x >= 2 && y <= 1;
            EXPECT_EQ(target.pixel(x, y), inside ? source.pixel(x - 2, y + 1) : 0u) << x << "," << y;
        }
}
