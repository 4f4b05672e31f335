// Bitmap files that ask for more than they are worth, and the smallest inputs the fuzz
// target found faults with, kept so the faults stay fixed.
#include "BmpBytes.h"
#include "base/Limits.h"

#include <gtest/gtest.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

struct SizeClaim {
    const char *name;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t bits;
    std::uint32_t compression;
    bool loads;
};

void PrintTo(const SizeClaim &claim, std::ostream *os)
{
    *os << claim.name << " (" << claim.width << " x " << claim.height << ", " << claim.bits << " bits, compression "
        << claim.compression << (claim.loads ? ", loads" : ", refused") << ")";
}

class BmpSizeClaim : public ::testing::TestWithParam<SizeClaim> {};

// A header of a few dozen bytes may declare any size; past the free allowance it must
// be backed by file bytes, or the reader would hand gigabytes of zeros to the next step
// (conversion to 32 bits writes every one of them).
TEST_P(BmpSizeClaim, TinyFileIsHeldToItsWorth)
{
    const SizeClaim &c = GetParam();
    Info info;
    info.width = c.width;
    info.height = c.height;
    info.bits = c.bits;
    info.compression = c.compression;
    const Bytes palette = c.bits <= 8 ? Bytes(std::size_t(4) << c.bits, 0) : Bytes();
    const Bytes file = makeBmp(info, palette, /*pixels=*/{0, 1});
    if (c.loads) {
        const TBitmap bmp = readBytes(file);
        EXPECT_EQ(bmp.width(), c.width);
        EXPECT_EQ(bmp.height(), std::abs(c.height));
    } else {
        EXPECT_EQ(readError(file), errtext::kBitmapNotValid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Claims, BmpSizeClaim,
    ::testing::Values(
        // 8192 x 8192 is exactly the free allowance: short data still reads as zeros.
        SizeClaim{"AtAllowance24", 8192, 8192, 24, 0, true},
        SizeClaim{"AtAllowanceTopDown", 8192, -8192, 32, 0, true},
        SizeClaim{"OverAllowance24", 8193, 8192, 24, 0, false},
        SizeClaim{"Huge24", 32768, 32768, 24, 0, false},
        SizeClaim{"Huge1", 1 << 20, 1024, 1, 0, false},
        SizeClaim{"HugeRle8", 30000, 30000, 8, 1, false},
        SizeClaim{"HugeRle4", 16384, 16384, 4, 2, false}),
    [](const ::testing::TestParamInfo<SizeClaim> &info) { return std::string(info.param.name); });

// The allowance grows with the file: a file of n bytes may ask for 1024 n pixels.
TEST(PictureWorth, GrowsWithTheFile)
{
    EXPECT_TRUE(limits::pictureWorthFile(0, 1 << 20, 0));
    EXPECT_TRUE(limits::pictureWorthFile(8192, 8192, 0));
    EXPECT_FALSE(limits::pictureWorthFile(8192, 8193, 0));
    EXPECT_TRUE(limits::pictureWorthFile(16384, 16384, 262144));
    EXPECT_FALSE(limits::pictureWorthFile(16384, 16384, 262143));
    EXPECT_FALSE(limits::pictureWorthFile(limits::kMaxBitmapSide + 1, 1, UINT64_MAX / 2048));
}

// A 70-byte file found by fuzzing: 2 x 131072 pixels of 16 bits whose red mask spans
// 15 bits. Drawing it built the row decoder's tables (16704 entries) once per row;
// drawing and painting now build them once. The picture must come out as its pixel
// reads say.
TEST(BmpHostile, TallNarrowBitFieldsDrawAsTheyRead)
{
    Info info;
    info.width = 2;
    info.height = 0x20000;
    info.bits = 16;
    info.compression = 3;
    info.xPelsPerMeter = 2835;
    info.yPelsPerMeter = 2835;
    Bytes masks;
    put32(masks, 0x0413F000); // red: bits 12..14 and 16..24, beyond the 16-bit pixel
    put32(masks, 0);
    put32(masks, 0);
    const TBitmap bmp = readBytes(makeBmp(info, masks, {0x00, 0xEF, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_EQ(bmp.height(), 0x20000);
    TBitmap target = TBitmap::create(PixelFormat::Device, 2, 0x20000);
    bmp.drawOnto(target, 0, 0);
    for (int y : {0, 1, 0x1FFFF})
        for (int x : {0, 1}) {
            SCOPED_TRACE(y);
            EXPECT_EQ(target.pixel(x, y), bmp.pixel(x, y));
        }
}

} // namespace
