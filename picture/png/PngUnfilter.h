#pragma once

#include <cstddef>
#include <cstdint>

namespace tamvid {

// Undoes PNG filter type `type` (0 to 4) on the n bytes of row (the bytes after its filter
// byte), prev being the previous row unfiltered (zeros above the first row); bpp is the
// bytes of a complete pixel (at least 1). Sub, Average and Paeth of 3 and 4 bytes a pixel
// run in SIMD form; their loads may read up to 4 bytes past the end of row and of prev,
// so both buffers need that much room after the row. A type beyond 4 leaves the row
// as it is (the caller refuses it).
void unfilter(int type, std::uint8_t *row, const std::uint8_t *prev, std::size_t n, int bpp);

} // namespace tamvid
