#pragma once

#include "picture/model/PixelLayout.h"

#include <cstdint>
#include <vector>

namespace tamvid {

// Decodes rows of one pixel layout (a bitmap's storage, a bitmap file's rows) into
// colour words (blue, green, red, 0), exactly as a bitmap's pixel reads give them.
// Tables are built once, so decoding many rows costs no per-pixel set-up; convertTo32,
// readRowBgrx and the file reader that converts while reading all decode through it.
class RowDecoder {
public:
    explicit RowDecoder(const PixelLayout &layout);

    // width pixels from row (which holds at least one row's bytes) into out.
    void decode(const std::uint8_t *row, int width, std::uint32_t *out) const;

private:
    struct Scale {
        std::uint32_t mask = 0;
        int shift = 0;
        std::uint64_t max = 0;
        std::vector<std::uint8_t> levels; // value -> 0..255, for channels of up to 16 bits
        std::uint32_t level(std::uint32_t pixel) const;
    };

    int m_bits = 32;
    bool m_masked = false;
    std::uint32_t m_lut[256] = {};
    Scale m_red, m_green, m_blue;
};

} // namespace tamvid
