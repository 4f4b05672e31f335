#pragma once

#include "picture/model/TBitmap.h"

#include <cstdint>

namespace tamvid {

// The bitmap of a picture decoded through a library (formats/): 32 bits per pixel, every
// byte zero. Raises "Bitmap image is not valid" for a side of 0 or less, "Out of system
// resources" beyond the ceilings for a file of fileBytes bytes.
TBitmap makeDecodedBitmap(std::int64_t width, std::int64_t height, std::uint64_t fileBytes);
// The same checks without a bitmap, for the header probes.
void checkDecodedSize(std::int64_t width, std::int64_t height, std::uint64_t fileBytes);

// Rows holding blue, green, red, alpha: each pixel composited on white (alpha already
// multiplied into the colours when premultiplied), and the fourth byte set to 0.
void compositeOnWhite(TBitmap &bitmap, bool premultiplied);

} // namespace tamvid
