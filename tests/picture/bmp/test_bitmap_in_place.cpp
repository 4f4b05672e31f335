// Converting to 32 bits in place: a bitmap that holds its storage alone widens inside
// its own block, and the result must be exactly what converting a shared copy gives.

#include "picture/bmp/BmpCodec.h"
#include "base/FileIO.h"
#include "picture/model/TBitmap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tamvid;

namespace {

// Writes the bitmap as a BMP file in memory, so one comparison covers header, colour table and
// pixels.
std::vector<std::uint8_t> saved(const TBitmap &bmp)
{
    MemorySink sink;
    writeBmp(bmp, sink);
    return sink.bytes;
}

// The seed is fixed, so two calls with equal arguments give equal bitmaps in separate storage; the
// test relies on this for its pair.
TBitmap filled(PixelFormat format, int width, int height, std::optional<ColorMasks> masks, int customBits)
{
    std::vector<ColorValue> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(makeColor(i, 255 - i, (i * 7) & 0xFF));
    TBitmap bmp = TBitmap::create(format, width, height, palette, masks, customBits);
    std::uint32_t seed = 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bmp.mutableScanLine(y);
        // Runs over the whole stride, so any padding after the last pixel holds noise too.
        for (std::size_t i = 0; i < bmp.stride(); ++i) {
            // Unsigned arithmetic wraps modulo 2^32. The top byte is taken because the low bits of
            // such a generator repeat after short cycles.
            seed = seed * 1664525u + 1013904223u;
            row[i] = std::uint8_t(seed >> 24);
        }
    }
    // Set away from plain values so the test can see what conversion does to them: os2Core has to
    // survive, topDown has to be cleared.
    BitmapFileValues values;
    values.os2Core = true;
    values.topDown = true;
    values.xPelsPerMeter = 3780;
    bmp.setFileValues(values);
    return bmp;
}

struct Case {
    const char *name;
    PixelFormat format;
    int width, height;
    std::optional<ColorMasks> masks = std::nullopt;
    int customBits = 32;
};

// Verify the in-place conversion (large bitmaps of every format below 32 bits, and
// 32 bits with colour masks) equals converting a shared copy, and happens in place.
TEST(BitmapConvertInPlace, EqualsConvertingACopy)
{
    const Case cases[] = {
        {"1-bit", PixelFormat::Bit1, 4001, 2100, std::nullopt},
        {"4-bit", PixelFormat::Bit4, 2001, 1100, std::nullopt},
        {"8-bit", PixelFormat::Bit8, 1501, 900, std::nullopt},
        {"16-bit 5-5-5", PixelFormat::Bit15, 1001, 700, std::nullopt},
        {"16-bit custom", PixelFormat::Custom, 1001, 700, ColorMasks{0x0F00, 0x00F0, 0x000F}, 16},
        {"24-bit", PixelFormat::Bit24, 1003, 501, std::nullopt},
        {"32-bit masks", PixelFormat::Custom, 700, 500, ColorMasks{0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"small 24-bit (heap)", PixelFormat::Bit24, 33, 17, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap alone = filled(c.format, c.width, c.height, c.masks, c.customBits);
        TBitmap shared = filled(c.format, c.width, c.height, c.masks, c.customBits);
        const TBitmap keeper(shared); // shared storage converts into a new block
        const std::uint8_t *before = alone.scanLine(0);
        alone.convertTo32();
        shared.convertTo32();
        // The smallest large case has 700 * 500 = 350000 pixels; the heap case has 33 * 17 = 561,
        // so its address is left unchecked.
        if (c.width * c.height > 100000) {
            EXPECT_EQ(alone.scanLine(0), before) << "converted in place";
        }
        EXPECT_EQ(alone.pixelFormat(), PixelFormat::Bit32);
        EXPECT_EQ(alone.bitsPerPixel(), 32);
        EXPECT_FALSE(alone.masks());
        EXPECT_EQ(alone.stride(), std::size_t(c.width) * 4);
        EXPECT_EQ(alone.palette(), shared.palette());
        EXPECT_TRUE(alone.fileValues().os2Core);
        EXPECT_FALSE(alone.fileValues().topDown);
        EXPECT_EQ(saved(alone), saved(shared));
        // keeper still holds the unconverted pixels, so this compares with the source colours; the
        // saved files above only show that both conversions agree. First, middle and last rows and
        // columns cover both ends of the block.
        for (int y : {0, c.height / 2, c.height - 1}) {
            for (int x : {0, c.width / 3, c.width - 1})
                EXPECT_EQ(alone.pixel(x, y), keeper.pixel(x, y)) << x << ", " << y;
        }
        EXPECT_NE(keeper.pixelFormat(), PixelFormat::Bit32) << "the sharer keeps its pixels";
    }
}

} // namespace
