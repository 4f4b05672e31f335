/*
 * Keeps the adjustable pixel ceiling and tests picture sizes against it.
 */
#include "Limits.h"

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
    if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    // Both sides are at most 2^20 here, so the product stays within 2^40 and cannot overflow.
    return std::uint64_t(width) * std::uint64_t(height) <= g_maxBitmapPixels;
}

} // namespace tamvid::limits
