/*
 * Weighs a picture's declared width and height against the ceilings, and against the data behind
 * them. Of the four checks only bitmapSizeAllowed uses the adjustable pixel ceiling; the others
 * pass an empty or negative size, so they do not replace it.
 */
#include "base/Limits.h"

namespace tamvid::limits {

namespace {
std::uint64_t g_maxBitmapPixels = kDefaultMaxBitmapPixels;
}

std::uint64_t maxBitmapPixels()
{
    return g_maxBitmapPixels;
}

void setMaxBitmapPixels(std::uint64_t pixels)
{
    g_maxBitmapPixels = pixels;
}

bool bitmapSizeAllowed(std::int64_t width, std::int64_t height)
{
    // Bounding the sides first keeps the product within 2^40 and negative values out of the
    // unsigned casts.
    if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    return std::uint64_t(width) * std::uint64_t(height) <= g_maxBitmapPixels;
}

// For example, 16384 x 8192 is 2^27 pixels, beyond the free 2^26, so it needs 2^17 (131072) bytes.
bool pictureWorthFile(std::int64_t width, std::int64_t height, std::uint64_t dataBytes)
{
    if (width <= 0 || height <= 0)
        return true;
    if (width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // Neither product overflows: pixels < 2^40, and a file byte count times 2^10 would
    // need a file of 2^54 bytes.
    return pixels <= kFreePixels || pixels <= dataBytes * kMaxPixelsPerFileByte;
}

bool uncompressedPictureFilled(std::int64_t width, std::int64_t height, std::uint64_t filledPixels)
{
    if (width <= 0 || height <= 0)
        return true;
    if (width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // The subtraction runs only when pixels is larger, so it cannot wrap: 100 million pixels with
    // 40 million filled lack 60 million, which passes.
    return pixels <= filledPixels || pixels - filledPixels <= kFreePixels;
}

bool inflatedPictureWorthData(std::int64_t width, std::int64_t height, std::uint64_t inflatedBytes,
                              std::uint64_t codedBytes)
{
    if (width <= 0 || height <= 0)
        return true;
    if (width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    // Up to kFreePixels the byte counts are not looked at, even when codedBytes is 0.
    if (std::uint64_t(width) * std::uint64_t(height) <= kFreePixels)
        return true;
    // codedBytes is at most a file's size (below 2^53), so the product does not overflow.
    return codedBytes <= (std::uint64_t(1) << 53) && inflatedBytes <= codedBytes * kMaxDeflateRatio;
}

} // namespace tamvid::limits
