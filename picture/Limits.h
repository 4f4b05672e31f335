#pragma once

#include <cstddef>
#include <cstdint>

namespace tamvid::limits {

// The one place where the ceilings on what a file can ask for live.
//
// One bitmap's pixel storage may hold at most this many pixels. At 32 bits per pixel
// that is 4 GiB; the hiding loop holds three such pictures (original, target, delta),
// 12 GiB, which fits a 24 GiB machine. A 16000 x 12500 photograph is a fifth of it.
// Fuzzing builds lower it (setMaxBitmapPixels) so every run stays under 1 GiB.
inline constexpr std::uint64_t kDefaultMaxBitmapPixels = std::uint64_t(1) << 30;

std::uint64_t maxBitmapPixels();
void setMaxBitmapPixels(std::uint64_t pixels);

// A width or height beyond this is refused whatever the pixel count: no real picture
// is a million pixels on a side, and it keeps every row offset inside 32 bits of bytes
// per pixel times width.
inline constexpr std::int64_t kMaxBitmapSide = 1 << 20;

// True when a w x h picture may be stored.
bool bitmapSizeAllowed(std::int64_t width, std::int64_t height);

} // namespace tamvid::limits
