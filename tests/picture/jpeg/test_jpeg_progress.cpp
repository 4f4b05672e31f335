// The row observer that tamvid-cli's progress bar follows while a JPEG file decodes.

#include "picture/jpeg/JpegCodec.h"
#include "JpegTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tamvid;
using namespace tamvid::test;

namespace {

// Verify the observer hears rising row counts that end at the picture's height, for
// colour, greyscale (quantized) and CMYK output, and nothing once removed.
TEST(JpegRowObserver, FollowsTheRowsToTheEnd)
{
    EncodeOptions cmyk;
    cmyk.adobeMarker = true;
    const struct {
        const char *name;
        Bytes file;
    } files[] = {
        {"colour", encodeJpeg(makeRaster(40, 37, 3), JCS_RGB)},
        {"grey", encodeJpeg(makeRaster(21, 50, 1), JCS_GRAYSCALE)},
        {"cmyk", encodeJpeg(makeRaster(9, 13, 4), JCS_CMYK, cmyk)},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        std::vector<int> seen;
        int height = 0;
        setJpegRowObserver([&](int rows, int h) {
            seen.push_back(rows);
            height = h;
        });
        const JpegDecodeResult result = decodeJpeg(f.file, false);
        setJpegRowObserver({});
        ASSERT_FALSE(result.errorCode);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(height, result.bitmap.height());
        EXPECT_EQ(seen.back(), result.bitmap.height());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    int calls = 0;
    setJpegRowObserver([&](int, int) { ++calls; });
    setJpegRowObserver({});
    decodeJpeg(files[0].file, false);
    EXPECT_EQ(calls, 0);
}

} // namespace
