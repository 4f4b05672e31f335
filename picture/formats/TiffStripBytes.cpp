/*
 * Collects a start and end offset for each strip or tile that can be read, and leaves the total to
 * unionBytes.
 */
#include "picture/formats/TiffStripBytes.h"

#include "base/ByteRanges.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tamvid {

std::uint64_t tiffStripBytes(TIFF *tiff, std::uint64_t fileSize)
{
    const std::uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(std::min<std::uint32_t>(count, 1u << 20));
    for (std::uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
        const std::uint64_t length = failed ? 0 : TIFFGetStrileByteCountWithErr(tiff, i, &failed);
        if (failed || offset >= fileSize || length == 0)
            continue;
        // The offset is below fileSize here, so the subtraction cannot wrap: offset 90 and length
        // 50 in 100 bytes give 90 to 100.
        ranges.emplace_back(offset, offset + std::min(length, fileSize - offset));
    }
    return unionBytes(std::move(ranges));
}

} // namespace tamvid
