/*
 * Turns packed rows of any bitmap layout into 32-bit words with blue in the lowest byte, then
 * green and red. The constructor does the work that depends on the layout once: a 256-entry table
 * for indexed pixels, or a value table per colour channel for masked ones. decode then picks a
 * loop by bit depth and changes no member, so one decoder serves many rows. For 24-bit rows an
 * SSSE3 routine goes first, and plain loops carry on from the pixel where it stopped.
 */
#include "picture/model/RowDecoder.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tamvid {

std::uint32_t RowDecoder::Scale::level(std::uint32_t pixel) const
{
    // The table is empty for a channel without a mask, which decodes to 0, and for one too wide to
    // table, which is computed per pixel. With mask 0x7C00, pixel 0x7FFF gives index 31, and
    // levels[31] is 255.
    if (!levels.empty())
        return levels[(pixel & mask) >> shift];
    return std::uint32_t(channel.decode(pixel));
}

RowDecoder::RowDecoder(const PixelLayout &layout, ChannelScale scale) : m_bits(layout.bitsPerPixel)
{
    if (m_bits <= 8) {
        const auto &palette = layout.palette;
        // All 256 entries are filled whatever the depth, so decode can index with any byte without
        // a range check.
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
        // The bound keeps a table to 65536 entries. A mask with gaps gets entries for values it
        // cannot yield; they are never looked up.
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

namespace {

#if defined(__x86_64__) || defined(__i386__)
// 24-bit pixels sixteen at a time with byte shuffles (SSSE3, which nearly every x86 has,
// asked of the processor at run time): each 16 bytes out hold four pixels of 12 bytes
// in, the fourth byte zero. The rows read are the row's own 48 bytes per step, never
// beyond. Returns the pixels done.
__attribute__((target("ssse3"))) int decode24Ssse3(const std::uint8_t *row, int width, std::uint32_t *out)
{
    // An index of -1 makes the shuffle write a zero byte, which becomes the fourth byte of each
    // pixel.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t *p = row + 3 * std::size_t(x);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
        auto *o = reinterpret_cast<__m128i *>(out + x);
        _mm_storeu_si128(o, _mm_shuffle_epi8(a, spread));
        // Pixels 4 to 7 begin at byte 12, so they straddle a and b; joining the two and dropping
        // 12 bytes gives bytes 12 to 27, of which the shuffle uses the first twelve. Pixels 8 to
        // 11 begin at byte 24 in the same way.
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
        _mm_storeu_si128(o + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread));
        _mm_storeu_si128(o + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread));
    }
    return x;
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void RowDecoder::decode(const std::uint8_t *row, int width, std::uint32_t *out) const
{
    int x = 0;
    switch (m_bits) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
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
        // Reached when some channel has no table, because its mask is zero or wider than 16 bits;
        // level sorts out each case.
        for (; x < width; ++x) {
            const std::uint32_t p = std::uint32_t(row[2 * x]) | (std::uint32_t(row[2 * x + 1]) << 8);
            out[x] = m_blue.level(p) | (m_green.level(p) << 8) | (m_red.level(p) << 16);
        }
        return;
    case 24:
#if defined(__x86_64__) || defined(__i386__)
        // The count returned is a multiple of 16. A row of 21 pixels gets 16 here, four from the
        // word loop and the last one byte by byte.
        if (hasSsse3())
            x = decode24Ssse3(row, width, out);
#endif
        // Four pixels from three words; the last pixels byte by byte, so that no read
        // goes past the row's pixels.
        for (; x + 4 <= width; x += 4) {
            std::uint32_t a, b, c;
            const std::uint8_t *p = row + 3 * std::size_t(x);
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + 4, 4);
            std::memcpy(&c, p + 8, 4);
            out[x] = a & 0x00FFFFFF;
            // Read as little-endian words, a ends with the blue of pixel 1 and b begins with its
            // green and red, so the pixel is put together from both.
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
            // Copied rather than read through a cast, so row needs no alignment.
            std::memcpy(&p, row + 4 * std::size_t(x), 4);
            out[x] = m_masked ? (m_blue.level(p) | (m_green.level(p) << 8) | (m_red.level(p) << 16))
                              : (p & 0x00FFFFFF);
        }
        return;
    }
}

} // namespace tamvid
