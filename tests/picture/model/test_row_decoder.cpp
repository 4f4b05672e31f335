// The one decoder of DIB pixels, for 24-bit rows: the fast path (sixteen pixels a step
// where the processor can) and the rest of the row must give what the byte-by-byte
// reading gives, and read nothing beyond the row.
#include "picture/model/RowDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace tamvid;

// Verify every width from one pixel to a few steps past the fast path's sixteen, so
// that each number of pixels left to the slower loops is met; the row is allocated to
// its exact size, so a read beyond it shows under the address sanitizer.
TEST(RowDecoder, TwentyFourBitRowsOfEveryWidth)
{
    const RowDecoder decoder(PixelLayout{PixelFormat::Bit24, 24, {}, std::nullopt});
    for (int width = 1; width <= 70; ++width) {
        SCOPED_TRACE(width);
        const std::size_t bytes = 3 * std::size_t(width);
        std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[bytes]);
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t(i * 37 + std::size_t(width));
        std::vector<std::uint32_t> out(std::size_t(width) + 1, 0xDEADBEEF);
        decoder.decode(row.get(), width, out.data());
        for (int x = 0; x < width; ++x) {
            const std::uint8_t *p = row.get() + 3 * x;
            ASSERT_EQ(out[std::size_t(x)], std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16))
                << "pixel " << x;
        }
        EXPECT_EQ(out[std::size_t(width)], 0xDEADBEEF) << "written beyond the row";
    }
}
