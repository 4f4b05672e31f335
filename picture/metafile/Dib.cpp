#include "picture/metafile/Dib.h"

#include "picture/metafile/DibInfo.h"

#include <algorithm>

namespace tamvid::metafile {

namespace {
// What a metafile's DIB may be. Unlike a bitmap file's: any plane count (the player never
// used it); headers up to the longest Windows defines (BITMAPV5HEADER, 124 bytes); alpha
// bit fields, whose alpha mask is skipped; a 64-byte header is a Windows one, never
// OS/2's; and any header longer than 40 bytes is read for its masks at offset 40, as the
// player always has (the bitmap file reader wants them wholly inside from 52 bytes on).
constexpr dib::DibRules kRules{
    .longestHeader = 124, .alphaBitFields = true, .masksInsideFrom = dib::kInfoHeaderSize + 1};
} // namespace

bool readDibInfo(ByteView dib, std::uint32_t usage, DibInfo &info)
{
    dib::DibHeader &h = info.header;
    if (dib::readHeader(dib, dib::HeaderExtent::Fields, h) != dib::HeaderRead::Read || !dib::acceptable(h, kRules))
        return false;
    if (h.core())
        info.entrySize = usage == kDibPalColors ? 2 : 3;
    else
        info.entrySize = usage == kDibPalColors ? 2 : 4;
    const std::uint64_t declared = dib::declaredColors(h);
    if (h.bitCount <= 8) {
        // A count beyond the depth's indices is cut to them.
        info.colorCount = std::uint32_t(std::min<std::uint64_t>(declared, std::uint64_t(1) << h.bitCount));
    } else if (declared > 256) {
        // A table beside true-colour pixels is only a hint for palette devices.
        return false;
    } else {
        info.colorCount = std::uint32_t(declared);
    }
    info.tableOffset = h.size;
    if (h.bitFields()) {
        info.masks = dib::readMasks(dib, dib::maskOffset(h, kRules));
        if (!info.masks)
            return false;
        info.tableOffset += dib::masksAfterHeader(h, kRules);
    }
    return true;
}

std::optional<std::size_t> dibHeaderAndTableSize(ByteView dib, std::uint32_t usage)
{
    DibInfo info;
    if (!readDibInfo(dib, usage, info))
        return std::nullopt;
    std::size_t size = info.tableOffset + std::size_t(info.colorCount) * info.entrySize;
    if (size > dib.size())
        return std::nullopt;
    return size;
}

} // namespace tamvid::metafile
