// Where a picture could cost more memory than it is worth: converting a device-format
// rendering to 32 bits, and the metafile route's rendering of a vector picture whose
// size costs its file nothing.
#include "base/Errors.h"
#include "base/Limits.h"
#include "picture/open/OriginalRoutes.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tamvid;

namespace {

// A device-format bitmap with every fourth byte 0xFF, as Qt leaves it after painting.
TBitmap paintedDevice(int w, int h)
{
    TBitmap bmp = TBitmap::create(PixelFormat::Device, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<std::uint32_t *>(bmp.mutableScanLine(y))[x] = 0xFF000000u
                | bgrxFromColor(makeColor(x * 9, y * 13, (x ^ y) * 5));
    return bmp;
}

// A device-format bitmap that holds its storage alone is converted without a second
// copy of its pixels; the result is the same 32-bit bitmap the copying conversion gives
// (fourth bytes cleared), and a bitmap sharing its storage keeps its own format.
TEST(DeviceConversion, InPlaceWhenAloneAndCopyWhenShared)
{
    TBitmap alone = paintedDevice(5, 3);
    const std::uint8_t *storage = alone.scanLine(0);
    alone.convertTo32();
    EXPECT_EQ(alone.pixelFormat(), PixelFormat::Bit32);
    EXPECT_EQ(alone.scanLine(0), storage);

    TBitmap source = paintedDevice(5, 3);
    TBitmap shared(source);
    shared.convertTo32();
    EXPECT_EQ(source.pixelFormat(), PixelFormat::Device);
    EXPECT_EQ(shared.pixelFormat(), PixelFormat::Bit32);
    EXPECT_NE(shared.scanLine(0), source.scanLine(0));

    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint32_t a = reinterpret_cast<const std::uint32_t *>(alone.scanLine(y))[x];
            EXPECT_EQ(a, reinterpret_cast<const std::uint32_t *>(shared.scanLine(y))[x]);
            EXPECT_EQ(a >> 24, 0u);
            EXPECT_EQ(alone.pixel(x, y), source.pixel(x, y));
        }
}

// A placeable Windows metafile of 44 bytes whose box is units x units at 96 units per
// inch: units x units pixels.
std::vector<std::uint8_t> placeableOfSide(std::uint16_t units)
{
    std::vector<std::uint8_t> b;
    auto put16 = [&](std::uint16_t v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    };
    put16(0xCDD7); // key 0x9AC6CDD7
    put16(0x9AC6);
    put16(0);      // handle
    put16(0);      // left
    put16(0);      // top
    put16(units);  // right
    put16(units);  // bottom
    put16(96);     // inch
    put16(0);      // reserved
    put16(0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= std::uint16_t(b[i] | (b[i + 1] << 8));
    put16(checksum);
    // Windows metafile header: type 1, 9 words, version 0x300, 12 words, no objects,
    // largest record 3 words, no parameters; then the end-of-file record.
    for (std::uint16_t w : {1, 9, 0x300, 12, 0, 0, 3, 0, 0, 3, 0, 0})
        put16(w);
    return b;
}

// 16000 x 16000 pixels is under the bitmap ceiling but would be a gigabyte of white
// for a 46-byte file: the route refuses it before asking for the memory, and still
// renders a picture of a normal size.
TEST(MetafileRoute, RefusesRenderingBeyondItsCeiling)
{
    test::TempDir dir;
    const std::string huge = dir.file("huge.wmf"), small = dir.file("small.wmf");
    test::writeFile(huge, placeableOfSide(16000));
    test::writeFile(small, placeableOfSide(40));
    ASSERT_GT(std::uint64_t(16000) * 16000, limits::kMaxMetafileRenderPixels);

    TPicture picture;
    try {
        loadMetafileOriginal(picture, huge);
        ADD_FAILURE() << "rendered a metafile beyond the ceiling";
    } catch (const PictureError &e) {
        EXPECT_STREQ(e.what(), errtext::kOutOfResources);
    }
    loadMetafileOriginal(picture, small);
    EXPECT_EQ(picture.bitmap().width(), 40);
    EXPECT_EQ(picture.bitmap().height(), 40);
}

} // namespace
