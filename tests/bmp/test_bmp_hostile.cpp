// Bitmap files that ask for more than they are worth, and the smallest inputs the fuzz
// target found faults with, kept so the faults stay fixed.
#include "BmpBytes.h"
#include "Limits.h"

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

} // namespace
