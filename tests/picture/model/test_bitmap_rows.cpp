// A picture decoded whole, read as a row reader reads: the road of hide and decode for
// pictures without a row reader.
#include "picture/model/BitmapRows.h"

#include "base/Errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tamvid;

namespace {

// A 32-bit bitmap of an odd width whose every byte tells its row and column.
TBitmap numberedBitmap(int width, int height)
{
    TBitmap bitmap = TBitmap::create(PixelFormat::Bit32, width, height, {kWhite, ColorValue(0)});
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < std::size_t(width) * 4; ++i)
            bitmap.mutableScanLine(y)[i] = std::uint8_t(y * 31 + int(i));
    BitmapFileValues values;
    values.os2Core = true;
    values.xPelsPerMeter = 2835;
    bitmap.setFileValues(values);
    return bitmap;
}

} // namespace

// Verify two readers of one decoded picture each read every row top row first, in
// batches of any size, with the bitmap's palette and file values, and share its storage
// without changing it: the delta's pass reads the picture the target's pass read.
TEST(BitmapRows, EachReaderReadsTheWholePictureItShares)
{
    const TBitmap bitmap = numberedBitmap(7, 23);
    const std::size_t rowBytes = 7 * 4;
    for (const int batch : {1, 4, 23}) {
        SCOPED_TRACE(batch);
        BitmapRows first(bitmap);
        BitmapRows second(bitmap);
        ASSERT_EQ(first.width(), 7);
        ASSERT_EQ(first.height(), 23);
        EXPECT_EQ(first.palette(), bitmap.palette());
        EXPECT_TRUE(first.fileValues().os2Core);
        EXPECT_EQ(first.fileValues().xPelsPerMeter, 2835);
        std::vector<std::uint8_t> out(rowBytes * 23, 0);
        for (int y = 0; y < 23; y += batch)
            first.readRows(std::min(batch, 23 - y), out.data() + std::size_t(y) * rowBytes);
        second.readRows(1, out.data()); // the other reader starts at the top row
        for (int y = 0; y < 23; ++y)
            ASSERT_EQ(std::memcmp(out.data() + std::size_t(y) * rowBytes, bitmap.scanLine(y), rowBytes), 0) << "row " << y;
    }
    EXPECT_EQ(bitmap.scanLine(22)[5], std::uint8_t(22 * 31 + 5)) << "the picture is unchanged";
}

// Verify a picture without pixels gives a reader of no rows, and a bitmap that is not
// 32-bit is refused rather than read as if it were.
TEST(BitmapRows, NoPixelsAndNarrowPixels)
{
    const BitmapRows none{TBitmap()};
    EXPECT_EQ(none.width(), 0);
    EXPECT_EQ(none.height(), 0);
    EXPECT_THROW(BitmapRows(TBitmap::create(PixelFormat::Bit24, 3, 2)), PictureError);
}
