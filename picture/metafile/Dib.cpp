#include "picture/metafile/Dib.h"

#include "picture/metafile/DibInfo.h"

namespace tamvid::metafile {

bool readDibInfo(ByteView dib, std::uint32_t usage, DibInfo &info)
{
    RecordView v(dib);
    info.headerSize = v.u32(0);
    if (!v.ok())
        return false;
    if (info.headerSize == kCoreHeaderSize) {
        info.width = v.u16(4);
        info.height = v.u16(6);
        info.bitCount = v.u16(10);
        info.entrySize = usage == kDibPalColors ? 2 : 3;
    } else if (info.headerSize >= kInfoHeaderSize && info.headerSize <= 124) {
        info.width = v.i32(4);
        std::int32_t h = v.i32(8);
        info.topDown = h < 0;
        info.height = h < 0 ? -std::int64_t(h) : h;
        info.bitCount = v.u16(14);
        info.compression = v.u32(16);
        info.colorCount = v.u32(32);
        info.entrySize = usage == kDibPalColors ? 2 : 4;
    } else {
        return false;
    }
    if (!v.ok())
        return false;
    switch (info.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    if (info.bitCount <= 8) {
        std::uint32_t full = 1u << info.bitCount;
        if (info.colorCount == 0 || info.colorCount > full)
            info.colorCount = full;
    } else if (info.headerSize == kCoreHeaderSize) {
        info.colorCount = 0;
    } else if (info.colorCount > 256) {
        // A table beside true-colour pixels is only a hint for palette devices.
        return false;
    }
    info.tableOffset = info.headerSize;
    if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
        if (info.bitCount != 16 && info.bitCount != 32)
            return false;
        info.hasMasks = true;
        std::size_t at = info.headerSize;
        if (info.headerSize == kInfoHeaderSize) {
            // Masks follow a 40-byte header; longer headers carry them inside.
            info.tableOffset += info.compression == kBiAlphaBitfields ? 16 : 12;
        } else {
            at = 40;
        }
        for (int i = 0; i < 3; ++i)
            info.masks[i] = v.u32(at + 4 * i);
        if (!v.ok())
            return false;
    } else if (info.compression == kBiRle8 && info.bitCount != 8) {
        return false;
    } else if (info.compression == kBiRle4 && info.bitCount != 4) {
        return false;
    } else if (info.compression != kBiRgb && info.compression != kBiRle8 && info.compression != kBiRle4) {
        return false;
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
