#pragma once

// The layout of a device-independent bitmap's info header, shared by the size check
// that the metafile reader needs and the decoder that the player needs.

#include "picture/metafile/MetafileFormat.h"

#include <cstdint>

namespace tamvid::metafile {

inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;
inline constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40;

struct DibInfo {
    std::int64_t width = 0, height = 0;
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t headerSize = 0;
    std::uint32_t colorCount = 0;
    int entrySize = 4;
    std::uint32_t masks[3] = {0, 0, 0};
    bool hasMasks = false;
    std::size_t tableOffset = 0;
};

// Reads a packed DIB's info header (core or info form) and works out where its colour
// table lies; false when the header is not one we know or does not fit.
bool readDibInfo(ByteView dib, std::uint32_t usage, DibInfo &info);

} // namespace tamvid::metafile
