/*
 * Refuses a picture's size before its pixels are allocated, and flattens its alpha onto white once
 * they are decoded. The check takes 64-bit sizes and comes before the narrowing to int.
 */
#include "picture/model/DecodedBitmap.h"

#include "base/Errors.h"
#include "base/Limits.h"

#include <algorithm>

namespace tamvid {

void checkDecodedSize(std::int64_t width, std::int64_t height, std::uint64_t fileBytes)
{
    if (width <= 0 || height <= 0)
        raise(errtext::kBitmapNotValid);
    if (!limits::bitmapSizeAllowed(width, height) || !limits::pictureWorthFile(width, height, fileBytes))
        raise(errtext::kOutOfResources);
}

TBitmap makeDecodedBitmap(std::int64_t width, std::int64_t height, std::uint64_t fileBytes)
{
    checkDecodedSize(width, height, fileBytes);
    return TBitmap::create(PixelFormat::Bit32, int(width), int(height));
}

// Run this once per bitmap: it leaves every alpha byte 0, so a second pass would turn the picture
// white.
void compositeOnWhite(TBitmap &bitmap, bool premultiplied)
{
    const int width = bitmap.width();
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t *p = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned alpha = p[3];
            if (alpha != 255) {
                const unsigned white = 255 - alpha;
                for (int c = 0; c < 3; ++c) {
                    // With alpha 128, white adds 127: a premultiplied 100 gives 227, a straight 0
                    // gives 32512 / 255 = 127. The cap matters when a premultiplied colour exceeds
                    // its alpha.
                    const unsigned value = premultiplied ? std::min(255u, p[c] + white)
                                                         : (p[c] * alpha + 255 * white + 127) / 255;
                    p[c] = std::uint8_t(value);
                }
            }
            p[3] = 0;
        }
    }
}

} // namespace tamvid
