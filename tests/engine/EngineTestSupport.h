#pragma once

#include "engine/ProgressReporter.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tamvid::test {

// Every progress call in order: 'M' for a maximum, 'P' for a position.
class RecordingProgress final : public ProgressReporter {
public:
    void setMaximum(int maximum) override { calls.emplace_back('M', maximum); }
    void setPosition(int position) override { calls.emplace_back('P', position); }
    std::vector<std::pair<char, int>> calls;
};

using ProgressCalls = std::vector<std::pair<char, int>>;

// A bitmap of the given format whose pixels all differ from their neighbours.
inline TBitmap patternBitmap(PixelFormat format, int width, int height, int seed = 0)
{
    std::vector<ColorValue> palette;
    if (format == PixelFormat::Bit8 || format == PixelFormat::Bit4 || format == PixelFormat::Bit1) {
        int colours = format == PixelFormat::Bit8 ? 256 : format == PixelFormat::Bit4 ? 16 : 2;
        for (int i = 0; i < colours; ++i)
            palette.push_back(makeColor(i * 255 / (colours - 1), (i * 97) & 0xFF, (i * 31 + 7) & 0xFF));
    }
    TBitmap bmp = TBitmap::create(format, width, height, palette);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bmp.setPixel(x, y, makeColor(x * 37 + y * 11 + seed, x * 5 + y * 71 + seed, x * 13 + y * 3));
    return bmp;
}

inline void hold(TPicture &picture, const TBitmap &bitmap)
{
    picture.assign(bitmap);
}

// Same size, format and stored bytes (so also the fourth byte of 32-bit pixels).
inline void expectSameBitmap(const TBitmap &a, const TBitmap &b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.empty(), b.empty());
    ASSERT_EQ(a.pixelFormat(), b.pixelFormat());
    ASSERT_EQ(a.bitsPerPixel(), b.bitsPerPixel());
    if (a.empty())
        return;
    std::size_t rowBytes = (std::size_t(a.width()) * std::size_t(a.bitsPerPixel()) + 7) / 8;
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(std::memcmp(a.scanLine(y), b.scanLine(y), rowBytes), 0) << "row " << y;
}

inline void expectSamePixels(const TBitmap &a, const TBitmap &b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << "at " << x << "," << y;
}

// The hiding scheme straight from its pixel-by-pixel description, against which the
// row-based engine is checked.
void referenceEmbed(const std::string &message, TPicture &original, TPicture &target, TPicture &delta,
                    ProgressReporter &progress);
void referenceMarkDelta(TPicture &original, TPicture &target, TPicture &delta, ProgressReporter &progress);
void referenceExtract(TPicture &original, TPicture &target, ProgressReporter &progress, std::string &text);

} // namespace tamvid::test
