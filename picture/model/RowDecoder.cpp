#include "picture/model/RowDecoder.h"

#include <cstring>

namespace tamvid {

std::uint32_t RowDecoder::Scale::level(std::uint32_t pixel) const
{
    if (!levels.empty())
        return levels[(pixel & mask) >> shift];
    return std::uint32_t(channel.decode(pixel));
}

RowDecoder::RowDecoder(const PixelLayout &layout, ChannelScale scale) : m_bits(layout.bitsPerPixel)
{
    if (m_bits <= 8) {
        const auto &palette = layout.palette;
        for (std::size_t i = 0; i < 256; ++i)
            m_lut[i] = i < palette.size() ? bgrxFromColor(palette[i]) : 0;
        return;
    }
    if (m_bits != 16 && !layout.masks)
        return;
    // The same scaling as a single pixel read (ColorChannel), tabled per value.
    m_masked = true;
    const ColorMasks m = layout.effectiveMasks();
    auto setUp = [scale](Scale &c, std::uint32_t mask) {
        c.channel = ColorChannel(mask, scale);
        c.mask = c.channel.mask;
        c.shift = c.channel.shift;
        const std::uint64_t max = c.channel.max;
        if (max > 0 && max < 65536) {
            c.levels.resize(std::size_t(max) + 1);
            for (std::uint32_t v = 0; v <= max; ++v)
                c.levels[v] = std::uint8_t(c.channel.decode(v << c.shift));
        }
    };
    setUp(m_red, m.red);
    setUp(m_green, m.green);
    setUp(m_blue, m.blue);
}

void RowDecoder::decode(const std::uint8_t *row, int width, std::uint32_t *out) const
{
    int x = 0;
    switch (m_bits) {
    case 1:
        for (; x < width; ++x)
            out[x] = m_lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
        return;
    case 4:
        for (; x < width; ++x)
            out[x] = m_lut[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
        return;
    case 8:
        for (; x < width; ++x)
            out[x] = m_lut[row[x]];
        return;
    case 16:
        if (!m_red.levels.empty() && !m_green.levels.empty() && !m_blue.levels.empty()) {
            // Every channel tabled (all real layouts): the tables and masks in registers.
            const std::uint8_t *lr = m_red.levels.data(), *lg = m_green.levels.data(), *lb = m_blue.levels.data();
            const std::uint32_t mr = m_red.mask, mg = m_green.mask, mb = m_blue.mask;
            const int sr = m_red.shift, sg = m_green.shift, sb = m_blue.shift;
            for (; x < width; ++x) {
                const std::uint32_t p = std::uint32_t(row[2 * x]) | (std::uint32_t(row[2 * x + 1]) << 8);
                out[x] = std::uint32_t(lb[(p & mb) >> sb]) | (std::uint32_t(lg[(p & mg) >> sg]) << 8)
                    | (std::uint32_t(lr[(p & mr) >> sr]) << 16);
            }
            return;
        }
        for (; x < width; ++x) {
            const std::uint32_t p = std::uint32_t(row[2 * x]) | (std::uint32_t(row[2 * x + 1]) << 8);
            out[x] = m_blue.level(p) | (m_green.level(p) << 8) | (m_red.level(p) << 16);
        }
        return;
    case 24:
        // Four pixels from three words; the last pixels byte by byte, so that no read
        // goes past the row's pixels.
        for (; x + 4 <= width; x += 4) {
            std::uint32_t a, b, c;
            const std::uint8_t *p = row + 3 * std::size_t(x);
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + 4, 4);
            std::memcpy(&c, p + 8, 4);
            out[x] = a & 0x00FFFFFF;
            out[x + 1] = (a >> 24) | ((b & 0xFFFF) << 8);
            out[x + 2] = (b >> 16) | ((c & 0xFF) << 16);
            out[x + 3] = c >> 8;
        }
        for (; x < width; ++x) {
            const std::uint8_t *p = row + 3 * std::size_t(x);
            out[x] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
        }
        return;
    default:
        for (; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * std::size_t(x), 4);
            out[x] = m_masked ? (m_blue.level(p) | (m_green.level(p) << 8) | (m_red.level(p) << 16))
                              : (p & 0x00FFFFFF);
        }
        return;
    }
}

} // namespace tamvid
