#pragma once

// The layout of a device-independent bitmap's info header as a metafile holds it, shared
// by the size check that the metafile reader needs and the decoder that the player needs.

#include "picture/dib/DibHeader.h"
#include "picture/metafile/MetafileFormat.h"

#include <cstdint>
#include <optional>

namespace tamvid::metafile {

struct DibInfo {
    dib::DibHeader header;
    std::uint32_t colorCount = 0;
    int entrySize = 4;
    std::optional<ColorMasks> masks; // for bit fields
    std::size_t tableOffset = 0;
};

// Reads a packed DIB's info header (core or info form) and works out where its colour
// table lies; false when the header is not one we know or does not fit.
bool readDibInfo(ByteView dib, std::uint32_t usage, DibInfo &info);

} // namespace tamvid::metafile
