#pragma once

// The values a bitmap's pixels are made of and how its rows lay them out: colours,
// pixel formats, colour masks, and the layout (format, bits per pixel, palette, masks)
// that a row decoder and the bitmap file reader share.

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamvid {

// A colour value 0x00BBGGRR: red in the lowest byte. Every pixel inside a bitmap reads
// with top byte 0; kNoPixel is what a read outside a bitmap gives.
using ColorValue = std::uint32_t;
inline constexpr ColorValue kNoPixel = 0xFFFFFFFFu;
inline constexpr ColorValue kWhite = 0x00FFFFFFu;

inline constexpr ColorValue makeColor(int red, int green, int blue)
{
    return ColorValue(red & 0xFF) | (ColorValue(green & 0xFF) << 8) | (ColorValue(blue & 0xFF) << 16);
}
inline constexpr int redOf(ColorValue c) { return int(c & 0xFF); }
inline constexpr int greenOf(ColorValue c) { return int((c >> 8) & 0xFF); }
inline constexpr int blueOf(ColorValue c) { return int((c >> 16) & 0xFF); }

// 32-bit pixels are stored as the bytes blue, green, red, x (the layout of a 32-bit
// bitmap file and of QImage::Format_RGB32), which is the word 0xXXRRGGBB.
inline constexpr ColorValue colorFromBgrx(std::uint32_t p)
{
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}
inline constexpr std::uint32_t bgrxFromColor(ColorValue c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Device is the display's own format: 32 bits per pixel, holding every colour exactly.
// Custom is any bit-field layout that is neither 5-5-5 nor 5-6-5, and every 32-bit
// layout given by colour masks.
enum class PixelFormat { Device, Bit1, Bit4, Bit8, Bit15, Bit16, Bit24, Bit32, Custom };

struct ColorMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    bool operator==(const ColorMasks &) const = default;
};
inline constexpr ColorMasks kMasks555{0x7C00, 0x03E0, 0x001F};
inline constexpr ColorMasks kMasks565{0xF800, 0x07E0, 0x001F};

// The masks that give the colour of a 16- or 32-bit pixel: the given ones, else 5-6-5
// for Bit16, 5-5-5 for other 16-bit layouts, and 8-8-8 for 32 bits.
inline ColorMasks effectiveMasks(PixelFormat format, int bitsPerPixel, const std::optional<ColorMasks> &masks)
{
    if (masks)
        return *masks;
    if (format == PixelFormat::Bit16)
        return kMasks565;
    if (bitsPerPixel == 16)
        return kMasks555;
    return ColorMasks{0x00FF0000, 0x0000FF00, 0x000000FF};
}

// How a bitmap's storage (or a bitmap file's rows) lays out its pixels.
struct PixelLayout {
    PixelFormat format = PixelFormat::Device;
    int bitsPerPixel = 32; // 1, 4, 8, 16, 24 or 32
    std::vector<ColorValue> palette;
    std::optional<ColorMasks> masks;

    ColorMasks effectiveMasks() const { return tamvid::effectiveMasks(format, bitsPerPixel, masks); }
};

// How a channel of a bit-field layout comes to 0..255.
enum class ChannelScale {
    // value * 255 / largest, rounded to nearest, for every width. A bitmap's pixels read
    // this way, so that every value encode() writes reads back as it was written (a
    // hidden message compares pixels read from the bitmap and from its saved copy).
    Nearest,
    // A channel of 8 bits or more keeps its top eight bits; a narrower one scales as
    // Nearest does. The width is the run of set bits from the mask's lowest one, and the
    // arithmetic is 32 bits wide. This is how the metafile player has always coloured
    // the bit-field DIBs it draws, and the renders of metafiles stay as they were.
    TopBits,
};

// One colour channel of a bit-field layout, the one decoder of bit-field channels: a
// bitmap's pixel reads, its row decoder and the metafile player's DIBs.
struct ColorChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;
    int bits = 0; // the run of set bits from the lowest one
    ChannelScale scale = ChannelScale::Nearest;

    explicit ColorChannel(std::uint32_t m, ChannelScale s = ChannelScale::Nearest) : mask(m), scale(s)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
            bits = std::countr_one(m >> shift);
        }
    }
    int decode(std::uint32_t pixel) const
    {
        if (!max)
            return 0;
        if (scale == ChannelScale::TopBits) {
            const std::uint32_t v = (pixel & mask) >> shift;
            if (bits >= 8)
                return int(v >> (bits - 8));
            const std::uint32_t top = (1u << bits) - 1;
            return int((v * 255u + top / 2) / top);
        }
        std::uint64_t v = (pixel & mask) >> shift;
        return int((v * 255 + max / 2) / max);
    }
    std::uint32_t encode(int value) const
    {
        if (!max)
            return 0;
        std::uint64_t v = (std::uint64_t(value) * max + 127) / 255;
        return std::uint32_t(v << shift) & mask;
    }
};

} // namespace tamvid
