#pragma once

#include "picture/model/PixelLayout.h"

#include <cstdint>
#include <vector>

namespace tamvid {

// Decodes rows of one pixel layout (a bitmap's storage, the rows of a device-independent
// bitmap in a bitmap file, an icon or a metafile) into colour words (blue, green, red,
// 0), exactly as a bitmap's pixel reads give them: the one decoder of DIB pixels.
// Indices go through the layout's palette (an index beyond it gives black), 16- and
// 32-bit pixels through its masks, each channel scaled as scale says. Tables are built
// once, so decoding many rows costs no per-pixel set-up; convertTo32, readRowBgrx, the
// file reader that converts while reading, the icon reader and the metafile player all
// decode through it. What is a reader's own stays with it: an icon's AND mask and
// alpha, a metafile's alpha and run-length data.
class RowDecoder {
public:
    explicit RowDecoder(const PixelLayout &layout, ChannelScale scale = ChannelScale::Nearest);

    // width pixels from row (which holds at least one row's bytes) into out.
    void decode(const std::uint8_t *row, int width, std::uint32_t *out) const;

private:
    struct Scale {
        ColorChannel channel = ColorChannel(0);
        std::uint32_t mask = 0;
        int shift = 0;
        std::vector<std::uint8_t> levels; // value -> 0..255, for channels of up to 16 bits
        std::uint32_t level(std::uint32_t pixel) const;
    };

    int m_bits = 32;
    bool m_masked = false;
    std::uint32_t m_lut[256] = {};
    Scale m_red, m_green, m_blue;
};

} // namespace tamvid
