// JPEG files that ask for more than they are worth, and the smallest inputs the fuzz
// target found faults with, kept so the faults stay fixed.
#include "Errors.h"
#include "FileIO.h"
#include "JpegTestSupport.h"
#include "TJPEGImage.h"

#include <gtest/gtest.h>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// A small JPEG whose frame header is rewritten to claim width x height.
Bytes claimingSize(int width, int height)
{
    Bytes jpeg = encodeJpeg(makeRaster(16, 16, 3), JCS_RGB);
    const std::vector<std::size_t> sof = findMarkers(jpeg, 0xC0);
    EXPECT_EQ(sof.size(), 1u);
    // FF C0, length (2), precision (1), height (2), width (2); big-endian.
    const std::size_t at = sof.at(0) + 5;
    jpeg.at(at) = std::uint8_t(height >> 8);
    jpeg.at(at + 1) = std::uint8_t(height);
    jpeg.at(at + 2) = std::uint8_t(width >> 8);
    jpeg.at(at + 3) = std::uint8_t(width);
    return jpeg;
}

std::string firstDecodingError(const Bytes &jpeg)
{
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(jpeg));
    try {
        image.bitmap();
    } catch (const PictureError &e) {
        return e.what();
    }
    return "";
}

// A file of a few hundred bytes that claims 20000 x 20000 pixels would, decoded, be
// 1.2 GB of white rows before its conversion to 32 bits doubles that; the header alone
// still loads and reports the claimed size.
TEST(JpegHostile, TinyFileClaimingGigapixelsIsRefusedAtDecoding)
{
    const Bytes jpeg = claimingSize(20000, 20000);
    ASSERT_LT(jpeg.size(), 4096u);
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(jpeg));
    EXPECT_EQ(image.width(), 20000);
    EXPECT_EQ(firstDecodingError(jpeg), errtext::kOutOfResources);
}

// Within the free allowance a truncated or lying file still decodes, white where its
// data ends (here with a decoder error for the data that does not fit the new size).
TEST(JpegHostile, ClaimWithinTheAllowanceStillDecodes)
{
    const Bytes jpeg = claimingSize(4000, 3000);
    TJPEGImage image;
    image.loadFromBytes(toFileBytes(jpeg));
    const std::string error = firstDecodingError(jpeg);
    EXPECT_NE(error, errtext::kOutOfResources);
}

} // namespace
