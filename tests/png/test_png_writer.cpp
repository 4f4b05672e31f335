// The PNG writer: the file libpng reads back holds the colours the bitmap's pixel reads
// give, in 8-bit RGB; a target's red bytes are those of its 32-bit bitmap file, so the
// message reads the same from either; rows from a source give the same file; failures
// of the sink reach the caller.

#include "../engine/EngineTestSupport.h"

#include "picture/bmp/BmpCodec.h"
#include "engine/Engine.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "TestSupport.h"
#include "picture/png/PngWriter.h"

#include <png.h>

#include <gtest/gtest.h>

namespace tamvid::test {
namespace {

std::vector<std::uint8_t> pngOf(const TBitmap &bitmap)
{
    MemorySink sink;
    writePng(bitmap, sink);
    return sink.bytes;
}

// Every format the model stores, at widths around the row padding and a single pixel:
// the PNG is 8-bit RGB and each pixel is the colour the bitmap reads.
TEST(PngWriter, PixelsAreTheBitmapsColours)
{
    struct Row {
        const char *name;
        TBitmap bitmap;
    };
    TBitmap masked = TBitmap::create(PixelFormat::Custom, 7, 3, {}, ColorMasks{0x000003FF, 0x000FFC00, 0x3FF00000});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            masked.setPixel(x, y, makeColor(x * 40, y * 90, 200 - x * 20));
    // A 32-bit bitmap whose fourth bytes are not zero (as a file may hold them): they
    // carry no alpha and do not make the PNG transparent.
    TBitmap fourth = patternBitmap(PixelFormat::Bit32, 5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            fourth.mutableScanLine(y)[4 * x + 3] = std::uint8_t(x * 50 + y);
    const Row rows[] = {
        {"1-bit", patternBitmap(PixelFormat::Bit1, 9, 3)},
        {"4-bit", patternBitmap(PixelFormat::Bit4, 5, 2)},
        {"8-bit", patternBitmap(PixelFormat::Bit8, 3, 5)},
        {"5-5-5", patternBitmap(PixelFormat::Bit15, 6, 2)},
        {"5-6-5", patternBitmap(PixelFormat::Bit16, 3, 3)},
        {"24-bit", patternBitmap(PixelFormat::Bit24, 1, 1)},
        {"24-bit odd", patternBitmap(PixelFormat::Bit24, 13, 7)},
        {"32-bit", patternBitmap(PixelFormat::Bit32, 300, 2)},
        {"device", patternBitmap(PixelFormat::Device, 4, 9)},
        {"10-10-10 masks", masked},
        {"32-bit, fourth bytes set", fourth},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const PngContent png = readPngForTest(pngOf(row.bitmap));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png.bitDepth, 8);
        ASSERT_EQ(png.width, row.bitmap.width());
        ASSERT_EQ(png.height, row.bitmap.height());
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                ASSERT_EQ(png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)], row.bitmap.pixel(x, y))
                    << x << "," << y;
    }
}

TEST(PngWriter, EmptyBitmapWritesNothing)
{
    EXPECT_TRUE(pngOf(TBitmap()).empty());
}

// A target made as Encrypt Image makes it: its PNG's red bytes are the red bytes of
// its 32-bit bitmap file, and the message compares out of the PNG unchanged.
TEST(PngWriter, TargetRevealsTheSameMessageAsItsBitmapFile)
{
    const TBitmap original = patternBitmap(PixelFormat::Bit24, 61, 23);
    TBitmap target = original;
    target.convertTo32();
    const std::string message = "PNG or BMP, \xE9\x80 the same \x01\xFF bytes";
    NullProgress progress;
    hideMessageBits(message, target, progress);

    MemorySink bmp;
    writeBmp(target, bmp);
    const PngContent png = readPngForTest(pngOf(target));
    ASSERT_TRUE(png.ok);
    const std::size_t offset = get32(bmp.bytes, 10);
    for (int y = 0; y < target.height(); ++y) {
        const std::size_t fileRow = offset + std::size_t(target.height() - 1 - y) * target.stride();
        for (int x = 0; x < target.width(); ++x) {
            const std::uint32_t colour = png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)];
            ASSERT_EQ(redOf(colour), bmp.bytes[fileRow + 4 * std::size_t(x) + 2]) << x << "," << y;
        }
    }

    TBitmap fromPng = TBitmap::create(PixelFormat::Bit32, png.width, png.height);
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            fromPng.setPixel(x, y, png.pixels[std::size_t(y) * std::size_t(png.width) + std::size_t(x)]);
    TPicture fromPngPicture;
    fromPngPicture.assign(fromPng);
    TPicture fromBmpPicture;
    fromBmpPicture.assign(readBmp(ByteView(bmp.bytes.data(), bmp.bytes.size())));
    std::string viaPng, viaBmp;
    extractMessageBits(original, fromPngPicture, progress, viaPng, true);
    extractMessageBits(original, fromBmpPicture, progress, viaBmp, true);
    EXPECT_EQ(viaPng, message);
    EXPECT_EQ(viaBmp, message);
}

// Rows handed over by a source (the streaming hide) give the file the bitmap's own rows
// give; the source is asked for each row once, top row first.
TEST(PngWriter, RowSourceGivesTheSameFile)
{
    for (int height : {1, 7, 300}) {
        SCOPED_TRACE(height);
        const TBitmap bitmap = patternBitmap(PixelFormat::Bit32, 1111, height, height);
        std::vector<int> asked;
        std::vector<std::uint8_t> copy;
        const BmpRowSource source = [&](const int *ys, int count, const std::uint8_t **rows) {
            copy.assign(std::size_t(count) * bitmap.stride(), 0);
            for (int k = 0; k < count; ++k) {
                asked.push_back(ys[k]);
                std::memcpy(copy.data() + std::size_t(k) * bitmap.stride(), bitmap.scanLine(ys[k]), bitmap.stride());
                rows[k] = copy.data() + std::size_t(k) * bitmap.stride();
            }
        };
        MemorySink streamed;
        std::vector<std::pair<int, int>> reports;
        writePng(TBitmap::create(PixelFormat::Bit32, 1111, height), streamed,
                 [&](int done, int rows) { reports.emplace_back(done, rows); }, source);
        EXPECT_EQ(streamed.bytes, pngOf(bitmap));
        std::vector<int> expected(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            expected[std::size_t(y)] = y;
        EXPECT_EQ(asked, expected);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(height, height));
    }
}

// A sink that fails part-way: its error reaches the caller, from inside the compressor's
// output as well as from the header.
TEST(PngWriter, SinkFailureReachesTheCaller)
{
    class FailingSink : public ByteSink {
    public:
        explicit FailingSink(std::size_t limit) : m_limit(limit) {}
        void write(const void *, std::size_t size) override
        {
            if (size > m_limit)
                raise(errtext::kStreamWrite);
            m_limit -= size;
        }

    private:
        std::size_t m_limit;
    };
    const TBitmap bitmap = patternBitmap(PixelFormat::Bit24, 400, 400);
    const std::size_t whole = pngOf(bitmap).size();
    ASSERT_GT(whole, 1000u);
    for (std::size_t limit : {std::size_t(0), std::size_t(40), whole / 2, whole - 1}) {
        SCOPED_TRACE(limit);
        FailingSink sink(limit);
        EXPECT_EQ(errorOf([&] { writePng(bitmap, sink); }), errtext::kStreamWrite);
    }
}

TEST(PngWriter, NamesPngFile)
{
    const std::pair<const char *, bool> rows[] = {
        {"a.png", true}, {"dir.bmp/A.PNG", true}, {".png", true}, {"a.png.bmp", false},
        {"apng", false}, {"a.pn", false}, {"", false}, {"-", false},
    };
    for (const auto &[name, png] : rows)
        EXPECT_EQ(namesPngFile(name), png) << name;
}

} // namespace
} // namespace tamvid::test
