// The hiding engine's own examples and edge cases.

#include "engine/Engine.h"
#include "EngineTestSupport.h"
#include "message/MessageText.h"
#include "picture/jpeg/TJPEGImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tamvid::test {
namespace {

ColorValue kSample = makeColor(153, 102, 51);

TBitmap uniform(PixelFormat format, int width, int height, ColorValue colour)
{
    TBitmap bmp = TBitmap::create(format, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bmp.setPixel(x, y, colour);
    return bmp;
}

void holdJpeg(TPicture &picture)
{
    picture.setGraphic(std::make_unique<TJPEGImage>());
}

std::vector<std::pair<int, int>> changedPixels(const TBitmap &a, const TBitmap &b)
{
    std::vector<std::pair<int, int>> where;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                where.emplace_back(x, y);
    return where;
}

using Pixels = std::vector<std::pair<int, int>>;

// Verify the worked example: "A" on a 3-pixel-wide picture flips (1, 0) and (1, 2), and
// the progress bar goes 0, maximum 1, 1, 0.
TEST(EmbedMessage, WorkedExample)
{
    TPicture original, target, delta;
    hold(original, uniform(PixelFormat::Bit24, 3, 3, kSample));
    RecordingProgress progress;
    EmbedMessage("A", original, target, delta, progress);

    EXPECT_EQ(progress.calls, (ProgressCalls{{'P', 0}, {'M', 1}, {'P', 1}, {'P', 0}}));
    TBitmap &t = target.bitmap();
    EXPECT_EQ(t.bitsPerPixel(), 32);
    EXPECT_EQ(changedPixels(original.bitmap(), t), (Pixels{{1, 0}, {1, 2}}));
    EXPECT_EQ(t.pixel(1, 0), makeColor(152, 102, 51));
    EXPECT_EQ(t.pixel(1, 2), makeColor(152, 102, 51));
    EXPECT_EQ(delta.bitmap().bitsPerPixel(), 32);
    EXPECT_TRUE(changedPixels(original.bitmap(), delta.bitmap()).empty());
}

// Verify the changed bit is bit 0 of red, in both directions, and nothing else moves.
TEST(EmbedMessage, FlipsLowestRedBit)
{
    struct Row {
        ColorValue before;
        ColorValue after;
    };
    for (Row row : {Row{makeColor(255, 7, 9), makeColor(254, 7, 9)}, Row{makeColor(0, 0, 0), makeColor(1, 0, 0)},
                    Row{makeColor(254, 255, 255), makeColor(255, 255, 255)}}) {
        SCOPED_TRACE(row.before);
        TPicture original, target, delta;
        hold(original, uniform(PixelFormat::Bit24, 8, 1, row.before));
        NullProgress progress;
        EmbedMessage("\x80", original, target, delta, progress);
        EXPECT_EQ(target.bitmap().pixel(0, 0), row.after);
        EXPECT_EQ(target.bitmap().pixel(1, 0), row.before);
        EXPECT_EQ(target.bitmap().scanLine(0)[3], 0) << "a written pixel has the fourth byte 0";
    }
}

// Capacity and the rows a message reaches agree with what hiding does: a message of
// 0xFF characters flips every pixel it reaches, so the last changed row is the last row
// reached, and the characters that fit whole are the capacity.
TEST(EmbedMessage, CapacityAndRowsReachedMatchTheWalk)
{
    struct Row {
        int width;
        int height;
        std::size_t length;
        std::uint64_t capacity;
        int rows;
    };
    const Row rows[] = {
        {4, 4, 3, 2, 4},  // longer than the picture: every row
        {5, 5, 1, 3, 2},  // 8 bits on 5-pixel rows: into the second row
        {8, 3, 1, 3, 1},  // exactly one row
        {8, 3, 0, 3, 0},  // nothing to hide reaches no row
        {3, 1, 1, 0, 1},  // too small for one whole character; its first bits still land
        {1, 9, 2, 1, 9},  // one pixel wide
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " length "
                     + std::to_string(row.length));
        TPicture original, target, delta;
        hold(original, uniform(PixelFormat::Bit32, row.width, row.height, kSample));
        RecordingProgress progress;
        EmbedMessage(std::string(row.length, '\xFF'), original, target, delta, progress);
        const Pixels changed = changedPixels(original.bitmap(), target.bitmap());
        EXPECT_EQ(rowsReached(row.length, row.width, row.height), changed.empty() ? 0 : changed.back().second + 1);
        EXPECT_EQ(rowsReached(row.length, row.width, row.height), row.rows);
        EXPECT_EQ(messageCapacity(row.width, row.height), row.capacity);
        EXPECT_EQ(messageCapacity(target.bitmap()), row.capacity);
    }
    // An empty picture holds nothing and no message reaches into it.
    for (const auto &[width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 5}}) {
        EXPECT_EQ(messageCapacity(width, height), 0u);
        EXPECT_EQ(rowsReached(10, width, height), 0);
    }
    EXPECT_EQ(rowsReached(UINT64_MAX, 7, 5), 5);
}

// Verify the capacity rules: whole characters fit, the first bits of a partial one land
// in the last pixels, the rest is dropped without error.
TEST(EmbedMessage, CapacityEdges)
{
    struct Row {
        const char *name;
        int width;
        int height;
        std::string message;
        Pixels changed;
    };
    const Row rows[] = {
        // 4 x 4 holds two characters; the third is lost.
        {"4x4 three chars", 4, 4, "\x01\x80\xFF", {{3, 1}, {0, 2}}},
        // 25 pixels: three characters, then the top bit of the fourth in the last pixel.
        {"5x5 partial", 5, 5, std::string("\0\0\0\x80", 4), {{4, 4}}},
        {"5x5 partial zero bit", 5, 5, std::string("\0\0\0\x7F", 4), {}},
        // One pixel wide: every bit on the next row.
        {"width 1", 1, 9, "\x41\x80", {{0, 1}, {0, 7}, {0, 8}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TPicture original, target, delta;
        hold(original, uniform(PixelFormat::Bit32, row.width, row.height, kSample));
        RecordingProgress progress;
        EmbedMessage(row.message, original, target, delta, progress);
        EXPECT_EQ(changedPixels(original.bitmap(), target.bitmap()), row.changed);
        EXPECT_EQ(progress.calls.size(), row.message.size() + 3);
    }
}

// Verify a second run starts again from the original: no bits pile up.
TEST(EmbedMessage, RunningTwiceGivesTheSameTarget)
{
    TPicture original, target, delta;
    hold(original, patternBitmap(PixelFormat::Bit24, 20, 10));
    NullProgress progress;
    EmbedMessage("twice", original, target, delta, progress);
    TBitmap first(target.bitmap());
    EmbedMessage("twice", original, target, delta, progress);
    expectSameBitmap(target.bitmap(), first);
}

// Verify a 32-bit original, whose copies share its storage, keeps its pixels and the
// delta keeps the original's, and an unchanged target keeps its file values.
TEST(EmbedMessage, CopiesAreIndependent)
{
    TBitmap source = patternBitmap(PixelFormat::Bit32, 16, 4);
    BitmapFileValues values;
    values.xPelsPerMeter = 2835;
    values.unchanged = BitmapFileValues::Unchanged{256, 0, 0};
    source.setFileValues(values);
    TPicture original, target, delta;
    hold(original, source);
    NullProgress progress;

    EmbedMessage("", original, target, delta, progress);
    EXPECT_TRUE(target.bitmap().fileValues().unchanged.has_value()) << "no pixel changed";

    EmbedMessage("\xFF\xFF", original, target, delta, progress);
    EXPECT_FALSE(target.bitmap().fileValues().unchanged.has_value());
    EXPECT_EQ(changedPixels(source, target.bitmap()).size(), 16u);
    expectSameBitmap(original.bitmap(), source);
    expectSamePixels(delta.bitmap(), source);
}

// Verify an original that holds a JPEG as such leaves empty copies, and a non-empty
// message then stops with "Division by zero" after position 1; the original keeps its
// JPEG until MarkDelta views it as a bitmap.
TEST(EmbedMessage, OriginalWithoutBitmap)
{
    TPicture original, target, delta;
    holdJpeg(original);
    RecordingProgress progress;
    try {
        EmbedMessage("Hi", original, target, delta, progress);
        FAIL() << "no error";
    } catch (const EngineError &e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    EXPECT_EQ(progress.calls, (ProgressCalls{{'P', 0}, {'M', 2}, {'P', 1}}));
    EXPECT_EQ(original.graphic()->kind(), GraphicKind::Jpeg);
    ASSERT_EQ(target.graphic()->kind(), GraphicKind::Bitmap);
    EXPECT_TRUE(target.bitmap().empty());
    EXPECT_TRUE(delta.bitmap().empty());

    progress.calls.clear();
    EmbedMessage("", original, target, delta, progress);
    MarkDelta(original, target, delta, progress);
    EXPECT_EQ(progress.calls, (ProgressCalls{{'P', 0}, {'M', 0}, {'P', 0}, {'M', 0}, {'P', 0}}));
    EXPECT_EQ(original.graphic()->kind(), GraphicKind::Bitmap);
    EXPECT_TRUE(original.bitmap().empty());
}

// Verify a bitmap that reports a width but no rows walks without error and writes nothing.
TEST(EmbedMessage, WidthWithoutRowsIsNoError)
{
    TBitmap flat;
    flat.setWidth(5);
    TPicture original, target, delta;
    hold(original, flat);
    NullProgress progress;
    EXPECT_NO_THROW(EmbedMessage("no rows", original, target, delta, progress));
    EXPECT_TRUE(target.bitmap().empty());
}

// Verify "A" gives exactly two red delta pixels at (1, 0) and (7, 0), a pure red original
// pixel is marked too, and the progress runs maximum H, 0 .. H-1, 0.
TEST(MarkDelta, MarksChangedPixelsRed)
{
    TBitmap source = uniform(PixelFormat::Bit24, 10, 3, kSample);
    source.setPixel(7, 0, kDeltaMark);
    TPicture original, target, delta;
    hold(original, source);
    RecordingProgress progress;
    EmbedMessage("A", original, target, delta, progress);
    EXPECT_EQ(target.bitmap().pixel(7, 0), makeColor(254, 0, 0));
    progress.calls.clear();
    MarkDelta(original, target, delta, progress);

    EXPECT_EQ(progress.calls, (ProgressCalls{{'M', 3}, {'P', 0}, {'P', 1}, {'P', 2}, {'P', 0}}));
    Pixels red;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            if (delta.bitmap().pixel(x, y) == kDeltaMark)
                red.emplace_back(x, y);
    EXPECT_EQ(red, (Pixels{{1, 0}, {7, 0}}));
    EXPECT_EQ(changedPixels(source, delta.bitmap()), (Pixels{{1, 0}}));
}

// Verify the worked example: a 3 x 3 target differing at (1, 0) and (1, 2) gives "A";
// the ninth pixel never completes a byte.
TEST(ExtractMessage, WorkedExample)
{
    TBitmap source = uniform(PixelFormat::Bit24, 3, 3, kSample);
    TBitmap changed(source);
    changed.setPixel(1, 0, makeColor(152, 102, 51));
    changed.setPixel(1, 2, makeColor(153, 103, 51));
    TPicture original, target;
    hold(original, source);
    hold(target, changed);
    RecordingProgress progress;
    std::string text;
    ExtractMessage(original, target, progress, text);
    EXPECT_EQ(text, "A");
    EXPECT_EQ(progress.calls, (ProgressCalls{{'P', 0}, {'P', 1}, {'P', 2}}));
}

// Verify the bitmap view rules: a target holding a JPEG is emptied at the first compared
// pixel and reads as all 1 bits; an original without pixels never views the target.
TEST(ExtractMessage, PicturesWithoutBitmap)
{
    {
        SCOPED_TRACE("JPEG target");
        TPicture original, target;
        hold(original, patternBitmap(PixelFormat::Bit24, 7, 5));
        holdJpeg(target);
        NullProgress progress;
        std::string text;
        ExtractMessage(original, target, progress, text);
        EXPECT_EQ(text, std::string(4, '\xFF'));
        EXPECT_EQ(target.graphic()->kind(), GraphicKind::Bitmap);
        EXPECT_TRUE(target.bitmap().empty());
    }
    {
        SCOPED_TRACE("JPEG original");
        TPicture original, target;
        holdJpeg(original);
        holdJpeg(target);
        RecordingProgress progress;
        std::string text;
        ExtractMessage(original, target, progress, text);
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(original.graphic()->kind(), GraphicKind::Bitmap);
        EXPECT_EQ(target.graphic()->kind(), GraphicKind::Jpeg);
    }
    {
        SCOPED_TRACE("original with rows but no columns");
        TBitmap tall;
        tall.setHeight(3);
        TPicture original, target;
        hold(original, tall);
        holdJpeg(target);
        RecordingProgress progress;
        std::string text;
        ExtractMessage(original, target, progress, text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(progress.calls, (ProgressCalls{{'P', 0}, {'P', 1}, {'P', 2}}));
        EXPECT_EQ(target.graphic()->kind(), GraphicKind::Jpeg);
    }
}

// Verify a smaller target: its missing pixels are 1 bits, but a message that ends
// inside the common area still ends at the zero byte after it.
TEST(ExtractMessage, SmallerTarget)
{
    TPicture original, target, delta;
    hold(original, patternBitmap(PixelFormat::Bit24, 40, 10));
    NullProgress progress;
    EmbedMessage("Hi", original, target, delta, progress);
    target.bitmap().setSize(30, 8);
    std::string text;
    ExtractMessage(original, target, progress, text);
    ASSERT_EQ(text.size(), 50u);
    EXPECT_EQ(cutAtFirstZero(text), "Hi");
    // Row 0 is bytes 0 to 4; its pixels 30 to 39 are missing.
    EXPECT_EQ(text[2], '\0');
    EXPECT_EQ(static_cast<unsigned char>(text[3]), 0x03);
    EXPECT_EQ(static_cast<unsigned char>(text[4]), 0xFF);
    EXPECT_EQ(text.substr(40), std::string(10, '\xFF')) << "rows 8 and 9 are missing";
}

// Verify a message that fills the picture comes back whole, with no zero byte after it,
// and fewer than 8 pixels give nothing.
TEST(ExtractMessage, FullAndTinyPictures)
{
    std::string message = "\x01\x7F\x80\xFE\xFF\r\n\t";
    TPicture original, target, delta;
    hold(original, patternBitmap(PixelFormat::Bit8, 16, 4));
    NullProgress progress;
    EmbedMessage(message, original, target, delta, progress);
    std::string text;
    ExtractMessage(original, target, progress, text);
    EXPECT_EQ(text, message);

    hold(original, patternBitmap(PixelFormat::Bit24, 7, 1));
    EmbedMessage("\xFF", original, target, delta, progress);
    text.clear();
    ExtractMessage(original, target, progress, text);
    EXPECT_TRUE(text.empty());
}

// Verify an error of the comparison goes to the caller's guard when one is given (the
// window's "Cannot Decrypt Message"), with the bytes compared so far kept and the
// progress back at 0, and out of revealMessage otherwise.
TEST(RevealMessage, AnErrorOfTheComparisonGoesToTheGuard)
{
    // Throws at the position of row 2: rows 0 and 1 (a byte each) are compared.
    class FailingAtRow2 final : public ProgressReporter {
    public:
        void setMaximum(int maximum) override { calls.emplace_back('M', maximum); }
        void setPosition(int position) override
        {
            calls.emplace_back('P', position);
            if (position == 2)
                throw std::runtime_error("Out of system resources");
        }
        ProgressCalls calls;
    };
    TPicture original, target, delta;
    hold(original, patternBitmap(PixelFormat::Bit24, 8, 4));
    NullProgress none;
    EmbedMessage("Hi!!", original, target, delta, none);

    FailingAtRow2 progress;
    std::string text;
    int guarded = 0;
    revealMessage(original, target, progress, text, RevealExtent::WholePicture, [&] { ++guarded; });
    EXPECT_EQ(guarded, 1);
    EXPECT_EQ(text, "Hi");
    EXPECT_EQ(progress.calls, (ProgressCalls{{'P', 0}, {'M', 4}, {'P', 0}, {'P', 1}, {'P', 2}, {'P', 0}}));

    FailingAtRow2 unguarded;
    text.clear();
    EXPECT_THROW(revealMessage(original, target, unguarded, text, RevealExtent::WholePicture), std::runtime_error);
    EXPECT_EQ(text, "Hi");
}

} // namespace
} // namespace tamvid::test
